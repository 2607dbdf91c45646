#include <gtest/gtest.h>

#include <vector>

#include <platform/win32/lasterror.h>
#include <platform/win32/sync.h>
#include <platform/win32/thread.h>
#include <platform/win32/winerror.h>

#include "sync_fixture.h"

namespace {

// Runs fn(arg) on a thread created by CreateThread.
template <class Fn>
HANDLE Start(Fn* fn) {
  return CreateThread(nullptr, 0, [](LPVOID p) -> DWORD { return (*static_cast<Fn*>(p))(); }, fn, 0, nullptr);
}

TEST(EventThreads, AutoResetWakesExactlyOneWaiterPerSignal) {
  Owned ev = CreateEventW(nullptr, FALSE, FALSE, nullptr);
  Owned woke = CreateEventW(nullptr, FALSE, FALSE, nullptr);
  LONG count = 0;
  auto waiter = [&]() -> DWORD {
    if (WaitForSingleObject(ev, INFINITE) != WAIT_OBJECT_0) return 1;
    InterlockedIncrement(&count);
    SetEvent(woke);
    return 0;
  };
  std::vector<HANDLE> threads;
  for (int i = 0; i < 3; ++i) threads.push_back(Start(&waiter));
  for (LONG round = 1; round <= 3; ++round) {
    ASSERT_TRUE(SetEvent(ev));
    ASSERT_EQ(WaitForSingleObject(woke, INFINITE), WAIT_OBJECT_0);
    EXPECT_EQ(WaitForSingleObject(woke, 30), WAIT_TIMEOUT) << "a second waiter woke in round " << round;
    EXPECT_EQ(count, round);
  }
  EXPECT_EQ(WaitForMultipleObjects(3, threads.data(), TRUE, INFINITE), WAIT_OBJECT_0);
  for (HANDLE t : threads) CloseHandle(t);
}

TEST(EventThreads, ManualResetReleasesAllUntilReset) {
  Owned ev = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  auto waiter = [&]() -> DWORD { return WaitForSingleObject(ev, INFINITE); };
  std::vector<HANDLE> threads;
  for (int i = 0; i < 4; ++i) threads.push_back(Start(&waiter));
  ASSERT_TRUE(SetEvent(ev));
  EXPECT_EQ(WaitForMultipleObjects(4, threads.data(), TRUE, INFINITE), WAIT_OBJECT_0);
  for (HANDLE t : threads) {
    DWORD code = 1;
    EXPECT_TRUE(GetExitCodeThread(t, &code));
    EXPECT_EQ(code, WAIT_OBJECT_0);
    CloseHandle(t);
  }
  EXPECT_EQ(WaitForSingleObject(ev, 0), WAIT_OBJECT_0);
  ASSERT_TRUE(ResetEvent(ev));
  EXPECT_EQ(WaitForSingleObject(ev, 0), WAIT_TIMEOUT);
}

TEST(Event, InitialStateAndTimeouts) {
  struct Case {
    BOOL manual, initial;
    DWORD first, second;
  } cases[] = {
      {FALSE, TRUE, WAIT_OBJECT_0, WAIT_TIMEOUT},
      {TRUE, TRUE, WAIT_OBJECT_0, WAIT_OBJECT_0},
      {FALSE, FALSE, WAIT_TIMEOUT, WAIT_TIMEOUT},
      {TRUE, FALSE, WAIT_TIMEOUT, WAIT_TIMEOUT},
  };
  for (const auto& c : cases) {
    Owned ev = CreateEventW(nullptr, c.manual, c.initial, nullptr);
    EXPECT_EQ(WaitForSingleObject(ev, 0), c.first) << c.manual << c.initial;
    EXPECT_EQ(WaitForSingleObject(ev, 10), c.second) << c.manual << c.initial;
  }
}

TEST(Event, NamesShareOneObjectAndTypesAreChecked) {
  Owned a = CreateEventW(nullptr, TRUE, FALSE, u"kp-test-event");
  ASSERT_NE(a.h, nullptr);
  EXPECT_EQ(GetLastError(), ERROR_SUCCESS);
  Owned b = CreateEventW(nullptr, FALSE, TRUE, u"kp-test-event");
  EXPECT_EQ(GetLastError(), ERROR_ALREADY_EXISTS);
  Owned c = OpenEventW(EVENT_ALL_ACCESS, FALSE, u"Local\\kp-test-event");
  ASSERT_NE(c.h, nullptr);
  EXPECT_EQ(WaitForSingleObject(a, 0), WAIT_TIMEOUT);  // the second create's arguments were ignored
  SetEvent(c);
  EXPECT_EQ(WaitForSingleObject(b, 0), WAIT_OBJECT_0);

  SetLastError(0);
  EXPECT_EQ(OpenEventW(SYNCHRONIZE, FALSE, u"kp-no-such-event"), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);

  Owned m = CreateMutexW(nullptr, FALSE, nullptr);
  EXPECT_FALSE(SetEvent(m));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
  EXPECT_FALSE(ReleaseMutex(a));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
  EXPECT_EQ(CreateMutexW(nullptr, FALSE, u"kp-test-event"), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);

  HANDLE closed = CreateEventW(nullptr, FALSE, FALSE, nullptr);
  CloseHandle(closed);
  EXPECT_FALSE(SetEvent(closed));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
  EXPECT_EQ(WaitForSingleObject(closed, 0), WAIT_FAILED);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
}

TEST(Wait, BadArgumentsFail) {
  Owned ev = CreateEventW(nullptr, TRUE, TRUE, nullptr);
  HANDLE many[65];
  for (auto& h : many) h = ev;
  HANDLE bogus = reinterpret_cast<HANDLE>(uintptr_t{0x7ff0});
  HANDLE withBogus[] = {ev.h, bogus};
  struct Case {
    DWORD count;
    const HANDLE* handles;
    BOOL all;
    DWORD error;
  } cases[] = {
      {0, many, FALSE, ERROR_INVALID_PARAMETER},
      {65, many, FALSE, ERROR_INVALID_PARAMETER},
      {1, nullptr, FALSE, ERROR_INVALID_PARAMETER},
      {2, many, TRUE, ERROR_INVALID_PARAMETER},  // the same object twice
      {2, withBogus, FALSE, ERROR_INVALID_HANDLE},
  };
  for (const auto& c : cases) {
    SetLastError(0);
    EXPECT_EQ(WaitForMultipleObjects(c.count, c.handles, c.all, 0), WAIT_FAILED) << c.count;
    EXPECT_EQ(GetLastError(), c.error) << c.count;
  }
  EXPECT_EQ(WaitForMultipleObjects(64, many, FALSE, 0), WAIT_OBJECT_0);
}

TEST(WaitThreads, AnyTakesLowestIndexAndAllTakesNothingUntilAll) {
  Owned e0 = CreateEventW(nullptr, FALSE, FALSE, nullptr);
  Owned e1 = CreateEventW(nullptr, FALSE, TRUE, nullptr);
  Owned e2 = CreateEventW(nullptr, FALSE, TRUE, nullptr);
  HANDLE set[] = {e0, e1, e2};
  EXPECT_EQ(WaitForMultipleObjects(3, set, FALSE, 0), WAIT_OBJECT_0 + 1);
  EXPECT_EQ(WaitForMultipleObjects(3, set, FALSE, 0), WAIT_OBJECT_0 + 2);
  EXPECT_EQ(WaitForMultipleObjects(3, set, FALSE, 10), WAIT_TIMEOUT);

  SetEvent(e1);
  SetEvent(e2);
  EXPECT_EQ(WaitForMultipleObjects(3, set, TRUE, 10), WAIT_TIMEOUT);
  EXPECT_EQ(WaitForSingleObject(e2, 0), WAIT_OBJECT_0) << "a failed wait-all consumed a signal";
  SetEvent(e2);

  auto setter = [&]() -> DWORD { return SetEvent(e0) ? 0 : 1; };
  Owned t = Start(&setter);
  EXPECT_EQ(WaitForMultipleObjects(3, set, TRUE, INFINITE), WAIT_OBJECT_0);
  EXPECT_EQ(WaitForMultipleObjects(3, set, FALSE, 0), WAIT_TIMEOUT);
  EXPECT_EQ(WaitForSingleObject(t, INFINITE), WAIT_OBJECT_0);
}

TEST(MutexThreads, RecursiveOwnershipAndNotOwner) {
  Owned m = CreateMutexW(nullptr, TRUE, nullptr);
  EXPECT_EQ(WaitForSingleObject(m, 0), WAIT_OBJECT_0);  // depth 2
  DWORD otherWait = 0, otherError = 0;
  auto other = [&]() -> DWORD {
    otherWait = WaitForSingleObject(m, 0);
    if (!ReleaseMutex(m)) otherError = GetLastError();
    return 0;
  };
  Owned t1 = Start(&other);
  WaitForSingleObject(t1, INFINITE);
  EXPECT_EQ(otherWait, WAIT_TIMEOUT);
  EXPECT_EQ(otherError, ERROR_NOT_OWNER);

  EXPECT_TRUE(ReleaseMutex(m));
  Owned t2 = Start(&other);
  WaitForSingleObject(t2, INFINITE);
  EXPECT_EQ(otherWait, WAIT_TIMEOUT) << "one release freed two levels";

  EXPECT_TRUE(ReleaseMutex(m));
  EXPECT_FALSE(ReleaseMutex(m));
  EXPECT_EQ(GetLastError(), ERROR_NOT_OWNER);
  otherError = 0;
  Owned t3 = Start(&other);
  WaitForSingleObject(t3, INFINITE);
  EXPECT_EQ(otherWait, WAIT_OBJECT_0);
  EXPECT_EQ(otherError, 0u);
}

TEST(MutexThreads, ThreadEndingWhileOwningAbandonsIt) {
  Owned m = CreateMutexW(nullptr, FALSE, nullptr);
  Owned ev = CreateEventW(nullptr, FALSE, FALSE, nullptr);
  auto owner = [&]() -> DWORD {
    WaitForSingleObject(m, INFINITE);
    return WaitForSingleObject(m, INFINITE);  // owned twice, released never
  };
  Owned t = Start(&owner);
  ASSERT_EQ(WaitForSingleObject(t, INFINITE), WAIT_OBJECT_0);
  HANDLE set[] = {ev, m};
  EXPECT_EQ(WaitForMultipleObjects(2, set, FALSE, 0), WAIT_ABANDONED_0 + 1);
  EXPECT_TRUE(ReleaseMutex(m));
  EXPECT_FALSE(ReleaseMutex(m)) << "the abandoned recursion depth was handed over";
  EXPECT_EQ(WaitForSingleObject(m, 0), WAIT_OBJECT_0) << "abandonment is reported once";
  EXPECT_TRUE(ReleaseMutex(m));
}

TEST(CriticalSectionThreads, ExcludesOtherThreadsAndRecurses) {
  CRITICAL_SECTION cs;
  ASSERT_TRUE(InitializeCriticalSectionAndSpinCount(&cs, 0));
  int counter = 0;
  auto worker = [&]() -> DWORD {
    for (int i = 0; i < 2000; ++i) {
      EnterCriticalSection(&cs);
      EnterCriticalSection(&cs);
      ++counter;
      LeaveCriticalSection(&cs);
      LeaveCriticalSection(&cs);
    }
    return 0;
  };
  std::vector<HANDLE> threads;
  for (int i = 0; i < 4; ++i) threads.push_back(Start(&worker));
  WaitForMultipleObjects(4, threads.data(), TRUE, INFINITE);
  for (HANDLE t : threads) CloseHandle(t);
  EXPECT_EQ(counter, 8000);

  EnterCriticalSection(&cs);
  BOOL otherTry = TRUE;
  auto tryer = [&]() -> DWORD {
    otherTry = TryEnterCriticalSection(&cs);
    LeaveCriticalSection(&cs);  // not the owner: must not release
    return 0;
  };
  Owned t1 = Start(&tryer);
  WaitForSingleObject(t1, INFINITE);
  EXPECT_FALSE(otherTry);
  Owned t2 = Start(&tryer);
  WaitForSingleObject(t2, INFINITE);
  EXPECT_FALSE(otherTry) << "a Leave by a non-owner released the section";
  LeaveCriticalSection(&cs);
  auto tryAndLeave = [&]() -> DWORD {
    otherTry = TryEnterCriticalSection(&cs);
    if (otherTry) LeaveCriticalSection(&cs);
    return 0;
  };
  Owned t3 = Start(&tryAndLeave);
  WaitForSingleObject(t3, INFINITE);
  EXPECT_TRUE(otherTry);
  DeleteCriticalSection(&cs);
  DeleteCriticalSection(&cs);  // a second delete finds nothing to do
}

}  // namespace
