// mtphost end to end: each run a process of its own against the component registered and the
// phone made by mtphost itself in a fresh state root.
#include <taglib/fileref.h>
#include <taglib/mpegfile.h>
#include <taglib/id3v2tag.h>
#include <taglib/tag.h>

#include <regex>

#include "hostrun.h"

namespace mtphosttest {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

constexpr char kAlbum[] = "Music/The Sample Band/First Light";
const char* const kTracks[] = {"Opening.mp3", "Morning Road.mp3", "Last Call.mp3"};

// An MPEG audio file of silent frames that TagLib reads.
std::string SilentMp3(int frames) {
  std::string out;
  for (int i = 0; i < frames; ++i) {
    out += std::string("\xFF\xFB\x90\x64", 4);
    out += std::string(413, '\0');
  }
  return out;
}

// "mtphost a b c", for the trace of a table's row.
std::string CommandLine(const std::vector<std::string>& args) {
  std::string line = "mtphost";
  for (const auto& a : args) line += " " + a;
  return line;
}

// The listing without its PUOID column, which changes when an object is sent again.
std::string WithoutPuoids(const std::string& listing) {
  return std::regex_replace(listing, std::regex(" *\\{[0-9A-F-]{36}\\}"), "");
}

TEST_F(MtphostTest, FirstRunRegistersTheComponentAndMakesTheDemoPhone) {
  Result r = Run({"devices"});
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_THAT(r.err, HasSubstr("registered the MTP transfer component"));
  EXPECT_THAT(r.err, HasSubstr("registered the host's item library"));
  EXPECT_THAT(r.err, HasSubstr("simulated phone \"demo\" was created"));
  EXPECT_THAT(r.out, HasSubstr("demo\n  UID      "));
  EXPECT_THAT(r.out, HasSubstr("-mtp\n  PnP id   \\\\?\\kpwpd#demo#"));
  EXPECT_THAT(r.out, HasSubstr("  storage  s10001  Phone  "));
  EXPECT_THAT(r.out, HasSubstr("free of 16.0 GiB"));

  // Registered and made once: the next run says nothing of either.
  r = Run({"devices"});
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.err, "");
}

TEST_F(MtphostTest, CommandsOnAFilledPhone) {
  MakeDemo();
  const std::string to = work_ + "/to";
  std::filesystem::create_directories(to);
  const std::string flac = work_ + "/song.flac";  // a type this phone does not take
  WriteBytes(flac, "fLaC");
  struct Case {
    std::vector<std::string> args;
    int code;
    std::vector<std::string> out;  // each in stdout
    std::string err;               // in stderr
    std::string notOut;            // not in stdout
  } const cases[] = {
      {{"list"}, 0, {"PATH", "Music/", "Pictures/", "Videos/", "Playlists/"}, "", "Opening.mp3"},
      {{"list", "-r"}, 0, {std::string(kAlbum) + "/Opening.mp3 ", "audio/mpeg", "Pictures/Sea.png", "Videos/Clip.mp4"}, "", ""},
      {{"list", kAlbum}, 0, {"Last Call.mp3", "Morning Road.mp3"}, "", "Pictures"},
      {{"list", "Pictures", "--xml"}, 0, {"<list><item ", "Sunset.png</property>"}, "", "Music"},
      {{"list", "--acquired"}, 0, {"Opening.mp3", "Sunset.png"}, "", ""},
      {{"list", "--changed"}, 0, {"Clip.mp4"}, "", ""},
      {{"list", "No/Such/Folder"}, 1, {}, "no folder on the phone at \"No/Such/Folder\"", ""},
      {{"list", "--storage", "Card"}, 2, {}, "has no storage \"Card\"", ""},
      {{"fetch", "Pictures/Sea.png", "--to", to}, 0, {"fetched  Pictures/Sea.png -> " + to + "/Sea.png", "fetched 1, failed 0"}, "", ""},
      {{"fetch", "/Pictures/Sea.png", "--to", to}, 0, {"-> " + to + "/Sea[1].png"}, "", ""},
      {{"fetch", "Pictures/Nope.png", "--to", to}, 1, {}, "nothing on the phone at \"Pictures/Nope.png\"", ""},
      {{"send", flac}, 1, {"failed        song.flac: Not accepted type. [59014]", "sent 0, failed 1"}, "", ""},
      {{"send", flac, "--storage", "Card"}, 2, {}, "has no storage \"Card\"", ""},
      {{"delete", "Pictures"}, 2, {}, "\"Pictures\" is a folder: --recursive", ""},
      {{"delete", "Pictures/Sea.png"}, 0, {"deleted      Pictures/Sea.png", "deleted 1, failed 0"}, "", ""},
      {{"list", "Pictures"}, 0, {"Sunset.png"}, "", "Sea.png"},
      {{"delete", "-r", "Videos"}, 0, {"deleted      Videos/Clip.mp4\n", "deleted      Videos\n", "deleted 2, failed 0"}, "", ""},
      {{"list"}, 0, {"Music/"}, "", "Videos"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(CommandLine(c.args));
    const Result r = Run(c.args);
    EXPECT_EQ(r.code, c.code) << r.out << r.err;
    for (const std::string& text : c.out) EXPECT_THAT(r.out, HasSubstr(text));
    if (!c.err.empty()) {
      EXPECT_THAT(r.err, HasSubstr(c.err));
    }
    if (!c.notOut.empty()) {
      EXPECT_THAT(r.out, Not(HasSubstr(c.notOut)));
    }
  }
  // The fetched file is the phone's picture, byte for byte, twice; nothing is left behind in
  // the component's temporary folder.
  const std::string sea = ReadBytes(to + "/Sea.png");
  EXPECT_EQ(sea.substr(0, 4), "\x89PNG");
  EXPECT_EQ(ReadBytes(to + "/Sea[1].png"), sea);
  std::error_code ec;
  EXPECT_TRUE(std::filesystem::is_empty(tmp_ + "/MTPTemp", ec)) << ec.message();
}

TEST_F(MtphostTest, BadArgumentsAreUsageErrors) {
  struct Case {
    std::vector<std::string> args;
    int code;
    std::string text;  // in stdout for 0, in stderr otherwise
  } const cases[] = {
      {{}, 2, "A subcommand is required"},
      {{"frobnicate"}, 2, "unknown command \"frobnicate\""},
      {{"list", "--changed", "--acquired"}, 2, "excludes"},
      {{"send"}, 2, "FILE is required"},
      {{"send", "/no/such/file.mp3"}, 2, "/no/such/file.mp3 does not exist"},
      {{"fetch", "Music"}, 2, "--to is required"},
      {{"fetch", "Music", "--to", "/no/such/dir"}, 2, "--to /no/such/dir is not a folder"},
      {{"delete"}, 2, "OBJECT is required"},
      {{"--help"}, 0, "devices"},
      {{"send", "--help"}, 0, "--playlist"},
      {{"fetch", "--help"}, 0, "never replaced"},
      {{"list", "--help"}, 0, "--recursive"},
      {{"delete", "--help"}, 0, "--recursive"},
      {{"watch", "--help"}, 0, "Ctrl-C"},
      {{"devices", "--help"}, 0, "free space"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(CommandLine(c.args));
    const Result r = Run(c.args);
    EXPECT_EQ(r.code, c.code) << r.out << r.err;
    EXPECT_THAT(c.code == 0 ? r.out : r.err, HasSubstr(c.text));
  }
  // Usage errors are found before anything is set up.
  EXPECT_FALSE(std::filesystem::exists(root_ + "/devices/demo"));
}

TEST_F(MtphostTest, MissingOrAmbiguousPhones) {
  for (const char* name : {"one", "two"}) ASSERT_EQ(kp::wpdsim::CreatePhone(kp::wpdsim::DefaultPhoneSpec(name)), S_OK);
  Result r = Run({"list"});
  EXPECT_EQ(r.code, 2);
  EXPECT_THAT(r.err, HasSubstr("several phones are connected; pick one with --device PNPID"));
  EXPECT_THAT(r.err, HasSubstr("\\\\?\\kpwpd#two#"));

  r = Run({"--device", "\\\\?\\kpwpd#nobody", "list"});
  EXPECT_EQ(r.code, 1);
  EXPECT_THAT(r.err, HasSubstr("no phone with the PnP id \\\\?\\kpwpd#nobody is connected"));

  // --device picks one; it may follow the command too.
  r = Run({"devices"});
  std::smatch m;
  ASSERT_TRUE(std::regex_search(r.out, m, std::regex("PnP id   (\\S+#two#\\S+)")));
  r = Run({"list", "--device", m[1].str()});
  EXPECT_EQ(r.code, 0) << r.err;

  // Phones there but none plugged in: no default phone is made, and nothing is connected.
  for (const char* name : {"one", "two"}) ASSERT_EQ(kp::wpdsim::SetPlugged(name, false), S_OK);
  r = Run({"list"});
  EXPECT_EQ(r.code, 1);
  EXPECT_THAT(r.err, HasSubstr("mtphost: no phone is connected"));
  EXPECT_FALSE(std::filesystem::exists(root_ + "/devices/demo"));
}

// The tour: the album fetched, deleted on the phone, sent back from the PC files with their
// tags; it lands where it was.
TEST_F(MtphostTest, TourRoundTrip) {
  MakeDemo();
  const Result before = Run({"list", "-r"});
  ASSERT_EQ(before.code, 0) << before.err;
  std::vector<std::string> phoneBytes;
  {
    auto phone = OpenPhone();
    for (const char* track : kTracks) phoneBytes.push_back(Data(*phone, Find(*phone, std::string(kAlbum) + "/" + track)));
  }

  const std::string to = work_ + "/album";
  std::filesystem::create_directories(to);
  Result r = Run({"fetch", kAlbum, "--to", to});
  ASSERT_EQ(r.code, 0) << r.out << r.err;
  EXPECT_THAT(r.out, HasSubstr("fetched 3, failed 0"));
  for (size_t i = 0; i < 3; ++i) EXPECT_EQ(ReadBytes(to + "/" + kTracks[i]), phoneBytes[i]) << kTracks[i];

  std::vector<std::string> del{"delete"};
  for (const char* track : kTracks) del.push_back(std::string(kAlbum) + "/" + track);
  r = Run(del);
  ASSERT_EQ(r.code, 0) << r.out << r.err;
  EXPECT_THAT(Run({"list", kAlbum}).out, Not(HasSubstr(".mp3")));

  r = Run({"send", to});
  ASSERT_EQ(r.code, 0) << r.out << r.err;
  EXPECT_THAT(r.out, HasSubstr("sent          " + std::string(kAlbum) + "/Opening.mp3"));
  EXPECT_THAT(r.out, HasSubstr("sent 3, failed 0"));

  const Result after = Run({"list", "-r"});
  ASSERT_EQ(after.code, 0) << after.err;
  // The same tree (the order within a folder follows creation, so compare sorted lines).
  auto lines = [](const std::string& text) {
    std::vector<std::string> out;
    std::stringstream s(WithoutPuoids(text));
    for (std::string l; std::getline(s, l);) out.push_back(l);
    std::sort(out.begin(), out.end());
    return out;
  };
  EXPECT_EQ(lines(after.out), lines(before.out));
  auto phone = OpenPhone();
  for (size_t i = 0; i < 3; ++i)
    EXPECT_EQ(Data(*phone, Find(*phone, std::string(kAlbum) + "/" + kTracks[i])), phoneBytes[i]) << kTracks[i];
}

TEST_F(MtphostTest, SendReadsTheTagsOfTheFile) {
  MakeDemo();
  const std::string path = work_ + "/blue.mp3";
  WriteBytes(path, SilentMp3(200));
  {
    TagLib::MPEG::File file(path.c_str());
    ASSERT_TRUE(file.isValid());
    TagLib::ID3v2::Tag* tag = file.ID3v2Tag(true);
    tag->setTitle(TagLib::String("Blue Hour", TagLib::String::UTF8));
    tag->setArtist(TagLib::String("Ana Ortíz", TagLib::String::UTF8));
    tag->setAlbum(TagLib::String("Late Set", TagLib::String::UTF8));
    tag->setGenre("Jazz");
    tag->setYear(1999);
    tag->setTrack(7);
    ASSERT_TRUE(file.save());
  }
  const Result r = Run({"send", path, "--playlist", "Evening"});
  ASSERT_EQ(r.code, 0) << r.out << r.err;
  EXPECT_THAT(r.out, HasSubstr("sent          Music/Ana Ortíz/Late Set/blue.mp3"));

  auto phone = OpenPhone();
  const std::u16string id = Find(*phone, "Music/Ana Ortíz/Late Set/blue.mp3");
  ASSERT_FALSE(id.empty());
  EXPECT_EQ(Text(*phone, id, WPD_OBJECT_NAME), u"Blue Hour");
  EXPECT_EQ(Text(*phone, id, WPD_MEDIA_ARTIST), u"Ana Ortíz");
  EXPECT_EQ(Text(*phone, id, WPD_MUSIC_ALBUM), u"Late Set");
  EXPECT_EQ(Text(*phone, id, WPD_MEDIA_GENRE), u"Jazz");
  auto track = Property(*phone, id, WPD_MUSIC_TRACK);
  ASSERT_TRUE(track);
  EXPECT_EQ(track->AsUnsigned(), 7u);
  auto released = Property(*phone, id, WPD_MEDIA_RELEASE_DATE);
  ASSERT_TRUE(released);
  EXPECT_NEAR(released->AsDouble(), 36161.0, 1e-6);  // 1 January 1999
  auto duration = Property(*phone, id, WPD_MEDIA_DURATION);
  ASSERT_TRUE(duration);
  EXPECT_NEAR(static_cast<double>(duration->AsUnsigned()), 200 * 26.1, 200.0);  // milliseconds
  EXPECT_EQ(Data(*phone, id), ReadBytes(path));

  // The playlist names the track.
  const std::u16string list = Find(*phone, "Playlists/Evening.pla");
  ASSERT_FALSE(list.empty());
  std::vector<std::u16string> refs;
  ASSERT_EQ(phone->GetReferences(list, refs), S_OK);
  EXPECT_EQ(refs, std::vector<std::u16string>{id});
}

TEST_F(MtphostTest, CtrlCDuringALongSendLeavesNoObjectHalfSent) {
  MakeDemo();
  const std::string folder = work_ + "/long";
  std::filesystem::create_directories(folder);
  constexpr int kFiles = 48;
  const std::string block(4 << 20, 'x');
  for (int i = 0; i < kFiles; ++i) {
    char name[32];
    std::snprintf(name, sizeof name, "/part%02d.bin", i);
    WriteBytes(folder + name, std::string(1, static_cast<char>('A' + i % 26)) + block);
  }
  // Files the tags say nothing of go to the storage's root, as documents do.
  Process send({"send", folder});
  ASSERT_TRUE(send.WaitForOutput("sent          part")) << "no item was sent";
  send.Signal(SIGINT);
  const Result r = send.Finish();
  EXPECT_EQ(r.code, 1) << r.out << r.err;
  EXPECT_THAT(r.out, HasSubstr("aborting"));
  EXPECT_THAT(r.out, HasSubstr("; aborted\n"));

  std::error_code ec;
  EXPECT_TRUE(std::filesystem::is_empty(root_ + "/devices/demo/staging", ec) || ec);
  auto phone = OpenPhone();
  int complete = 0;
  for (int i = 0; i < kFiles; ++i) {
    char name[32];
    std::snprintf(name, sizeof name, "part%02d.bin", i);
    const std::u16string id = Find(*phone, name);
    if (id.empty()) continue;
    EXPECT_EQ(Data(*phone, id), ReadBytes(folder + "/" + name)) << name;
    ++complete;
  }
  EXPECT_GE(complete, 1);
  EXPECT_LT(complete, kFiles);
}

TEST_F(MtphostTest, WatchPrintsPhonesComingAndGoing) {
  MakeDemo();
  Process watch({"watch"});
  ASSERT_TRUE(watch.WaitForOutput("watching for phones"));
  ASSERT_EQ(kp::wpdsim::SetPlugged("demo", false), S_OK);
  ASSERT_TRUE(watch.WaitForOutput("removed  \\\\?\\kpwpd#demo#"));
  ASSERT_EQ(kp::wpdsim::SetPlugged("demo", true), S_OK);
  ASSERT_TRUE(watch.WaitForOutput("arrived  \\\\?\\kpwpd#demo#"));
  watch.Signal(SIGINT);
  const Result r = watch.Finish();
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_THAT(r.out, HasSubstr("present  \\\\?\\kpwpd#demo#"));
}

}  // namespace
}  // namespace mtphosttest
