// What the stress test of the whole system found in the operation model, each on its own.
#include "transferfixture.h"

#include <atomic>
#include <thread>

namespace ztest {
namespace {

class StressFoundThreads : public TransferTest {
 protected:
  void SetUp() override {
    TransferTest::SetUp();
    InitTestTransfer();
    ops_ = As<IZTransfer>(transfer_->Unknown());
  }
  void TearDown() override {
    ops_.Release();
    TransferTest::TearDown();
  }
  CComPtr<IZTransfer> ops_;
};

// The playlist pass of an asynchronous send looks at a folder as a synchronous enumeration,
// with the object's asynchronous flag down for a while.  The entry that started it must
// return at once all the same: waiting as for a synchronous call, it would never be woken
// (the worker knows it was started asynchronously) and would hold the object lock for good.
TEST_F(StressFoundThreads, AnAsynchronousEntryReturnsWhateverItsWorkerDoesToTheFlag) {
  std::atomic<bool> returned{true}, stuck{false};
  transfer_->work_ = [&](CTestTransfer& self, IZEnum*) {
    const bool saved = self.m_bAsynchronous;
    self.m_bAsynchronous = false;
    // A stuck entry is let go, so that the failure shows instead of a hang.
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    while (!returned && std::chrono::steady_clock::now() < until) std::this_thread::yield();
    if (!returned) {
      stuck = true;
      self.m_eventOperationDone.Signal();
    }
    self.m_bAsynchronous = saved;
  };
  for (int round = 0; round < 200 && !stuck; ++round) {
    returned = false;
    IZEnumPtr items = kp::zhost::NewEnum();
    ASSERT_EQ(ops_->Delete(items, CComVariant(static_cast<int>(MTP_FLAG_ASYNCHRONOUS))), S_OK);
    returned = true;
    // A synchronous call waits until the worker has ended.
    CComPtr<IZEnum> result;
    while (ops_->Enum(CComVariant(0), CComVariant(), &result) != S_OK) std::this_thread::yield();
  }
  EXPECT_FALSE(stuck) << "an asynchronous entry waited for its worker";
}

}  // namespace
}  // namespace ztest
