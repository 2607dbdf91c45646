#include <kutilitylib/kexception.h>
#include <kutilitylib/kworkerthreadhost.h>

#include <gtest/gtest.h>

#include "klogcapture.h"

#include <platform/win32/debugoutput.h>
#include <platform/win32/sync.h>
#include <platform/win32/thread.h>

#include <pthread.h>

#include <atomic>
#include <functional>
#include <latch>
#include <string>
#include <thread>

#include "tempstateroot.h"

namespace {

// A host whose WorkerProc runs whatever the test puts into `body`.
class TestWorker : public CKWorkerThreadHost {
 public:
  explicit TestWorker(const CStringW& name = u"CZMTPTransfer::CZMTPTransfer") : CKWorkerThreadHost(name) {}
  ~TestWorker() override { StopWorkerThread(INFINITE); }

  std::function<void()> body;
  HANDLE Thread() const { return m_hThread; }
  HANDLE StopEvent() const { return m_hStopEvent; }
  HANDLE FinishedEvent() const { return m_hFinishedEvent; }
  bool StopRequested() const { return m_bStopRequested; }

 protected:
  void WorkerProc(void* pArg) override {
    EXPECT_EQ(pArg, nullptr);
    if (body) body();
  }
};

class WorkerHostThreads : public TempStateRoot {
 protected:
  void SetUp() override {
    TempStateRoot::SetUp();
    ClearLogCaptures();
  }
  static int LinesContaining(const std::u16string& part) {
    int n = 0;
    for (const auto& line : LoggedTexts()) n += line.find(part) != std::u16string::npos;
    return n;
  }
  static bool AllClosed(const TestWorker& w) {
    return w.Thread() == nullptr && w.StopEvent() == nullptr && w.FinishedEvent() == nullptr;
  }
};

TEST_F(WorkerHostThreads, StopWithoutStartDoesNothing) {
  TestWorker worker;
  worker.StopWorkerThread(INFINITE);
  worker.StopWorkerThread(0);
  EXPECT_TRUE(AllClosed(worker));
  EXPECT_FALSE(worker.IsRunning());
}

TEST_F(WorkerHostThreads, RunsOnANamedThreadAndInfiniteStopClosesEverything) {
  // Longer than 31 characters: the name is passed whole; Linux keeps its first 15 bytes.
  TestWorker worker(u"CZMTPTransferEnum::CZMTPTransferEnum");
  std::atomic<DWORD> workerId{0};
  std::string name;
  worker.body = [&] {
    workerId = GetCurrentThreadId();
    char buf[32] = {};
    pthread_getname_np(pthread_self(), buf, sizeof buf);
    name = buf;
  };
  worker.StartWorkerThread();
  EXPECT_NE(worker.Thread(), nullptr);
  worker.StopWorkerThread(INFINITE);
  EXPECT_TRUE(AllClosed(worker));
  EXPECT_FALSE(worker.IsRunning());
  EXPECT_FALSE(worker.StopRequested());
  EXPECT_NE(workerId.load(), 0u);
  EXPECT_NE(workerId.load(), GetCurrentThreadId());
  EXPECT_EQ(name, "CZMTPTransferEn");
  EXPECT_EQ(worker.GetWorkerError().GetHRESULT(), 0);
}

TEST_F(WorkerHostThreads, TimedOutStopKeepsHandlesUntilAnInfiniteStop) {
  TestWorker worker;
  std::latch release(1);
  worker.body = [&] { release.wait(); };
  worker.StartWorkerThread();

  worker.StopWorkerThread(0);
  EXPECT_NE(worker.Thread(), nullptr);
  EXPECT_NE(worker.StopEvent(), nullptr);
  EXPECT_NE(worker.FinishedEvent(), nullptr);
  EXPECT_FALSE(worker.StopRequested());
  EXPECT_TRUE(worker.IsRunning());
  // The stop was asked for through the stop event.
  EXPECT_EQ(WaitForSingleObject(worker.StopEvent(), 0), WAIT_OBJECT_0);

  release.count_down();
  worker.StopWorkerThread(INFINITE);
  EXPECT_TRUE(AllClosed(worker));
  EXPECT_FALSE(worker.IsRunning());
}

TEST_F(WorkerHostThreads, FailureOfWorkerProcIsLoggedAndKeptUntilTheNextStart) {
  TestWorker worker;
  worker.body = [] {
    KFUNCTION(u"CZTest::Operation");
    KTHROW(u"The operation failed.", 4711);
  };
  worker.StartWorkerThread();
  worker.StopWorkerThread(INFINITE);

  CKException error = worker.GetWorkerError();
  EXPECT_TRUE(error.HasErrorCode(4711));
  EXPECT_TRUE(error.HasErrorCode(KERR_STACKTRACE.code));
  EXPECT_NE(error.GetXML().Find(u"CKWorkerThreadHost::WorkerThreadRunner"), -1);
  EXPECT_EQ(LinesContaining(u"The operation failed."), 1);
  EXPECT_EQ(LinesContaining(u"CKWorkerThreadHost::WorkerThreadRunner"), 1);

  // Anything else that escapes becomes an error too, and a new start empties the old one.
  worker.body = [] { throw std::runtime_error("bad"); };
  worker.StartWorkerThread();
  worker.StopWorkerThread(INFINITE);
  EXPECT_TRUE(worker.GetWorkerError().HasErrorCode(KERR_STD_EXCEPTION.code));
  EXPECT_FALSE(worker.GetWorkerError().HasErrorCode(4711));

  worker.body = nullptr;
  worker.StartWorkerThread();
  EXPECT_EQ(worker.GetWorkerError().GetHRESULT(), 0);
  worker.StopWorkerThread(INFINITE);
}

TEST_F(WorkerHostThreads, SecondStartWaitsForTheFirstThread) {
  TestWorker worker;
  std::latch release(1);
  std::atomic<bool> firstEnded{false};
  std::atomic<bool> secondSawFirstEnded{false};
  std::atomic<int> runs{0};
  worker.body = [&] {
    if (runs++ == 0) {
      release.wait();
      firstEnded = true;
    } else {
      secondSawFirstEnded = firstEnded.load();
    }
  };
  worker.StartWorkerThread();
  std::thread starter([&] { worker.StartWorkerThread(); });
  release.count_down();
  starter.join();
  worker.StopWorkerThread(INFINITE);
  EXPECT_EQ(runs.load(), 2);
  EXPECT_TRUE(secondSawFirstEnded.load());
  EXPECT_TRUE(AllClosed(worker));
}

TEST_F(WorkerHostThreads, StopAndStartFromTheWorkerItselfDoNotWait) {
  TestWorker worker;
  std::atomic<bool> startThrew{false};
  worker.body = [&] {
    worker.StopWorkerThread(INFINITE);  // would wait for its own end
    try {
      worker.StartWorkerThread();
    } catch (const CKException& e) {
      startThrew = e.GetHRESULT() == HRESULT_FROM_WIN32(ERROR_BUSY);
    }
  };
  worker.StartWorkerThread();
  worker.StopWorkerThread(INFINITE);
  EXPECT_TRUE(startThrew.load());
  EXPECT_EQ(LinesContaining(u"called on the worker thread itself"), 1);
  EXPECT_TRUE(AllClosed(worker));
}

}  // namespace
