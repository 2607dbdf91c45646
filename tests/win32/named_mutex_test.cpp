#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include <platform/win32/handleapi.h>
#include <platform/win32/lasterror.h>
#include <platform/win32/sync.h>
#include <platform/win32/thread.h>
#include <platform/win32/winerror.h>

#include "sync_fixture.h"

namespace {

using NamedMutex = TempStateTest;

TEST_F(NamedMutex, PrefixesNameNamespacesAndHandlesShareOneObject) {
  Owned a = CreateMutexW(nullptr, TRUE, u"kp-shared");
  ASSERT_NE(a.h, nullptr);
  EXPECT_EQ(GetLastError(), ERROR_SUCCESS);
  Owned b = CreateMutexW(nullptr, FALSE, u"Local\\kp-shared");
  EXPECT_EQ(GetLastError(), ERROR_ALREADY_EXISTS);
  Owned c = OpenMutexW(SYNCHRONIZE | MUTEX_MODIFY_STATE, FALSE, u"LOCAL\\kp-shared");
  ASSERT_NE(c.h, nullptr);
  EXPECT_TRUE(ReleaseMutex(c));  // owned through a, released through c: one object
  EXPECT_FALSE(ReleaseMutex(b));

  Owned g = CreateMutexW(nullptr, FALSE, u"Global\\kp-shared");
  EXPECT_EQ(GetLastError(), ERROR_SUCCESS) << "Global and Local are separate namespaces";
  Owned other = CreateMutexW(nullptr, FALSE, u"kp-SHARED");
  EXPECT_EQ(GetLastError(), ERROR_SUCCESS) << "names are case-sensitive";
}

TEST_F(NamedMutex, UnknownAndBadNamesFail) {
  SetLastError(0);
  EXPECT_EQ(OpenMutexW(SYNCHRONIZE, FALSE, u"Global\\kp-nobody-made-this"), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);

  const std::u16string tooLong = u"Global\\" + std::u16string(300, u'x');
  const char16_t loneSurrogate[] = {u'a', 0xD800, 0};
  struct Case {
    const char16_t* name;
    DWORD error;
  } cases[] = {
      {u"Global\\a\\b", ERROR_PATH_NOT_FOUND},
      {u"Other\\a", ERROR_PATH_NOT_FOUND},
      {u"Global\\", ERROR_INVALID_NAME},
      {tooLong.c_str(), ERROR_FILENAME_EXCED_RANGE},
      {loneSurrogate, ERROR_INVALID_NAME},
  };
  for (const auto& c : cases) {
    SetLastError(0);
    EXPECT_EQ(CreateMutexW(nullptr, FALSE, c.name), nullptr);
    EXPECT_EQ(GetLastError(), c.error);
  }
}

TEST_F(NamedMutex, LockFilesAreOpenToEveryAccountAndNamedSafely) {
  Owned plain = CreateMutexW(nullptr, FALSE, u"Global\\kp.plain-name_1");
  Owned odd = CreateMutexW(nullptr, FALSE, u"Global\\C:/Users/ä/../log.txt");
  Owned odd2 = CreateMutexW(nullptr, FALSE, u"Global\\C:/Users/ä/../log.txT");
  int files = 0;
  for (const auto& entry : std::filesystem::directory_iterator(root_)) {
    const std::string name = entry.path().filename().string();
    if (name.rfind("kpmutex-g-", 0) != 0) continue;
    ++files;
    EXPECT_EQ(name.find('/'), std::string::npos);
    EXPECT_TRUE(name == "kpmutex-g-kp.plain-name_1" || name.find("C__Users_") != std::string::npos) << name;
    struct stat st;
    ASSERT_EQ(stat(entry.path().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0666u) << name;
  }
  EXPECT_EQ(files, 3) << "two names that differ only in case got one file";
}

// Another account's file under a per-user name could hold the mutex forever or fake an
// abandonment: it is refused.  A global name's file is shared by every account.
TEST_F(NamedMutex, PerUserLockFileOfAnotherAccountIsRefused) {
  if (geteuid() != 0) GTEST_SKIP() << "making a file of another account needs root";
  constexpr uid_t kOther = 65534;
  for (const char16_t* name : {u"kp-foreign", u"Global\\kp-foreign"}) {
    CloseHandle(CreateMutexW(nullptr, FALSE, name));  // leaves its lock file behind
  }
  int changed = 0;
  for (const auto& entry : std::filesystem::directory_iterator(root_)) {
    const std::string file = entry.path().filename().string();
    if (file.find("kp-foreign") == std::string::npos) continue;
    ASSERT_EQ(chown(entry.path().c_str(), kOther, kOther), 0) << file;
    ++changed;
    struct stat st;
    ASSERT_EQ(stat(entry.path().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, file.rfind("kpmutex-g-", 0) == 0 ? 0666u : 0600u) << file;
  }
  ASSERT_EQ(changed, 2);
  SetLastError(0);
  EXPECT_EQ(CreateMutexW(nullptr, FALSE, u"kp-foreign"), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
  EXPECT_EQ(OpenMutexW(SYNCHRONIZE, FALSE, u"Local\\kp-foreign"), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
  Owned shared = CreateMutexW(nullptr, TRUE, u"Global\\kp-foreign");
  EXPECT_NE(shared.h, nullptr);
}

// A child process that runs body and exits with its result; the parent talks to it through
// two pipes (one byte each way).
struct Child {
  pid_t pid = -1;
  int toParent[2]{-1, -1};
  int toChild[2]{-1, -1};

  template <class Body>
  void Start(Body body) {
    ASSERT_EQ(pipe(toParent), 0);
    ASSERT_EQ(pipe(toChild), 0);
    pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) _exit(body(*this));
  }
  bool Tell(int fd) { return write(fd, "x", 1) == 1; }
  bool Hear(int fd) {
    char c;
    return read(fd, &c, 1) == 1;
  }
  int Finish() {
    int status = 0;
    waitpid(pid, &status, 0);
    for (int fd : {toParent[0], toParent[1], toChild[0], toChild[1]}) close(fd);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
};

using NamedMutexProcess = TempStateTest;

TEST_F(NamedMutexProcess, ParentTimesOutWhileChildHoldsThenGetsIt) {
  Child child;
  child.Start([](Child& c) {
    if (GetCurrentThreadId() != static_cast<DWORD>(getpid())) return 3;  // ids renewed after fork
    HANDLE m = CreateMutexW(nullptr, TRUE, u"Global\\kp-cross");
    if (!m || !c.Tell(c.toParent[1]) || !c.Hear(c.toChild[0])) return 1;
    return ReleaseMutex(m) ? 0 : 2;
  });
  ASSERT_TRUE(child.Hear(child.toParent[0]));
  Owned m = OpenMutexW(SYNCHRONIZE | MUTEX_MODIFY_STATE, FALSE, u"Global\\kp-cross");
  ASSERT_NE(m.h, nullptr) << "a mutex another process has open can be opened";
  EXPECT_EQ(WaitForSingleObject(m, 50), WAIT_TIMEOUT);
  ASSERT_TRUE(child.Tell(child.toChild[1]));
  EXPECT_EQ(WaitForSingleObject(m, 20000), WAIT_OBJECT_0);
  EXPECT_TRUE(ReleaseMutex(m));
  EXPECT_EQ(child.Finish(), 0);
}

TEST_F(NamedMutexProcess, ChildDyingWhileHoldingAbandonsIt) {
  Child child;
  child.Start([](Child& c) {
    HANDLE m = CreateMutexW(nullptr, TRUE, u"Global\\kp-dies");
    return m && c.Tell(c.toParent[1]) ? 0 : 1;  // exits owning it
  });
  ASSERT_TRUE(child.Hear(child.toParent[0]));
  ASSERT_EQ(child.Finish(), 0);
  SetLastError(0);
  EXPECT_EQ(OpenMutexW(SYNCHRONIZE, FALSE, u"Global\\kp-dies"), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND) << "nobody has it open any more";

  Owned m = CreateMutexW(nullptr, FALSE, u"Global\\kp-dies");
  EXPECT_EQ(GetLastError(), ERROR_SUCCESS);
  EXPECT_EQ(WaitForSingleObject(m, 0), WAIT_ABANDONED);
  EXPECT_TRUE(ReleaseMutex(m));
  EXPECT_EQ(WaitForSingleObject(m, 0), WAIT_OBJECT_0) << "a proper release clears the abandonment";
  EXPECT_TRUE(ReleaseMutex(m));
}

}  // namespace
