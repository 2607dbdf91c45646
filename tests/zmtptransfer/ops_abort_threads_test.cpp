// Abort while an operation runs on its worker: nothing is left half made, the host hears of
// the abort.  The worker is held at a chosen place by a pipe it reads the PC file from, or by
// a latch of the simulated phone.
#include "opsfixture.h"

#include <fcntl.h>
#include <unistd.h>

#include <thread>

#include <platform/wpd/wpdconstants.h>

namespace ztest {
namespace {

using OpsAbortThreads = OpsTest;

constexpr LONG kAsync = 0x01000000;
constexpr size_t kChunk = 4096;

// Abort after the k-th chunk of an upload: the upload is dropped and the item after it is
// not sent.
TEST_F(OpsAbortThreads, AbortAtTheKthChunkOfAnUpload) {
  for (const size_t k : {1u, 3u}) {
    SCOPED_TRACE(k);
    const std::string fifo = pc_ + "/pipe" + std::to_string(k) + ".mp3";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    F().SetOptimalTransferSize(kChunk);
    Stop();
    ASSERT_NO_FATAL_FAILURE(Start());
    const std::string after = PcFile("after.mp3", Pattern(10 * kChunk));
    ASSERT_EQ(ops_->Send(List({Song(fifo, u"P", u"B", u"A"), Song(after, u"After", u"B", u"A")}), CComVariant(kAsync)),
              S_OK);
    // The worker opens the pipe; each chunk written is one read and one write to the phone,
    // each followed by a progress event (after the first one and the item's own).
    const int fd = open(fifo.c_str(), O_WRONLY);
    ASSERT_GE(fd, 0);
    const std::string chunk = Pattern(kChunk);
    for (size_t i = 0; i < k; ++i) ASSERT_EQ(write(fd, chunk.data(), chunk.size()), static_cast<ssize_t>(kChunk));
    ASSERT_TRUE(sink_->WaitFor(2 + k));
    ASSERT_EQ(ops_->Abort(CComVariant()), S_OK);
    ASSERT_EQ(write(fd, chunk.data(), chunk.size()), static_cast<ssize_t>(kChunk));
    close(fd);
    ASSERT_TRUE(sink_->WaitFor(2 + k + 1));
    Flush(object_);
    EXPECT_EQ(Statuses(), (std::vector<Status>{{1, 4, 0}}));
    EXPECT_EQ(EventValue(Progress().back(), u"Done").llVal, static_cast<LONGLONG>(k * kChunk));
    EXPECT_EQ(Files(), std::set<std::u16string>{});
    std::filesystem::remove(fifo);
  }
}

// Abort during the copy of a fetch: the partial PC file goes.
TEST_F(OpsAbortThreads, AbortDuringAFetchCopy) {
  F().SetOptimalTransferSize(kChunk);
  auto extra = NewValues();
  extra->SetStringValue(WPD_OBJECT_ORIGINAL_FILE_NAME, u"big.mp3");
  const std::u16string big = File(storage_, u"big.mp3", Pattern(8 * kChunk), extra);
  Stop();
  ASSERT_NO_FATAL_FAILURE(Start());
  F().ArmLatch("Read", big);
  HRESULT hr = S_OK;
  CComPtr<IZEnum> requested = List({Item({Mtp(u"PUOID", CComVariant(Puoid(big).c_str()))})});
  std::thread fetch([&] {
    CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    CComPtr<IZEnum> result;
    hr = ops_->Fetch(requested, CComVariant(0), &result);
    code_ = ComErrorCode(hr);
    CoUninitialize();
  });
  ASSERT_TRUE(F().WaitLatched(10000));
  // The PC file exists while its first chunk is on the way.
  EXPECT_EQ(TempFiles(), (std::map<std::string, std::string>{{"MTPTemp/big.mp3", ""}}));
  ASSERT_EQ(ops_->Abort(CComVariant()), S_OK);
  F().ReleaseLatch();
  fetch.join();
  EXPECT_EQ(hr, E_ERRORXML);
  EXPECT_EQ(code_, static_cast<LONG>(E_ABORT));
  Flush(object_);
  EXPECT_EQ(Statuses(), (std::vector<Status>{{3, 4, 0}}));
  EXPECT_TRUE(TempFiles().empty());
}

// Abort during the playlist pass is an abort, not a completed send.
TEST_F(OpsAbortThreads, AbortDuringThePlaylistPass) {
  CComPtr<IZItem> list = Item({Meta(u"ItemType", CComVariant(u"<Abstract Audio Video Playlist>")),
                               Meta(u"Title", CComVariant(u"Mix")), Mtp(u"List", CComVariant(true))});
  CComPtr<IZItem> second = Item({Meta(u"ItemType", CComVariant(u"<Abstract Audio Video Playlist>")),
                                 Meta(u"Title", CComVariant(u"Second")), Mtp(u"List", CComVariant(true))});
  // The first folder the pass makes is "Playlists".
  F().ArmLatch("CreateObjectWithPropertiesOnly");
  ASSERT_EQ(ops_->Send(List({list, second}), CComVariant(kAsync)), S_OK);
  ASSERT_TRUE(F().WaitLatched(10000));
  ASSERT_EQ(ops_->Abort(CComVariant()), S_OK);
  F().ReleaseLatch();
  ASSERT_TRUE(sink_->WaitFor(2));
  Flush(object_);
  const std::vector<Status> statuses = Statuses();
  ASSERT_FALSE(statuses.empty());
  EXPECT_EQ(statuses.back(), (Status{1, 4, 0}));
  // The second list is never made.
  EXPECT_TRUE(IdOf(u"Internal/Playlists/Second.pla").empty());
}

}  // namespace
}  // namespace ztest
