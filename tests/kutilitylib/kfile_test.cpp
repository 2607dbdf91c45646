#include <kutilitylib/kfile.h>

#include "kstatefixture.h"

#include <platform/win32/io.h>

#include <cerrno>
#include <dirent.h>
#include <filesystem>
#include <string>

namespace {

class KFile : public KStateFixture {};

int OpenDescriptors() {
  int n = 0;
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) ++n;
  return n;
}

TEST_F(KFile, OpenCreatesFoldersAndWrites) {
  CKFile file;
  file.Open(u"T:\\a\\b\\c.bin");
  EXPECT_TRUE(file.IsOpen());
  const std::string bytes(100000, 'z');
  file.WriteBytes("head", 4);
  file.WriteBytes(bytes.data(), bytes.size());
  file.Close();
  EXPECT_FALSE(file.IsOpen());
  EXPECT_EQ(ReadLocal("a/b/c.bin"), "head" + bytes);

  // Open keeps what is there and writes from the start.
  file.Open(u"T:/a/b/c.bin");
  file.WriteBytes("HEAD", 4);
  file.Close();
  EXPECT_EQ(ReadLocal("a/b/c.bin").substr(0, 8), "HEADzzzz");
}

TEST_F(KFile, ReopenClosesTheFirstFile) {
  WriteLocal("one", "1");
  WriteLocal("two", "2");
  const int before = OpenDescriptors();
  {
    CKFile file;
    file.OpenEx(u"T:\\one", _O_RDONLY);
    file.OpenEx(u"T:\\two", _O_RDONLY);
    EXPECT_EQ(OpenDescriptors(), before + 1);
  }
  EXPECT_EQ(OpenDescriptors(), before);
}

TEST_F(KFile, Failures) {
  CKFile file;
  CKException e = CatchK([&] { file.WriteBytes("x", 1); });
  EXPECT_EQ(EntryCodes(e), (std::vector<LONG>{2006, 1005, 1005}));
  EXPECT_EQ(EntryChild(e, 2006, u"description"), u"File not open.");

  e = CatchK([&] { file.OpenEx(u"T:\\missing\\f", _O_RDONLY | _O_BINARY); });
  EXPECT_EQ(EntryCodes(e), (std::vector<LONG>{KP_HR(0x80070002), 1005}));
  EXPECT_EQ(EntryChild(e, KP_HR(0x80070002), u"File"), u"T:\\missing\\f");
  EXPECT_FALSE(std::filesystem::exists(Local("missing")));

  // The C run-time form: the run time's number and text.
  WriteLocal("exists", "x");
  e = CatchK([&] { file.OpenEx(u"T:\\exists", _O_WRONLY | _O_CREAT | _O_EXCL); });
  EXPECT_EQ(EntryCodes(e), (std::vector<LONG>{EEXIST, 1005}));
  EXPECT_EQ(EntryChild(e, EEXIST, u"description"), u"File exists");
  EXPECT_FALSE(file.IsOpen());

  // Writing through a read-only descriptor.
  file.OpenEx(u"T:\\exists", _O_RDONLY);
  e = CatchK([&] { file.WriteBytes("x", 1); });
  EXPECT_EQ(EntryCodes(e), (std::vector<LONG>{EBADF, 1005}));
  EXPECT_EQ(ReadLocal("exists"), "x");
}

}  // namespace
