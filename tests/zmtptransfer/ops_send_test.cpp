#include "opsfixture.h"

#include <kutilitylib/ktime.h>
#include <kutilitylib/kvariant.h>

#include <chrono>
#include <functional>

#include <platform/wpd/wpdconstants.h>

namespace ztest {
namespace {

using OpsSendTest = OpsTest;

constexpr Status kSent{1, 5, 1};
constexpr Status kOnDevice{1, 5, 4};
constexpr Status kFailed{1, 5, 2};
constexpr Status kCompleted{1, 1, 0};

struct FolderCase {
  const char* name;
  const char16_t* type;
  std::vector<Prop> props;
  const char16_t* expected;
};

// Each file lands in the folder its content type and metadata name.
TEST_F(OpsSendTest, FilesGoToTheFoldersOfTheirContent) {
  const std::u16string long100(100, u'x');
  const std::vector<FolderCase> cases = {
      {"song.mp3", u"audio/mpeg", {Meta(u"Artist", CComVariant(u"Band")), Meta(u"Album", CComVariant(u"First"))},
       u"Internal/Music/Band/First/song.mp3"},
      {"bare.mp3", u"audio/mpeg", {}, u"Internal/Music/Unknown Artist/Unknown Album/bare.mp3"},
      {"odd.mp3", u"audio/mpeg", {Meta(u"Artist", CComVariant(u"AC/DC")), Meta(u"Album", CComVariant(u"Live: 1991"))},
       u"Internal/Music/AC_DC/Live_ 1991/odd.mp3"},
      {"dots.mp3", u"audio/mpeg", {Meta(u"Artist", CComVariant(u"..")), Meta(u"Album", CComVariant(u" "))},
       u"Internal/Music/Unknown Artist/Unknown Album/dots.mp3"},
      {"clip.mp4", u"video/mp4", {}, u"Internal/Videos/clip.mp4"},
      {"photo.jpg", u"image/jpeg", {}, u"Internal/Images/photo.jpg"},
      {"own.mp3", u"audio/mpeg", {ItemNs(u"StoragePath", CComVariant(u"My.Stuff/deep"))},
       u"Internal/My_Stuff/deep/own.mp3"},
      {"card.mp3", u"audio/mpeg", {Mtp(u"StorageName", CComVariant(u"card"))},
       u"Card/Music/Unknown Artist/Unknown Album/card.mp3"},
  };
  std::set<std::u16string> expected;
  for (const FolderCase& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string bytes = Pattern(1000 + expected.size());
    CComPtr<IZItem> item = Song(PcFile(c.name, bytes), nullptr, nullptr, nullptr, c.type);
    for (const Prop& p : c.props) CZItemAccess::SetValue(item, p.name.c_str(), p.ns.c_str(), p.value);
    ASSERT_EQ(Send(List({item})), S_OK);
    const std::u16string id = IdOf(c.expected);
    ASSERT_FALSE(id.empty()) << kp::Utf16ToUtf8Lossy(c.expected);
    EXPECT_EQ(Data(id), bytes);
    // The item learns where its object is and which it is.
    EXPECT_EQ(Text(item, u"PUOID", kp::zhost::kNsTransferMtp), Puoid(id));
    EXPECT_EQ(Text(item, u"StorageID", kp::zhost::kNsTransferConfig), c.expected[0] == u'C' ? card_ : storage_);
    expected.insert(c.expected);
  }
  // Nothing else was made but the folders on the way.
  EXPECT_EQ(Files(), expected);
  EXPECT_EQ(Statuses().size(), 2 * cases.size());
}

TEST_F(OpsSendTest, ConfiguredFoldersAndCutsOfLongNames) {
  SetConfig(config_, u"DefaultMainMusicFolder", CComVariant(u"Tunes"), ZNS_TRANSFER_MTP);
  SetConfig(config_, u"DefaultMainVideoFolder", CComVariant(u"Films"), ZNS_TRANSFER_MTP);
  Stop();
  ASSERT_NO_FATAL_FAILURE(Start());
  // An artist of 100 characters is cut to 74; the path to 160 characters.
  const std::u16string artist(100, u'a');
  // The cut at 74 would split the pair of the last character: it goes whole.
  const std::u16string album = std::u16string(73, u'b') + u"\U0001F3B5" + u"tail";
  CComPtr<IZItem> song = Song(PcFile("s.mp3", "x"), nullptr, artist.c_str(), album.c_str());
  CComPtr<IZItem> clip = Song(PcFile("c.mp4", "y"), nullptr, nullptr, nullptr, u"video/mp4");
  ASSERT_EQ(Send(List({song, clip})), S_OK);
  const std::u16string path = Text(song, u"StoragePath", kp::zhost::kNsTransferItem);
  EXPECT_EQ(path, u"Tunes/" + std::u16string(74, u'a') + u"/" + std::u16string(73, u'b'));
  EXPECT_FALSE(IdOf(u"Internal/" + path + u"/s.mp3").empty());
  EXPECT_FALSE(IdOf(u"Internal/Films/c.mp4").empty());

  // A file name over 90 characters keeps its extension; the object name keeps the whole stem.
  const std::string stem(116, 'n');
  CComPtr<IZItem> longName = Song(PcFile(stem + ".mp3", "z"), nullptr, u"L", u"L");
  ASSERT_EQ(Send(List({longName})), S_OK);
  const std::u16string id = IdOf(u"Internal/Tunes/L/L/" + kp::Utf8ToUtf16Lossy(stem.substr(0, 86)) + u".mp3");
  ASSERT_FALSE(id.empty());
  EXPECT_EQ(Str(id, WPD_OBJECT_NAME), kp::Utf8ToUtf16Lossy(stem));
}

TEST_F(OpsSendTest, MetadataReachesTheObject) {
  CComPtr<IZItem> song = Song(PcFile("m.mp3", Pattern(3000)), u"Title A", u"Band", u"Disc");
  CZItemAccess::SetValue(song, u"Genre", kp::zhost::kNsMetadata, CComVariant(u"Jazz"));
  CZItemAccess::SetValue(song, u"Track", kp::zhost::kNsMetadata, CComVariant(7));
  CZItemAccess::SetValue(song, u"Duration", kp::zhost::kNsMetadata, CComVariant(215.5));
  CZItemAccess::SetValue(song, u"Year", kp::zhost::kNsBrisalto, CComVariant(u"1999 remaster"));
  CZItemAccess::SetValue(song, u"Protected", kp::zhost::kNsMetadata, CComVariant(true));
  // A configuration value is no metadata of a file: it must not rename the object.
  CZItemAccess::SetValue(song, u"StorageName", kp::zhost::kNsTransferConfig, CComVariant(u"Internal"));
  ASSERT_EQ(Send(List({song})), S_OK);
  const std::u16string id = IdOf(u"Internal/Music/Band/Disc/m.mp3");
  ASSERT_FALSE(id.empty());
  EXPECT_EQ(Str(id, WPD_OBJECT_NAME), u"Title A");
  EXPECT_EQ(Str(id, WPD_MEDIA_ARTIST), u"Band");
  EXPECT_EQ(Str(id, WPD_MUSIC_ALBUM), u"Disc");
  EXPECT_EQ(Str(id, WPD_MEDIA_GENRE), u"Jazz");
  CComPtr<IPortableDeviceValues> v;
  ASSERT_EQ(props_->GetValues(id.c_str(), nullptr, &v), S_OK);
  ULONGLONG duration = 0;
  EXPECT_EQ(v->GetUnsignedLargeIntegerValue(WPD_MEDIA_DURATION, &duration), S_OK);
  EXPECT_EQ(duration, 215500u);
  PROPVARIANT date;
  PropVariantInit(&date);
  ASSERT_EQ(v->GetValue(WPD_MEDIA_RELEASE_DATE, &date), S_OK);
  EXPECT_EQ(date.vt, VT_DATE);
  EXPECT_DOUBLE_EQ(date.date, CKTime::ToDATE(1999, 1, 1, 0, 0, 0, 0));
  PropVariantClear(&date);
  BOOL drm = FALSE;
  EXPECT_EQ(v->GetBoolValue(WPD_OBJECT_IS_DRM_PROTECTED, &drm), S_OK);
  EXPECT_TRUE(drm);
}

TEST_F(OpsSendTest, YearsOutsideTheCalendarSetNoDate) {
  for (const char16_t* year : {u"0", u"abc", u"99999999999999999999", u"10000"}) {
    SCOPED_TRACE(kp::Utf16ToUtf8Lossy(year));
    CComPtr<IZItem> song = Song(PcFile("y.mp3", "y"), nullptr, year, nullptr);
    CZItemAccess::SetValue(song, u"Year", kp::zhost::kNsBrisalto, CComVariant(year));
    ASSERT_EQ(Send(List({song})), S_OK);
    const std::u16string id = IdOf(u"Internal/Music/" + std::u16string(year) + u"/Unknown Album/y.mp3");
    ASSERT_FALSE(id.empty());
    CComPtr<IPortableDeviceValues> v;
    ASSERT_EQ(props_->GetValues(id.c_str(), nullptr, &v), S_OK);
    PROPVARIANT date;
    PropVariantInit(&date);
    EXPECT_NE(v->GetValue(WPD_MEDIA_RELEASE_DATE, &date) == S_OK && date.vt == VT_DATE, true);
    PropVariantClear(&date);
  }
}

// The rules for an object of the same file name in the target folder, without overwrite.
TEST_F(OpsSendTest, DuplicatesWithoutOverwrite) {
  const std::string path = PcFile("song.mp3", Pattern(2000));
  ASSERT_EQ(Send(List({Song(path, u"Song", u"Band", u"Disc")})), S_OK);
  const std::u16string first = IdOf(u"Internal/Music/Band/Disc/song.mp3");
  ASSERT_FALSE(first.empty());

  // The same song again: already there, nothing is sent, the item learns the object.
  CComPtr<IZItem> again = Song(path, u"Song", u"Band", u"Disc");
  ASSERT_EQ(Send(List({again})), S_OK);
  EXPECT_EQ(Statuses().back(), kCompleted);
  EXPECT_EQ(Statuses()[Statuses().size() - 2], kOnDevice);
  EXPECT_EQ(Text(again, u"PUOID", kp::zhost::kNsTransferMtp), Puoid(first));

  // Another title under the same file name: a copy beside it, numbered on the phone, so a
  // third song gets the next number although the PC folder has no numbered file.
  ASSERT_EQ(Send(List({Song(path, u"Other", u"Band", u"Disc")})), S_OK);
  ASSERT_EQ(Send(List({Song(path, u"Third", u"Band", u"Disc")})), S_OK);
  EXPECT_EQ(Files(), (std::set<std::u16string>{u"Internal/Music/Band/Disc/song.mp3",
                                               u"Internal/Music/Band/Disc/song[1].mp3",
                                               u"Internal/Music/Band/Disc/song[2].mp3"}));
  EXPECT_EQ(Data(IdOf(u"Internal/Music/Band/Disc/song[2].mp3")), Pattern(2000));
  // Not audio: never the same object, always a copy.
  const std::string clip = PcFile("clip.mp4", "v1");
  ASSERT_EQ(Send(List({Song(clip, u"Clip", nullptr, nullptr, u"video/mp4")})), S_OK);
  ASSERT_EQ(Send(List({Song(clip, u"Clip", nullptr, nullptr, u"video/mp4")})), S_OK);
  EXPECT_FALSE(IdOf(u"Internal/Videos/clip[1].mp4").empty());
}

TEST_F(OpsSendTest, OverwriteByDate) {
  const std::string path = PcFile("song.mp3", "old data");
  ASSERT_EQ(Send(List({Song(path, u"Song", u"Band", u"Disc")})), S_OK);
  const std::u16string first = IdOf(u"Internal/Music/Band/Disc/song.mp3");

  // A PC file older than the phone's copy is unchanged.
  PcFile("song.mp3", "new data");
  std::filesystem::last_write_time(path, std::filesystem::file_time_type::clock::now() - std::chrono::hours(24));
  ASSERT_EQ(Send(List({Song(path, u"Song", u"Band", u"Disc")}), 0x4), S_OK);
  EXPECT_EQ(Statuses()[Statuses().size() - 2], kOnDevice);
  EXPECT_EQ(IdOf(u"Internal/Music/Band/Disc/song.mp3"), first);
  EXPECT_EQ(Data(first), "old data");

  // A newer one replaces it.
  std::filesystem::last_write_time(path, std::filesystem::file_time_type::clock::now() + std::chrono::hours(24));
  ASSERT_EQ(Send(List({Song(path, u"Song", u"Band", u"Disc")}), 0x4), S_OK);
  const std::u16string second = IdOf(u"Internal/Music/Band/Disc/song.mp3");
  EXPECT_NE(second, first);
  EXPECT_FALSE(Exists(first));
  EXPECT_EQ(Data(second), "new data");
  EXPECT_EQ(Files().size(), 1u);
}

// A PC file that cannot be read fails its item (59015) and never costs the phone its copy.
TEST_F(OpsSendTest, UnreadablePcFileKeepsThePhonesCopy) {
  const std::string path = PcFile("song.mp3", "phone copy");
  ASSERT_EQ(Send(List({Song(path, u"Song", u"Band", u"Disc")})), S_OK);
  const std::u16string id = IdOf(u"Internal/Music/Band/Disc/song.mp3");
  std::filesystem::remove(path);
  std::filesystem::create_directories(pc_ + "/dir.mp3");
  int round = 0;
  for (const std::string& bad : {path, pc_ + "/dir.mp3"}) {
    SCOPED_TRACE(bad);
    const std::string next = PcFile("next" + std::to_string(++round) + ".mp3", "next");
    CComPtr<IZItem> item = Song(bad, u"Song", u"Band", u"Disc");
    SetFileName(item, "song.mp3");
    const size_t before = Statuses().size();
    const size_t sent = StatusItems(5).size();
    ASSERT_EQ(Send(List({item, Song(next, u"Next", u"Band", u"Disc")}), 0x4), S_OK);
    const std::vector<Status> statuses = Statuses();
    EXPECT_EQ(std::vector<Status>(statuses.begin() + before, statuses.end()),
              (std::vector<Status>{kFailed, kSent, kCompleted}));
    EXPECT_EQ(StatusError(5, sent), 59015);
    EXPECT_EQ(Data(id), "phone copy");
  }
  EXPECT_EQ(Files(), (std::set<std::u16string>{u"Internal/Music/Band/Disc/song.mp3",
                                               u"Internal/Music/Band/Disc/next1.mp3",
                                               u"Internal/Music/Band/Disc/next2.mp3"}));
}

TEST_F(OpsSendTest, MetadataOnlyUpdate) {
  CComPtr<IZItem> song = Song(PcFile("song.mp3", "x"), u"Song", u"Band", u"Disc");
  ASSERT_EQ(Send(List({song})), S_OK);
  const std::u16string id = IdOf(u"Internal/Music/Band/Disc/song.mp3");
  // The object the PUOID names gets the new values in place; an unknown PUOID is a failure
  // without an error document.
  CComPtr<IZItem> update = Item({Meta(u"ItemType", CComVariant(u"audio/mpeg")), Meta(u"Genre", CComVariant(u"Pop")),
                                 Mtp(u"PUOID", CComVariant(Puoid(id).c_str()))});
  CComPtr<IZItem> unknown = Item({Meta(u"ItemType", CComVariant(u"audio/mpeg")), Meta(u"Genre", CComVariant(u"Pop")),
                                  Mtp(u"PUOID", CComVariant(u"{00000000-0000-0000-0000-000000000001}"))});
  ASSERT_EQ(Send(List({update, unknown})), S_OK);
  EXPECT_EQ(Str(id, WPD_MEDIA_GENRE), u"Pop");
  const std::vector<Status> statuses = Statuses();
  EXPECT_EQ(std::vector<Status>(statuses.end() - 3, statuses.end()), (std::vector<Status>{kSent, kFailed, kCompleted}));
  EXPECT_EQ(StatusError(5, 2), 0);
  EXPECT_EQ(Files().size(), 1u);
}

// The first pass: tracks of lists, held-back playlists, links, types the phone refuses.
TEST_F(OpsSendTest, ItemLoop) {
  CComPtr<IZItem> a = Song(PcFile("a.mp3", Pattern(100)), u"A", u"B", u"C");
  CComPtr<IZItem> missing = Song(pc_ + "/missing.mp3", u"M", u"B", u"C");
  CComPtr<IZItem> c = Song(PcFile("c.mp3", Pattern(300)), u"C", u"B", u"C");
  // A link among the tracks is passed over; the list stays in the host's list.
  CComPtr<IZItem> linkTrack = Song(PcFile("lt.mp3", ""), u"LT", u"B", u"C");
  CZItemAccess::SetValue(linkTrack, u"ToGUID", kp::zhost::kNsMetadata, CComVariant(u"{2}"));
  CComPtr<IZItem> list = Item({Mtp(u"ListItems", CComVariant(CComQIPtr<IDispatch>(List({a, missing, c, linkTrack})).p)),
                               Meta(u"ItemType", CComVariant(u"<Abstract Audio Video Playlist>")),
                               Meta(u"Title", CComVariant(u"Mix"))});
  CComPtr<IZItem> link = Song(PcFile("l.mp3", "l"), u"L", u"B", u"C");
  CZItemAccess::SetValue(link, u"FromGUID", kp::zhost::kNsMetadata, CComVariant(u"{1}"));
  CComPtr<IZItem> clip = Song(PcFile("v.avi", "v"), u"V", nullptr, nullptr, u"video/x-msvideo");
  CComPtr<IZEnum> items = List({list, link, clip});
  // The host accepts no video.
  CComPtr<IZItem> config;
  ASSERT_EQ(As<IZTransferInfo>(object_)->get_Configuration(&config), S_OK);
  CComVariant types;
  CKVariant::StringVectorToVariant(&types, {CStringW(u"audio/*")});
  CZItemAccess::SetValue(config, u"AcceptedTypes", kp::zhost::kNsTransferConfig, types);

  ASSERT_EQ(Send(items), S_OK);
  // The link left the host's list; the second track failed alone; the video was refused.
  EXPECT_EQ(CZItemAccess::GetCount(items), 2);
  // (The playlist pass's title lookup reports what it enumerates, as Enum does.)
  std::vector<Status> sends;
  for (const Status& st : Statuses())
    if (std::get<0>(st) != 2) sends.push_back(st);
  EXPECT_EQ(sends, (std::vector<Status>{kSent, kFailed, kSent, kFailed, kSent, kCompleted}));
  EXPECT_EQ(StatusError(5, 1), 59015);
  EXPECT_EQ(StatusError(5, 3), 59014);
  EXPECT_EQ(StatusItems(5)[4], list);
  const std::u16string playlist = IdOf(u"Internal/Playlists/Mix.pla");
  ASSERT_FALSE(playlist.empty());
  EXPECT_EQ(References(playlist), (std::vector<std::u16string>{IdOf(u"Internal/Music/B/C/a.mp3"),
                                                               IdOf(u"Internal/Music/B/C/c.mp3")}));
  EXPECT_EQ(Files(), (std::set<std::u16string>{u"Internal/Music/B/C/a.mp3", u"Internal/Music/B/C/c.mp3",
                                               u"Internal/Playlists/Mix.pla"}));
  // The progress counts of the last event: every PC file counts (the link too), a failed
  // item as a whole.
  const auto events = sink_->Events();
  CComPtr<IZItem> last;
  for (const auto& e : events)
    if (EventValue(e, u"EventType").lVal == 2) last = e;
  ASSERT_TRUE(last);
  EXPECT_EQ(EventValue(last, u"Total").llVal, 100 + 300 + 1 + 1);
  EXPECT_EQ(EventValue(last, u"Done").llVal, 100 + 300 + 1);
}

TEST_F(OpsSendTest, ItemsThatAreNoListFailBeforeTheClaim) {
  CComPtr<IZItem> item = Song(PcFile("a.mp3", "a"), nullptr, nullptr, nullptr);
  EXPECT_EQ(ops_->Send(item, CComVariant(0)), E_ERRORXML);
  EXPECT_EQ(ComErrorCode(E_ERRORXML), 1010);
  ASSERT_EQ(Send(List({})), S_OK);
  EXPECT_EQ(Statuses(), (std::vector<Status>{kCompleted}));
}

struct DataPathCase {
  const char* name;
  std::function<void(kp::wpdsim::Faults&)> fault;
  HRESULT hr;
  LONG code;  // of the call, 0 for success
  std::vector<Status> statuses;
  LONG itemCode;  // in the first failure status
  bool sent;      // the files reach the phone
};

// Faults on the data path: whatever fails, no object is left half made, and what is sent
// is whole.
TEST_F(OpsSendTest, DataPathFaultsLeaveNothingHalfDone) {
  const std::vector<DataPathCase> cases = {
      {"short writes", [](kp::wpdsim::Faults& f) { f.SetShortWrites(1000); }, S_OK, 0,
       {kSent, kSent, kCompleted}, 0, true},
      {"no optimal size", [](kp::wpdsim::Faults& f) { f.SetOptimalTransferSize(0); }, S_OK, 0,
       {kSent, kSent, kCompleted}, 0, true},
      {"disk full at write", [](kp::wpdsim::Faults& f) { f.SetDiskFull(kp::wpdsim::DiskFullAt::Write); }, E_ERRORXML,
       59018, {kFailed}, 59018, false},
      {"disk full at create", [](kp::wpdsim::Faults& f) { f.SetDiskFull(kp::wpdsim::DiskFullAt::Create); }, S_OK, 0,
       {kFailed, kFailed, kCompleted}, 59016, false},
      {"disk full at commit", [](kp::wpdsim::Faults& f) { f.SetDiskFull(kp::wpdsim::DiskFullAt::Commit); }, S_OK, 0,
       {kFailed, kFailed, kCompleted}, 59006, false},
      {"disconnected at the third chunk", [](kp::wpdsim::Faults& f) { f.DisconnectAt("Write", 3, false); },
       E_ERRORXML, 59019, {kFailed}, 59019, false},
      {"removed at the second chunk", [](kp::wpdsim::Faults& f) { f.DisconnectAt("Write", 2, true); }, E_ERRORXML,
       0, {}, 0, false},
  };
  const std::string one = PcFile("one.mp3", Pattern(5 * 4096 + 17));
  const std::string two = PcFile("two.mp3", Pattern(3 * 4096, 'k'));
  for (const DataPathCase& c : cases) {
    SCOPED_TRACE(c.name);
    kp::wpdsim::Faults::ResetAll();
    F().SetOptimalTransferSize(4096);
    Stop();
    CloseThroughWPD();
    OpenThroughWPD();
    ASSERT_NO_FATAL_FAILURE(Start());
    c.fault(F());
    const HRESULT hr = Send(List({Song(one, u"One", u"B", u"A"), Song(two, u"Two", u"B", u"A")}));
    EXPECT_EQ(hr, c.hr);
    if (c.code) {
      EXPECT_EQ(code_, c.code);
    }
    if (!c.statuses.empty()) {
      EXPECT_EQ(Statuses(), c.statuses);
    }
    if (c.itemCode) {
      EXPECT_EQ(StatusError(5), c.itemCode);
    }
    kp::wpdsim::Faults::ResetAll();
    CloseThroughWPD();
    OpenThroughWPD();
    if (c.sent) {
      EXPECT_EQ(Data(IdOf(u"Internal/Music/B/A/one.mp3")), Pattern(5 * 4096 + 17));
      EXPECT_EQ(Data(IdOf(u"Internal/Music/B/A/two.mp3")), Pattern(3 * 4096, 'k'));
    } else {
      EXPECT_EQ(Files(), std::set<std::u16string>{});
    }
    // The next round starts from an empty phone.
    for (const std::u16string& path : Files()) RemoveObject(IdOf(path));
  }
}

}  // namespace
}  // namespace ztest
