#include <kutilitylib/kevent.h>
#include <kutilitylib/kexception.h>
#include <kutilitylib/klock.h>
#include <kutilitylib/ksystem.h>

#include <gtest/gtest.h>

#include "klogcapture.h"

#include <platform/win32/debugoutput.h>
#include <platform/win32/handleapi.h>
#include <platform/win32/lasterror.h>
#include <platform/win32/sync.h>

#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "kstatefixture.h"

namespace {

// A private state root and lock folder, and an empty debugger capture.
class KSyncTest : public KStateFixture {
 protected:
  void SetUp() override {
    KStateFixture::SetUp();
    ClearLogCaptures();
  }
  static std::vector<std::u16string> LogLines() { return LoggedTexts(); }
};

std::u16string KernelName(const std::u16string& name) {
  CStringW s(name.c_str());
  CKSystem::MakeKernelObjectName(s);
  return std::u16string(s.View());
}

TEST(KernelObjectName, ConvertsEveryCharacter) {
  const char16_t lone[] = {u'a', 0xD800, u'b', 0};
  struct Case {
    std::u16string in, out;
  } cases[] = {
      {u"C:\\Users\\a\\log.txt", u"Global\\C__USERS_A_LOG_TXT"},
      {u"azAZ09", u"Global\\AZAZ09"},
      {u"a.b", u"Global\\A_B"},
      {u"A_B", u"Global\\A_B"},
      {u" -/\\:*?\"<>|", u"Global\\___________"},
      {u"\u00e9\u00c9\u00df\u03b1", u"Global\\\u00e9\u00c9\u00df\u03b1"},  // only a-z change case
      {lone, u"Global\\A_B"},
      {u"", u"Global\\"},
  };
  for (const auto& c : cases) EXPECT_EQ(KernelName(c.in), c.out);
}

TEST(KernelObjectName, LongNamesKeepTheirLast253Characters) {
  const std::u16string tail = u"t" + std::u16string(251, u'x') + u"z";  // 253
  EXPECT_EQ(KernelName(std::u16string(47, u'h') + tail), u"Global\\T" + std::u16string(251, u'X') + u"Z");
  EXPECT_EQ(KernelName(tail).size(), 260u);
  EXPECT_EQ(KernelName(u"a" + tail), KernelName(tail));
  EXPECT_EQ(KernelName(tail.substr(1)).size(), 259u);
}

TEST(KernelObjectName, SecurityAttributesCarryAProtectedDacl) {
  SECURITY_ATTRIBUTES sa{0, reinterpret_cast<LPVOID>(1), TRUE};
  SECURITY_DESCRIPTOR sd{};
  CKSystem::GetSecurityAttributes(sa, sd);
  EXPECT_EQ(sa.nLength, sizeof(SECURITY_ATTRIBUTES));
  EXPECT_EQ(sa.bInheritHandle, FALSE);
  ASSERT_EQ(sa.lpSecurityDescriptor, &sd);
  BOOL present = FALSE, defaulted = TRUE;
  PACL dacl = nullptr;
  ASSERT_TRUE(GetSecurityDescriptorDacl(&sd, &present, &dacl, &defaulted));
  EXPECT_TRUE(present);
  EXPECT_FALSE(defaulted);
  ASSERT_NE(dacl, nullptr);
  EXPECT_EQ(dacl->AceCount, 4);
  EXPECT_TRUE(sd.Control & SE_DACL_PROTECTED);
}

// Counts the calls it gets; Lock answers as told.
class CountingLock : public CKLock {
 public:
  bool Lock() override {
    ++locks;
    if (!answer) SetLastError(ERROR_INVALID_HANDLE);
    return answer;
  }
  void Unlock() override { ++unlocks; }
  bool answer = true;
  int locks = 0, unlocks = 0;
};

TEST(KLockHolder, ReleasesOnlyWhatItObtained) {
  CountingLock lock;
  { CKLockHolder holder(lock); }
  EXPECT_EQ(lock.locks, 1);
  EXPECT_EQ(lock.unlocks, 1);

  lock.answer = false;
  try {
    CKLockHolder holder(lock);
    FAIL() << "a lock that was not obtained must not run the scope";
  } catch (const CKException& e) {
    EXPECT_EQ(e.GetHRESULT(), KP_HR(0x80070006));
  }
  EXPECT_EQ(lock.locks, 2);
  EXPECT_EQ(lock.unlocks, 1);
}

using KMutexLock = KSyncTest;

TEST_F(KMutexLock, FreshLockMakesAnUnnamedMutexAndIsReentrant) {
  CKMutexLock never;
  never.Unlock();  // no handle: nothing at all
  never.Clear();

  CKMutexLock lock;
  EXPECT_TRUE(lock.Lock());
  EXPECT_TRUE(lock.Lock());
  lock.Unlock();
  lock.Unlock();

  CKMutexLock empty;
  empty.Init(u"");
  EXPECT_TRUE(empty.Lock());
  empty.Init(nullptr);  // held: released and reopened
  EXPECT_TRUE(empty.Lock());
  EXPECT_TRUE(LogLines().empty());
}

TEST_F(KMutexLock, FailedInitNamesTheMutex) {
  // The platform refuses names longer than its limit; the cut keeps ours below it, so force a
  // failure through a name that is taken by an event.
  CStringW name(u"taken");
  CKSystem::MakeKernelObjectName(name);
  HANDLE event = CreateEventW(nullptr, FALSE, FALSE, name);
  ASSERT_NE(event, nullptr);
  CKMutexLock lock;
  try {
    lock.Init(u"taken");
    FAIL();
  } catch (const CKException& e) {
    const CKXmlNode* entry = e.GetEntry(true);
    ASSERT_NE(entry, nullptr);
    EXPECT_EQ(e.GetHRESULT(), HRESULT_FROM_WIN32(ERROR_INVALID_HANDLE));
    ASSERT_EQ(entry->FindChildren(u"MutexName").size(), 1u);
    EXPECT_EQ(entry->FindChildren(u"MutexName").front()->m_strValue, CStringW(u"Global\\TAKEN"));
  }
  EXPECT_TRUE(lock.Lock()) << "a failed Init leaves no handle; Lock starts afresh";
  lock.Unlock();
  CloseHandle(event);
}

// A child process that takes a named mutex, tells so, and on "go" releases it (or, when
// told to abandon it, ends at once still holding it).
class HoldingChild {
 public:
  HoldingChild(const char16_t* name, bool abandon) {
    if (pipe(ready_) != 0 || pipe(go_) != 0) ADD_FAILURE() << "pipe";
    pid_ = fork();
    if (pid_ != 0) return;
    CKMutexLock held;
    held.Init(name);
    const char c = held.Lock() ? 'L' : 'F';
    char g;
    if (write(ready_[1], &c, 1) != 1) _exit(2);
    if (abandon) _exit(0);
    if (read(go_[0], &g, 1) != 1) _exit(2);
    held.Unlock();
    _exit(0);
  }
  ~HoldingChild() {
    for (int fd : {ready_[0], ready_[1], go_[0], go_[1]}) close(fd);
  }
  // True when the child holds the mutex.
  bool WaitHeld() {
    char c = 0;
    return pid_ > 0 && read(ready_[0], &c, 1) == 1 && c == 'L';
  }
  void Release() { EXPECT_EQ(write(go_[1], "g", 1), 1); }
  // True when the child ended normally.
  bool Join() {
    int status = 0;
    return waitpid(pid_, &status, 0) == pid_ && WIFEXITED(status) && WEXITSTATUS(status) == 0;
  }

 private:
  pid_t pid_ = -1;
  int ready_[2] = {-1, -1}, go_[2] = {-1, -1};
};

TEST_F(KMutexLock, NamedMutexAbandonedByAnotherProcessGoesToTheNextLock) {
  HoldingChild child(u"log.txt", true);
  ASSERT_TRUE(child.WaitHeld());
  ASSERT_TRUE(child.Join());
  CKMutexLock mine;
  mine.Init(u"LOG_TXT");  // the same kernel-object name
  EXPECT_TRUE(mine.Lock());
  mine.Unlock();
  EXPECT_TRUE(LogLines().empty());
}

TEST_F(KMutexLock, NamedMutexExcludesAnotherProcessWhileHeld) {
  HoldingChild child(u"shared", false);
  ASSERT_TRUE(child.WaitHeld());
  HANDLE probe = OpenMutexW(SYNCHRONIZE | MUTEX_MODIFY_STATE, FALSE, u"Global\\SHARED");
  ASSERT_NE(probe, nullptr);
  EXPECT_EQ(WaitForSingleObject(probe, 0), WAIT_TIMEOUT);
  CloseHandle(probe);

  child.Release();
  CKMutexLock mine;
  mine.Init(u"shared");
  EXPECT_TRUE(mine.Lock());
  mine.Unlock();
  EXPECT_TRUE(child.Join());
}

// ---- across threads ----

using KLockThreads = KSyncTest;

// Threads add to a plain counter under the locks; a lock that lets two in loses counts.
void Hammer(const std::vector<CKLock*>& locks) {
  constexpr int kThreads = 4, kRounds = 2000;
  int counter = 0;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < kRounds; ++i) {
        CKLockHolder holder(*locks[(t + i) % locks.size()]);
        const int seen = counter;
        std::this_thread::yield();
        counter = seen + 1;
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(counter, kThreads * kRounds);
}

TEST_F(KLockThreads, CriticalSectionExcludes) {
  CKCOMLock lock;
  Hammer({&lock});
}

TEST_F(KLockThreads, FreshMutexLockSharedByRacingThreadsExcludes) {
  CKMutexLock lock;
  Hammer({&lock});
}

TEST_F(KLockThreads, NamesThatMapAlikeExclude) {
  CKMutexLock a, b;
  a.Init(u"a.b");
  b.Init(u"A_B");
  Hammer({&a, &b});
}

TEST_F(KLockThreads, AbandonedMutexGoesToTheNextLock) {
  CKMutexLock lock;
  std::thread([&] { EXPECT_TRUE(lock.Lock()); }).join();
  EXPECT_TRUE(lock.Lock());
  lock.Unlock();
  EXPECT_TRUE(LogLines().empty());
}

TEST_F(KLockThreads, UnlockByAnotherThreadLogsAndDoesNotThrow) {
  CKMutexLock lock;
  ASSERT_TRUE(lock.Lock());
  std::thread([&] { lock.Unlock(); }).join();
  const auto lines = LogLines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_NE(lines[0].find(u"ThreadID"), std::u16string::npos);
  EXPECT_NE(lines[0].find(u"CKMutexLock::Unlock"), std::u16string::npos);
  // The flag went with the failed release: Clear releases nothing and closes the handle.
  lock.Unlock();
  lock.Clear();
  EXPECT_EQ(LogLines().size(), 1u);
}

TEST_F(KLockThreads, EventFirstWaitReturnsAndSignalsDoNotAddUp) {
  CKEvent event;
  EXPECT_TRUE(event.WaitForEvent());  // never initialised: starts signalled
  event.Signal();
  event.Signal();
  std::atomic<int> woken{0};
  std::thread waiter([&] {
    for (int i = 0; i < 2; ++i) {
      EXPECT_TRUE(event.WaitForEvent());
      ++woken;
    }
  });
  while (woken.load() == 0) std::this_thread::yield();
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_EQ(woken.load(), 1) << "two signals released a second wait";
  event.Signal();
  waiter.join();
  EXPECT_EQ(woken.load(), 2);
}

TEST_F(KLockThreads, EventInitReplacesTheHandle) {
  CKEvent event;
  event.Init(TRUE);
  event.Init(FALSE);
  std::thread signaller([&] { event.Signal(); });
  EXPECT_TRUE(event.WaitForEvent());
  signaller.join();
  event.Close();
  event.Signal();  // no handle: the call just fails
}

}  // namespace
