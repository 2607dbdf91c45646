// The `kplatform phone` commands, run as a separate process against a temporary root.
#include <sqlite3.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "../toolrun.h"
#include "phonefixture.h"

namespace kp::wpdsim::test {
namespace {

class PhoneTool : public StateRootTest {
 protected:
  void SetUp() override {
    StateRootTest::SetUp();
    if (!std::filesystem::exists(KplatformPath())) GTEST_SKIP() << "kplatform not built";
  }
  // Runs the tool with `args`; `out` gets stdout and stderr together.
  int Run(const std::string& args, std::string& out) { return RunKplatform(args, out, true); }
  int Run(const std::string& args) {
    std::string out;
    return Run(args, out);
  }
  // Runs a shell command line; out gets its standard output.
  static int RunShell(const std::string& command, std::string& out) {
    FILE* p = popen(command.c_str(), "r");
    out.clear();
    if (!p) return -1;
    char buf[4096];
    for (size_t n; (n = fread(buf, 1, sizeof buf, p)) > 0;) out.append(buf, n);
    return pclose(p);
  }
};

#define EXPECT_HAS(text, part) EXPECT_NE((text).find(part), std::string::npos) << "no \"" << (part) << "\" in\n" << (text)

TEST_F(PhoneTool, SampleContentReadsAsAPersonExpects) {
  std::string out;
  ASSERT_EQ(Run("phone create demo"), 0);
  ASSERT_EQ(Run("phone fill demo"), 0);
  ASSERT_EQ(Run("phone show demo", out), 0);
  for (const char* part : {"Storage \"Phone\": 16.0 GB", "  Music/\n    The Sample Band/\n      First Light/  album art",
                           "        Opening.mp3  16.4 KB, The Sample Band / First Light / Opening, track 1",
                           "Study No. 2.wma", "  Pictures/\n    Sunset.png", "  Videos/\n    Clip.mp4  8.0 KB, 320x240",
                           "    Favourites.pla  playlist, 3 entries\n"
                           "      -> Music/The Sample Band/First Light/Opening.mp3\n"})
    EXPECT_HAS(out, part);

  // A second fill is refused and adds nothing.
  std::unique_ptr<Phone> p;
  ASSERT_EQ(Phone::Open("demo", p), S_OK);
  const size_t count = p->ObjectCount();
  p.reset();
  EXPECT_EQ(Run("phone fill demo", out), 1);
  EXPECT_HAS(out, "\"demo\" already has");
  ASSERT_EQ(Phone::Open("demo", p), S_OK);
  EXPECT_EQ(p->ObjectCount(), count);
}

TEST_F(PhoneTool, CreateOptionsAndProperties) {
  std::string out;
  ASSERT_EQ(Run("phone create p2 --manufacturer Maker --model 'Model X' --serial SN9 --storage Internal:8G "
                "--storage 'SD card:512M'"),
            0);
  ASSERT_EQ(Run("phone show p2 --props", out), 0);
  EXPECT_HAS(out, "p2: Maker Model X\n  serial SN9,");
  EXPECT_HAS(out, "Storage \"Internal\": 8.0 GB, 8.0 GB free (FAT32, fixed)");
  EXPECT_HAS(out, "Storage \"SD card\": 512.0 MB, 512.0 MB free (FAT32, removable)");
  EXPECT_HAS(out, "WPD_DEVICE_MODEL = \"Model X\"");
  EXPECT_HAS(out, "WPD_OBJECT_CONTENT_TYPE = WPD_CONTENT_TYPE_FUNCTIONAL_OBJECT");
  EXPECT_HAS(out, "resource WPD_RESOURCE_ICON: ");
}

TEST_F(PhoneTool, PlugUnplugListRemove) {
  std::string out;
  ASSERT_EQ(Run("phone create a --model M1 --serial S1"), 0);
  ASSERT_EQ(Run("phone create b"), 0);
  ASSERT_EQ(Run("phone unplug a"), 0);
  EXPECT_FALSE(IsPlugged("a"));
  ASSERT_EQ(Run("phone list", out), 0);
  EXPECT_HAS(out, "NAME  STATE      MODEL  SERIAL");
  EXPECT_HAS(out, "\na     unplugged  M1     S1            2\n");
  EXPECT_HAS(out, "\nb     plugged    Phone  ");
  ASSERT_EQ(Run("phone plug a"), 0);
  EXPECT_TRUE(IsPlugged("a"));
  ASSERT_EQ(Run("phone remove a"), 0);
  ASSERT_EQ(Run("phone remove b"), 0);
  ASSERT_EQ(Run("phone list", out), 0);
  EXPECT_EQ(out, "no phones\n");
}

TEST_F(PhoneTool, OpenPhoneIsShownAndRemovedOnlyByForce) {
  std::string out;
  ASSERT_EQ(Run("phone create held"), 0);
  std::unique_ptr<Phone> p;
  ASSERT_EQ(Phone::Open("held", p), S_OK);
  EXPECT_EQ(Run("phone remove held", out), 1);
  EXPECT_HAS(out, "phone \"held\" is open in another process");
  EXPECT_EQ(Run("phone show held", out), 0);
  EXPECT_HAS(out, "held: Simulated Phone");
  ASSERT_EQ(Run("phone fill held"), 0);  // written by another process while held here
  std::unique_ptr<Phone> fresh;
  ASSERT_EQ(Phone::Open("held", fresh), S_OK);
  EXPECT_GT(fresh->ObjectCount(), 2u);
  EXPECT_EQ(p->ObjectCount(), fresh->ObjectCount());
  fresh.reset();
  EXPECT_EQ(Run("phone list", out), 0);
  EXPECT_HAS(out, "\nheld  plugged  Phone  ");
  EXPECT_EQ(Run("phone remove held --force"), 0);
  EXPECT_TRUE(p->Removed());
  EXPECT_FALSE(std::filesystem::exists(PhoneDir("held")));
  EXPECT_EQ(Run("phone list", out), 0);
  EXPECT_EQ(out, "no phones\n");
}

TEST_F(PhoneTool, ProtocolAndStorageChoices) {
  std::string out;
  ASSERT_EQ(Run("phone create cam --protocol 'PTP: 1.0' --no-storage"), 0);
  ASSERT_EQ(Run("phone show cam", out), 0);
  EXPECT_HAS(out, ", PTP: 1.0, battery");
  EXPECT_EQ(out.find("Storage"), std::string::npos) << out;
  EXPECT_EQ(Run("phone fill cam", out), 1);
  EXPECT_HAS(out, "phone \"cam\" has no storage to fill");
  EXPECT_EQ(Run("phone create x --no-storage --storage Card:1G", out), 2);
  EXPECT_HAS(out, "do not go together");
}

TEST_F(PhoneTool, TextFromThePhoneCannotDrawOrForgeOutput) {
  ASSERT_EQ(Run("phone create evil"), 0);
  {
    std::unique_ptr<Phone> p;
    ASSERT_EQ(Phone::Open("evil", p), S_OK);
    const std::u16string storage = p->FunctionalObjects(WPD_FUNCTIONAL_CATEGORY_STORAGE).at(0);
    std::u16string id;
    ASSERT_EQ(p->CreateObject({{WPD_OBJECT_PARENT_ID, Value::Str(storage)},
                               {WPD_OBJECT_NAME, Value::Str(u"red\x1B[31m\nStorage \"Forged\": 1 B\\\u202E")}},
                              id),
              S_OK);
  }
  std::string out;
  ASSERT_EQ(Run("phone show evil --props", out), 0);
  EXPECT_EQ(out.find('\x1B'), std::string::npos);
  EXPECT_EQ(out.find("\nStorage \"Forged\""), std::string::npos) << out;
  EXPECT_EQ(out.find("\xE2\x80\xAE"), std::string::npos);  // the direction override
  EXPECT_HAS(out, "  red\\x1B[31m\\x0AStorage \"Forged\": 1 B\\\\\\u202E\n");
  EXPECT_HAS(out, "WPD_OBJECT_NAME = \"red\\x1B[31m\\x0AStorage");
}

TEST_F(PhoneTool, FullDiskIsNamedAndFillLeavesNothing) {
  if (std::system("unshare -Urm true >/dev/null 2>&1") != 0) GTEST_SKIP() << "no user namespaces here";
  // The state root on a file system of 1 MiB of its own, seen only inside the namespace, with
  // a filler taking nearly all of it once the phone is there.
  const std::string k = KplatformPath(), filler = root_ + "/filler";
  const std::string script = "mount -t tmpfs -o size=1m tmpfs " + root_ + " && " + k + " phone create full && dd if=/dev/zero of=" +
                             filler + " bs=1k count=900 2>/dev/null; " + k + " phone fill full; " + k + " phone list; " +
                             k + " phone show full >/dev/null && echo shown; rm " + filler + "; " + k +
                             " phone fill full && echo filled";
  std::string out;
  RunShell("unshare -Urm sh -c '" + script + "' 2>&1", out);
  EXPECT_HAS(out, "kplatform phone: phone \"full\": the disk is full\n");
  EXPECT_HAS(out, "\nfull  plugged  Phone  ");
  EXPECT_HAS(out, "  2\n");  // nothing of the failed fill is left
  EXPECT_HAS(out, "shown\n");
  EXPECT_HAS(out, "filled\n");
  EXPECT_EQ(out.find("corrupt"), std::string::npos) << out;
}

TEST_F(PhoneTool, CorruptStoreIsNamed) {
  std::string out;
  ASSERT_EQ(Run("phone create bad"), 0);
  std::ofstream(PhoneDir("bad") + "/phone.db", std::ios::trunc) << "not a database at all, but long enough to matter";
  EXPECT_EQ(Run("phone show bad", out), 1);
  EXPECT_HAS(out, "phone \"bad\" has a corrupt store");
  EXPECT_EQ(Run("phone list", out), 0);
  EXPECT_HAS(out, "(corrupt store)");
  EXPECT_EQ(Run("phone remove bad"), 0);

  // A store that reads but breaks a rule says which, and is left as it was.
  ASSERT_EQ(Run("phone create bent"), 0);
  const std::string db = PhoneDir("bent") + "/phone.db";
  {
    sqlite3* h = nullptr;
    ASSERT_EQ(sqlite3_open_v2(db.c_str(), &h, SQLITE_OPEN_READWRITE, nullptr), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(h, "UPDATE counters SET next_ord = 1", nullptr, nullptr, nullptr), SQLITE_OK);
    sqlite3_close(h);
  }
  const std::string before = ReadFile(db);
  EXPECT_EQ(Run("phone show bent", out), 1);
  EXPECT_HAS(out, "phone \"bent\" has a corrupt store (its counters are behind the objects it holds)");
  EXPECT_EQ(ReadFile(db), before);
}

TEST_F(PhoneTool, ErrorsAndExitCodes) {
  ASSERT_EQ(Run("phone create dup"), 0);
  const struct {
    const char* args;
    int code;
    const char* says;
  } cases[] = {
      {"phone create dup", 1, "phone \"dup\" exists already"},
      {"phone show nope", 1, "there is no phone \"nope\""},
      {"phone fill nope", 1, "there is no phone \"nope\""},
      {"phone remove nope", 1, "there is no phone \"nope\""},
      {"phone unplug nope", 1, "there is no phone \"nope\""},
      {"phone create 'two words'", 2, "is not a phone name"},
      {"phone create x --storage Card", 2, "LABEL:CAPACITY"},
      {"phone create x --storage Card:0", 2, "LABEL:CAPACITY"},
      {"phone create x --storage Card:12Q", 2, "LABEL:CAPACITY"},
      {"phone create x --storage :1G", 2, "LABEL:CAPACITY"},
      {"phone create x --storage Card:99999999999T", 2, "LABEL:CAPACITY"},
      {"phone create x --model", 2, "not understood"},
      {"phone show dup --force", 2, "not understood"},
      {"phone show", 2, "needs a phone name"},
      {"phone frob x", 2, "unknown subcommand"},
      {"phone", 2, "a subcommand is needed"},
      {"phone show --help", 0, "usage: kplatform phone"},
  };
  for (const auto& c : cases) {
    std::string out;
    EXPECT_EQ(Run(c.args, out), c.code) << c.args;
    EXPECT_HAS(out, c.says);
  }
  EXPECT_FALSE(std::filesystem::exists(PhoneDir("x")));
}

}  // namespace
}  // namespace kp::wpdsim::test
