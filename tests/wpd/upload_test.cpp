#include <fcntl.h>
#include <unistd.h>

#include <fstream>

#include "phonefixture.h"

namespace kp::wpdsim::test {

using UploadTest = PhoneTest;

namespace {
size_t FilesIn(const std::string& dir) {
  size_t n = 0;
  for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(dir)) ++n;
  return n;
}
}  // namespace

TEST_F(UploadTest, ObjectAppearsOnlyAtCommit) {
  PropertyList p = Props(storage_, u"s.mp3", WPD_CONTENT_TYPE_AUDIO);
  p.emplace_back(WPD_OBJECT_SIZE, Value::UI8(6));
  uint64_t up = 0;
  ASSERT_EQ(phone_->BeginCreate(p, up), S_OK);
  size_t w = 0;
  ASSERT_EQ(phone_->Write(up, "abc", 3, w), S_OK);
  ASSERT_EQ(phone_->Write(up, "def", 3, w), S_OK);
  std::vector<std::u16string> kids;
  phone_->Children(storage_, kids);
  EXPECT_TRUE(kids.empty());
  EXPECT_EQ(FilesIn(PhoneDir() + "/staging"), 1u);
  std::u16string id;
  ASSERT_EQ(phone_->Commit(up, id), S_OK);
  EXPECT_EQ(FilesIn(PhoneDir() + "/staging"), 0u);
  char buf[6];
  size_t got = 0;
  ASSERT_EQ(phone_->ReadResource(id, WPD_RESOURCE_DEFAULT, 0, buf, 6, got), S_OK);
  EXPECT_EQ(std::string(buf, got), "abcdef");
  EXPECT_EQ(phone_->Commit(up, id), E_INVALIDARG);  // an upload commits once
}

TEST_F(UploadTest, AbortedOrForgottenUploadsLeaveNothing) {
  PropertyList p = Props(storage_, u"s.mp3", WPD_CONTENT_TYPE_AUDIO);
  p.emplace_back(WPD_OBJECT_SIZE, Value::UI8(3));
  uint64_t a = 0, b = 0;
  size_t w = 0;
  ASSERT_EQ(phone_->BeginCreate(p, a), S_OK);
  ASSERT_EQ(phone_->Write(a, "abc", 3, w), S_OK);
  phone_->Abort(a);
  ASSERT_EQ(phone_->BeginCreate(p, b), S_OK);
  ASSERT_EQ(phone_->Write(b, "abc", 3, w), S_OK);
  Reopen();  // closing the phone forgets b
  EXPECT_EQ(FilesIn(PhoneDir() + "/staging"), 0u);
  EXPECT_EQ(FilesIn(PhoneDir() + "/data"), 0u);
  std::vector<std::u16string> kids;
  phone_->Children(storage_, kids);
  EXPECT_TRUE(kids.empty());
  EXPECT_EQ(U64(storage_, WPD_STORAGE_FREE_SPACE_IN_BYTES), 1u << 20);
}

TEST_F(UploadTest, CrashLeftoversAreCleanedAtOpen) {
  std::u16string keep;
  ASSERT_EQ(File(storage_, u"k.mp3", "keep", keep), S_OK);
  phone_.reset();
  // What a crash leaves: a staged upload, and a data file renamed in before its row committed.
  std::ofstream(PhoneDir() + "/staging/7.part") << "half";
  std::ofstream(PhoneDir() + "/data/o77") << "orphan";
  Reopen();
  EXPECT_EQ(FilesIn(PhoneDir() + "/staging"), 0u);
  EXPECT_FALSE(std::filesystem::exists(PhoneDir() + "/data/o77"));
  EXPECT_FALSE(phone_->Exists(u"o77"));
  EXPECT_TRUE(phone_->Exists(keep));
}

TEST_F(UploadTest, DiskFullAtEachPoint) {
  struct Case {
    DiskFullAt at;
    bool beginFails, writeFails;
  } cases[] = {{DiskFullAt::Create, true, false}, {DiskFullAt::Write, false, true}, {DiskFullAt::Commit, false, false}};
  for (const auto& c : cases) {
    phone_->Faults().SetDiskFull(c.at);
    PropertyList p = Props(storage_, u"x.mp3", WPD_CONTENT_TYPE_AUDIO);
    p.emplace_back(WPD_OBJECT_SIZE, Value::UI8(3));
    uint64_t up = 0;
    HRESULT hr = phone_->BeginCreate(p, up);
    EXPECT_EQ(hr, c.beginFails ? kDiskFullResult : S_OK);
    if (SUCCEEDED(hr)) {
      size_t w = 0;
      hr = phone_->Write(up, "abc", 3, w);
      EXPECT_EQ(hr, c.writeFails ? kDiskFullResult : S_OK);
      std::u16string id;
      if (SUCCEEDED(hr)) {
        EXPECT_EQ(phone_->Commit(up, id), kDiskFullResult);
      }
      phone_->Abort(up);
    }
    if (c.at == DiskFullAt::Create) {
      std::u16string id;
      EXPECT_EQ(phone_->CreateObject(Props(storage_, u"F", WPD_CONTENT_TYPE_FOLDER), id), kDiskFullResult);
    }
    EXPECT_EQ(phone_->ObjectCount(), 3u);
    EXPECT_EQ(FilesIn(PhoneDir() + "/staging"), 0u);
    EXPECT_EQ(FilesIn(PhoneDir() + "/data"), 0u);
  }
}

TEST_F(UploadTest, RealCapacityIsEnforced) {
  PropertyList p = Props(storage_, u"big", WPD_CONTENT_TYPE_AUDIO);
  p.emplace_back(WPD_OBJECT_SIZE, Value::UI8((1u << 20) + 1));
  uint64_t up = 0;
  EXPECT_EQ(phone_->BeginCreate(p, up), kDiskFullResult);
  // An upload that announces little but writes more fails at the write that overflows.
  p.back().second = Value::UI8(1);
  ASSERT_EQ(phone_->BeginCreate(p, up), S_OK);
  std::string chunk(1 << 19, 'x');
  size_t w = 0;
  EXPECT_EQ(phone_->Write(up, chunk.data(), chunk.size(), w), S_OK);
  EXPECT_EQ(phone_->Write(up, chunk.data(), chunk.size(), w), S_OK);
  EXPECT_EQ(phone_->Write(up, "y", 1, w), kDiskFullResult);
  phone_->Abort(up);
}

TEST_F(UploadTest, ShortWritesAndReadFaults) {
  phone_->Faults().SetShortWrites(2);
  PropertyList p = Props(storage_, u"s", WPD_CONTENT_TYPE_AUDIO);
  p.emplace_back(WPD_OBJECT_SIZE, Value::UI8(5));
  uint64_t up = 0;
  ASSERT_EQ(phone_->BeginCreate(p, up), S_OK);
  size_t w = 0;
  EXPECT_EQ(phone_->Write(up, "abcde", 5, w), S_OK);
  EXPECT_EQ(w, 2u);
  std::u16string id;
  ASSERT_EQ(phone_->Commit(up, id), S_OK);
  EXPECT_EQ(U64(id, WPD_OBJECT_SIZE), 2u);  // the object holds what was written
  phone_->Faults().SetShortWrites(0);

  std::u16string f;
  ASSERT_EQ(File(storage_, u"r", "0123456789", f), S_OK);
  char buf[10];
  size_t got = 0;
  phone_->Faults().SetReadLimit(4);
  EXPECT_EQ(phone_->ReadResource(f, WPD_RESOURCE_DEFAULT, 0, buf, 10, got), S_OK);
  EXPECT_EQ(got, 4u);
  phone_->Faults().SetReadLimit(4, E_FAIL);
  EXPECT_EQ(phone_->ReadResource(f, WPD_RESOURCE_DEFAULT, 0, buf, 4, got), S_OK);
  EXPECT_EQ(phone_->ReadResource(f, WPD_RESOURCE_DEFAULT, 4, buf, 4, got), E_FAIL);
  // A read asking past the end crosses no limit the data never reaches.
  phone_->Faults().SetReadLimit(20, E_FAIL);
  char big[64];
  EXPECT_EQ(phone_->ReadResource(f, WPD_RESOURCE_DEFAULT, 0, big, sizeof big, got), S_OK);
  EXPECT_EQ(got, 10u);
  EXPECT_EQ(phone_->ReadResource(f, WPD_RESOURCE_DEFAULT, ~0ull - 8, big, sizeof big, got), S_OK);
  EXPECT_EQ(got, 0u);
}

}  // namespace kp::wpdsim::test
