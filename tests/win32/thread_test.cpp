#include <gtest/gtest.h>

#include <pthread.h>

#include <string>
#include <vector>

#include <platform/win32/lasterror.h>
#include <platform/win32/sync.h>
#include <platform/win32/thread.h>
#include <platform/win32/winerror.h>
#include <platform/win32/testing/timehooks.h>

#include "sync_fixture.h"

namespace {

struct Shared {
  HANDLE go = nullptr;
  DWORD seenTid = 0;
  bool ran = false;
  char name[16] = {};
};

DWORD WaitThenReport(LPVOID p) {
  auto* s = static_cast<Shared*>(p);
  WaitForSingleObject(s->go, INFINITE);
  s->seenTid = GetCurrentThreadId();
  s->ran = true;
  pthread_getname_np(pthread_self(), s->name, sizeof s->name);
  return 42;
}

TEST(ThreadThreads, RunsReportsExitCodeAndId) {
  Owned go = CreateEventW(nullptr, FALSE, FALSE, nullptr);
  Shared s{go};
  DWORD tid = 0;
  Owned t = CreateThread(nullptr, 0, WaitThenReport, &s, 0, &tid);
  ASSERT_NE(t.h, nullptr);
  DWORD code = 0;
  EXPECT_TRUE(GetExitCodeThread(t, &code));
  EXPECT_EQ(code, STILL_ACTIVE);
  EXPECT_EQ(WaitForSingleObject(t, 0), WAIT_TIMEOUT);
  EXPECT_EQ(SetThreadDescription(t, u"kp-worker"), S_OK);
  SetEvent(go);
  ASSERT_EQ(WaitForSingleObject(t, INFINITE), WAIT_OBJECT_0);
  EXPECT_TRUE(GetExitCodeThread(t, &code));
  EXPECT_EQ(code, 42u);
  EXPECT_EQ(s.seenTid, tid);
  EXPECT_NE(tid, GetCurrentThreadId());
  EXPECT_STREQ(s.name, "kp-worker");
}

TEST(ThreadThreads, ClosingTheHandleLeavesTheThreadRunning) {
  Owned go = CreateEventW(nullptr, FALSE, FALSE, nullptr);
  Owned done = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  struct Ctx {
    HANDLE go, done;
  } ctx{go, done};
  HANDLE t = CreateThread(
      nullptr, 0,
      [](LPVOID p) -> DWORD {
        auto* c = static_cast<Ctx*>(p);
        WaitForSingleObject(c->go, INFINITE);
        return SetEvent(c->done) ? 0 : 1;
      },
      &ctx, 0, nullptr);
  ASSERT_TRUE(CloseHandle(t));
  DWORD code;
  EXPECT_FALSE(GetExitCodeThread(t, &code));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
  SetEvent(go);
  EXPECT_EQ(WaitForSingleObject(done, INFINITE), WAIT_OBJECT_0);
}

TEST(ThreadThreads, SuspendedThreadStartsOnResume) {
  Owned go = CreateEventW(nullptr, TRUE, TRUE, nullptr);
  Shared s{go};
  Owned t = CreateThread(nullptr, 0, WaitThenReport, &s, CREATE_SUSPENDED, nullptr);
  EXPECT_EQ(WaitForSingleObject(t, 20), WAIT_TIMEOUT);
  EXPECT_EQ(ResumeThread(t), 1u);
  EXPECT_EQ(WaitForSingleObject(t, INFINITE), WAIT_OBJECT_0);
  EXPECT_TRUE(s.ran);
  EXPECT_EQ(ResumeThread(t), 0u);
}

TEST(Thread, BadArgumentsFail) {
  SetLastError(0);
  EXPECT_EQ(CreateThread(nullptr, 0, nullptr, nullptr, 0, nullptr), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
  Owned ev = CreateEventW(nullptr, FALSE, FALSE, nullptr);
  DWORD code;
  EXPECT_FALSE(GetExitCodeThread(ev, &code));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
  EXPECT_EQ(ResumeThread(ev), 0xFFFFFFFFu);
  EXPECT_EQ(SetThreadDescription(ev, u"x"), HRESULT_FROM_WIN32(ERROR_INVALID_HANDLE));
  EXPECT_EQ(GetThreadPriority(ev), THREAD_PRIORITY_ERROR_RETURN);
}

TEST(Thread, CurrentThreadPseudoHandle) {
  EXPECT_EQ(WaitForSingleObject(GetCurrentThread(), 0), WAIT_TIMEOUT);
  DWORD code = 0;
  EXPECT_TRUE(GetExitCodeThread(GetCurrentThread(), &code));
  EXPECT_EQ(code, STILL_ACTIVE);
  struct Case {
    int priority;
    BOOL ok;
  } cases[] = {{THREAD_PRIORITY_HIGHEST, TRUE}, {THREAD_PRIORITY_IDLE, TRUE}, {THREAD_PRIORITY_TIME_CRITICAL, TRUE},
               {3, FALSE},                      {-3, FALSE},                {THREAD_PRIORITY_NORMAL, TRUE}};
  for (const auto& c : cases) {
    const int before = GetThreadPriority(GetCurrentThread());
    EXPECT_EQ(SetThreadPriority(GetCurrentThread(), c.priority), c.ok) << c.priority;
    EXPECT_EQ(GetThreadPriority(GetCurrentThread()), c.ok ? c.priority : before) << c.priority;
  }
}

TEST(Thread, LinuxNameIsCutAtACharacterBoundary) {
  char saved[16] = {};
  pthread_getname_np(pthread_self(), saved, sizeof saved);
  struct Case {
    const char16_t* name;
    const char* expected;
  } cases[] = {
      {u"short", "short"},
      {u"CZMTPTransfer::CZMTPTransfer", "CZMTPTransfer::"},
      {u"abcdefghijklmn\u00e4", "abcdefghijklmn"},  // the two-byte letter would be bytes 15 and 16
      {u"\u20ac\u20ac\u20ac\u20ac\u20ac\u20ac", "\u20ac\u20ac\u20ac\u20ac\u20ac"},
  };
  for (const auto& c : cases) {
    kp::SetCurrentThreadName(c.name);
    char got[16] = {};
    pthread_getname_np(pthread_self(), got, sizeof got);
    EXPECT_STREQ(got, c.expected);
  }
  pthread_setname_np(pthread_self(), saved);
}

TEST(SleepHook, ReplacesSleepUntilCleared) {
  std::vector<DWORD> slept;
  kp::testing::SetSleepHook([&](DWORD ms) { slept.push_back(ms); });
  Sleep(500);
  EXPECT_EQ(SleepEx(1000, TRUE), 0u);
  Sleep(INFINITE);
  kp::testing::SetSleepHook({});
  Sleep(0);
  Sleep(1);
  EXPECT_EQ(slept, (std::vector<DWORD>{500, 1000, INFINITE}));
  const ULONGLONG before = GetTickCount64();
  Sleep(2);
  EXPECT_GE(GetTickCount64(), before + 1);
}

}  // namespace
