#include "opsfixture.h"

#include <kutilitylib/kvariant.h>

#include <platform/wpd/wpdconstants.h>

#include <functional>

namespace ztest {
namespace {

class OpsFetchTest : public OpsTest {
 protected:
  // A phone file with an original file name, type, format and optional artist; its id.
  std::u16string PhoneFile(const std::u16string& parent, const std::u16string& fileName, const std::string& bytes,
                           const GUID& type, const GUID& format, const std::u16string& artist = u"") {
    auto extra = NewValues();
    extra->SetStringValue(WPD_OBJECT_ORIGINAL_FILE_NAME, fileName.c_str());
    extra->SetGuidValue(WPD_OBJECT_CONTENT_TYPE, type);
    if (format != GUID_NULL) extra->SetGuidValue(WPD_OBJECT_FORMAT, format);
    if (!artist.empty()) extra->SetStringValue(WPD_MEDIA_ARTIST, artist.c_str());
    return File(parent, fileName, bytes, extra);
  }
  CComPtr<IZItem> Requested(const std::u16string& puoid) { return Item({Mtp(u"PUOID", CComVariant(puoid.c_str()))}); }
};
using OpsDeleteTest = OpsFetchTest;

constexpr Status kFetched{3, 6, 1};
constexpr Status kFetchFailed{3, 6, 2};
constexpr Status kFetchCompleted{3, 1, 0};

TEST_F(OpsFetchTest, EachContentTypeWithItsMetadataAndArt) {
  const std::u16string music = Folder(storage_, u"Music");
  const std::u16string song = PhoneFile(music, u"song.mp3", Pattern(9000), WPD_CONTENT_TYPE_AUDIO,
                                        WPD_OBJECT_FORMAT_MP3, u"Band");
  const std::u16string clip =
      PhoneFile(storage_, u"clip.mp4", Pattern(5000, 'c'), WPD_CONTENT_TYPE_VIDEO, WPD_OBJECT_FORMAT_MP4);
  const std::u16string photo =
      PhoneFile(storage_, u"photo.jpg", Pattern(700, 'p'), WPD_CONTENT_TYPE_IMAGE, WPD_OBJECT_FORMAT_EXIF);
  const std::vector<uint8_t> art{1, 2, 3, 4, 5};
  AsThePhone([&](kp::wpdsim::Phone& phone) { ASSERT_EQ(phone.SetResource(song, WPD_RESOURCE_ALBUM_ART, art), S_OK); });
  ASSERT_NO_FATAL_FAILURE(Stop());
  ASSERT_NO_FATAL_FAILURE(Start());

  CComPtr<IZEnum> result;
  ASSERT_EQ(Fetch(List({Requested(Puoid(song)), Requested(Puoid(clip)), Requested(Puoid(photo))}),
                  0, result),
            S_OK);
  EXPECT_EQ(Statuses(), (std::vector<Status>{kFetched, kFetched, kFetched, kFetchCompleted}));
  ASSERT_EQ(CZItemAccess::GetCount(result), 3);
  const struct {
    const char* file;
    std::string bytes;
    const char16_t* type;
  } expected[] = {{"song.mp3", Pattern(9000), u"audio/mpeg"},
                  {"clip.mp4", Pattern(5000, 'c'), u"video/mp4"},
                  {"photo.jpg", Pattern(700, 'p'), u"image/jpeg"}};
  for (LONG i = 0; i < 3; ++i) {
    CComPtr<IZItem> item = CZItemAccess::GetItem(result, i);
    const std::string path = LinuxPath(Text(item, u"URI"));
    EXPECT_EQ(path, FetchDir() + "/" + expected[i].file);
    EXPECT_EQ(ReadFile(path), expected[i].bytes);
    EXPECT_EQ(Text(item, u"ItemType"), expected[i].type);
    EXPECT_EQ(CZItemAccess::GetValue(item, u"FileMissing", kp::zhost::kNsDatastore), CComVariant(false));
  }
  CComPtr<IZItem> first = CZItemAccess::GetItem(result, 0);
  EXPECT_EQ(Text(first, u"Artist"), u"Band");
  const CComVariant bytes = CZItemAccess::GetValue(first, u"AlbumArt", kp::zhost::kNsTransferMtp);
  ASSERT_EQ(bytes.vt, VT_ARRAY | VT_UI1);
  EXPECT_EQ(bytes.parray->rgsabound[0].cElements, art.size());
  EXPECT_FALSE(CZItemAccess::HasValue(CZItemAccess::GetItem(result, 1), u"AlbumArt", kp::zhost::kNsTransferMtp));
  EXPECT_EQ(TempFiles().size(), 3u);
}

TEST_F(OpsFetchTest, MetadataOnlyWritesNoFile) {
  const std::u16string song = PhoneFile(storage_, u"a.mp3", "abc", WPD_CONTENT_TYPE_AUDIO, WPD_OBJECT_FORMAT_MP3);
  CComPtr<IZEnum> result;
  ASSERT_EQ(Fetch(List({Requested(Puoid(song)), Requested(Puoid(song))}), 0x1, result), S_OK);
  ASSERT_EQ(CZItemAccess::GetCount(result), 2);
  EXPECT_FALSE(CZItemAccess::HasValue(CZItemAccess::GetItem(result, 0), u"URI", kp::zhost::kNsMetadata));
  EXPECT_TRUE(TempFiles().empty());
  // Items are counted: Total 2 and one progress event per item.
  const auto progress = Progress();
  ASSERT_EQ(progress.size(), 3u);
  EXPECT_EQ(EventValue(progress[0], u"Total").llVal, 2);
  EXPECT_EQ(EventValue(progress[1], u"Done").llVal, 1);
  EXPECT_EQ(EventValue(progress[2], u"Done").llVal, 2);
}

// File names come from the phone: cleaned, never outside the fetch folder, never replacing
// a PC file; taken names get "[k]".
TEST_F(OpsFetchTest, FileNamesFromThePhoneStayInTheFetchFolder) {
  std::filesystem::create_directories(FetchDir());
  std::ofstream(FetchDir() + "/keep.mp3") << "the PC's own";
  const std::u16string long300 = std::u16string(296, u'l') + u".mp3";
  const std::u16string names[] = {u"..\\..\\x.mp3", u"../../y.mp3", u"CON", u"a\x01" u"b\x1f.mp3", long300,
                                  u"keep.mp3",      u"keep.mp3",    u"..", u"x://..\\z.mp3"};
  CComPtr<IZEnum> requested = List({});
  for (const std::u16string& name : names) {
    const std::u16string id =
        PhoneFile(storage_, name, kp::Utf16ToUtf8Lossy(name), WPD_CONTENT_TYPE_AUDIO, WPD_OBJECT_FORMAT_MP3);
    ASSERT_FALSE(id.empty()) << kp::Utf16ToUtf8Lossy(name);
    CZItemAccess::Add(requested, CComQIPtr<IDispatch>(Requested(Puoid(id))));
  }
  CComPtr<IZEnum> result;
  ASSERT_EQ(Fetch(requested, 0, result), S_OK);
  ASSERT_EQ(CZItemAccess::GetCount(result), static_cast<LONG>(std::size(names)));
  std::set<std::string> paths;
  for (LONG i = 0; i < CZItemAccess::GetCount(result); ++i) {
    const std::string path = LinuxPath(Text(CZItemAccess::GetItem(result, i), u"URI"));
    EXPECT_EQ(std::filesystem::path(path).parent_path().string(), FetchDir()) << path;
    EXPECT_LE(std::filesystem::path(path).filename().u16string().size(), 255u);
    EXPECT_EQ(ReadFile(path), kp::Utf16ToUtf8Lossy(names[i]));
    paths.insert(path);
  }
  EXPECT_EQ(paths.size(), std::size(names));
  EXPECT_EQ(ReadFile(FetchDir() + "/keep.mp3"), "the PC's own");
  EXPECT_TRUE(paths.count(FetchDir() + "/keep[1].mp3"));
  EXPECT_TRUE(paths.count(FetchDir() + "/keep[2].mp3"));
  // Nothing anywhere else below the temporary folder or beside it.
  for (const auto& [file, bytes] : TempFiles()) EXPECT_EQ(file.rfind("MTPTemp/", 0), 0u) << file;
  EXPECT_FALSE(std::filesystem::exists(root_ + "/x.mp3"));
  EXPECT_FALSE(std::filesystem::exists(root_ + "/y.mp3"));
}

struct FetchFaultCase {
  const char* name;
  std::function<void(kp::wpdsim::Faults&)> fault;
  LONG itemCode;
};

// A copy that fails leaves no PC file; the next item is still fetched.
TEST_F(OpsFetchTest, FailedCopiesLeaveNoFile) {
  const std::u16string big = PhoneFile(storage_, u"big.mp3", Pattern(5 * 4096), WPD_CONTENT_TYPE_AUDIO,
                                       WPD_OBJECT_FORMAT_MP3);
  const std::u16string small = PhoneFile(storage_, u"small.mp3", "s", WPD_CONTENT_TYPE_AUDIO,
                                         WPD_OBJECT_FORMAT_MP3);
  const std::vector<FetchFaultCase> cases = {
      {"stream ends early", [](kp::wpdsim::Faults& f) { f.SetReadLimit(2 * 4096 + 5); }, 59005},
      {"read fails", [](kp::wpdsim::Faults& f) { f.SetReadLimit(3 * 4096, E_FAIL); }, 59005},
      {"no data stream",
       [&](kp::wpdsim::Faults& f) { f.Force({"GetStream", big, std::nullopt, E_ACCESSDENIED, true}); }, 59007},
  };
  for (const FetchFaultCase& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove_all(FetchDir());
    kp::wpdsim::Faults::ResetAll();
    F().SetOptimalTransferSize(4096);
    Stop();
    ASSERT_NO_FATAL_FAILURE(Start());
    c.fault(F());
    CComPtr<IZItem> bigItem = Requested(Puoid(big));
    CComPtr<IZEnum> result;
    // The read limit covers every read: the small file comes first.
    ASSERT_EQ(Fetch(List({Requested(Puoid(small)), bigItem}), 0, result), S_OK);
    EXPECT_EQ(Statuses(), (std::vector<Status>{kFetched, kFetchFailed, kFetchCompleted}));
    EXPECT_EQ(StatusError(6, 1), c.itemCode);
    EXPECT_EQ(StatusItems(6)[1], bigItem);
    EXPECT_EQ(TempFiles(), (std::map<std::string, std::string>{{"MTPTemp/small.mp3", "s"}}));
  }
}

TEST_F(OpsFetchTest, ItemFailuresAndTheFolderThatCannotBeWritten) {
  const std::u16string song = PhoneFile(storage_, u"a.mp3", "abc", WPD_CONTENT_TYPE_AUDIO, WPD_OBJECT_FORMAT_MP3);
  const std::u16string text = PhoneFile(storage_, u"t.xyz", "t", WPD_CONTENT_TYPE_DOCUMENT, GUID_NULL);
  CComPtr<IZEnum> result;
  // An unknown object and a refused type fail alone.
  CComPtr<IZItem> config;
  ASSERT_EQ(As<IZTransferInfo>(object_)->get_Configuration(&config), S_OK);
  CComVariant types;
  CKVariant::StringVectorToVariant(&types, {CStringW(u"audio/*")});
  CZItemAccess::SetValue(config, u"AcceptedTypes", kp::zhost::kNsTransferConfig, types);
  ASSERT_EQ(Fetch(List({Requested(u"{00000000-0000-0000-0000-00000000000F}"), Requested(Puoid(text)),
                        Requested(Puoid(song))}),
                  0, result),
            S_OK);
  EXPECT_EQ(Statuses(), (std::vector<Status>{kFetchFailed, kFetchFailed, kFetched, kFetchCompleted}));
  EXPECT_EQ(StatusError(6, 0), 59011);
  EXPECT_EQ(StatusError(6, 1), 59014);

  // The fetch folder is a file: nothing is written, the operation fails.
  std::filesystem::remove_all(FetchDir());
  std::ofstream(FetchDir()) << "in the way";
  EXPECT_EQ(Fetch(List({Requested(Puoid(song))}), 0, result), E_ERRORXML);
  EXPECT_EQ(TempFiles(), (std::map<std::string, std::string>{{"MTPTemp", "in the way"}}));
  EXPECT_EQ(ops_->Fetch(song.empty() ? nullptr : Item({}), CComVariant(0), &result), E_ERRORXML);
  EXPECT_EQ(ComErrorCode(E_ERRORXML), 1010);
}

// ---- Delete ----

TEST_F(OpsDeleteTest, FilesFoldersAndPlaylistsWithAStatusEach) {
  const std::u16string empty = Folder(storage_, u"Empty");
  const std::u16string full = Folder(storage_, u"Full");
  const std::u16string song = PhoneFile(full, u"s.mp3", "s", WPD_CONTENT_TYPE_AUDIO, WPD_OBJECT_FORMAT_MP3);
  auto list = NewProps(storage_, u"Mix", WPD_CONTENT_TYPE_PLAYLIST);
  list->SetStringValue(WPD_OBJECT_ORIGINAL_FILE_NAME, u"Mix.pla");
  const std::u16string playlist = Create(list);
  CComPtr<IZItem> gone = Requested(u"{00000000-0000-0000-0000-00000000000F}");
  CComPtr<IZEnum> items = List({Requested(Puoid(song)), Requested(Puoid(full)), gone,
                                Requested(Puoid(empty)), Requested(Puoid(playlist))});
  CZItemAccess::AddUnknown(items, CComPtr<IUnknown>(CZItemAccess::CreateList(factory_)));
  ASSERT_EQ(Delete(items), S_OK);
  // No recursion: the folder with a child stays until its child is gone (it goes first here).
  EXPECT_EQ(Statuses(), (std::vector<Status>{{4, 7, 1}, {4, 7, 1}, {4, 7, 2}, {4, 7, 1}, {4, 7, 1}, {4, 1, 0}}));
  EXPECT_EQ(Tree(), std::set<std::u16string>{});
  // The element that is no item is counted and followed by progress, without a status.
  const CComPtr<IZItem> last = Progress().back();
  EXPECT_EQ(Progress().size(), 7u);
  EXPECT_EQ(EventValue(last, u"Done").llVal, 6);
  EXPECT_EQ(EventValue(last, u"DoneItemCount").llVal, 6);

  const std::u16string keep = Folder(storage_, u"Keep");
  PhoneFile(keep, u"k.mp3", "k", WPD_CONTENT_TYPE_AUDIO, WPD_OBJECT_FORMAT_MP3);
  ASSERT_EQ(Delete(List({Requested(Puoid(keep))})), S_OK);
  EXPECT_EQ(Statuses().back(), (Status{4, 1, 0}));
  EXPECT_EQ(Statuses()[Statuses().size() - 2], (Status{4, 7, 2}));
  EXPECT_EQ(Tree(), (std::set<std::u16string>{u"Internal/Keep", u"Internal/Keep/k.mp3"}));
  ASSERT_EQ(Delete(List({})), S_OK);
}

// What the caches knew of a deleted object is forgotten.
TEST_F(OpsDeleteTest, CachesForgetTheDeletedObject) {
  class COpsTransfer : public CZMTPTransfer {
   public:
    using CZMTPTransfer::GetObjectProperties;
    using CZMTPTransfer::m_mapPropertyCache;
    using CZMTPTransfer::m_mapPUOIDToObjectId;
  };
  const std::u16string song = PhoneFile(storage_, u"a.mp3", "abc", WPD_CONTENT_TYPE_AUDIO, WPD_OBJECT_FORMAT_MP3);
  CComPtr<COpsTransfer> transfer = MakeObject<COpsTransfer>();
  ASSERT_EQ(transfer->Init(device_, config_, CComBSTR(u"")), S_OK);
  ASSERT_TRUE(transfer->GetObjectProperties(nullptr, song.c_str()));
  transfer->m_mapPUOIDToObjectId[u"pnp"][Puoid(song).c_str()] = song.c_str();
  CComQIPtr<IZTransfer> ops(static_cast<IZMTPTransfer*>(transfer));
  ASSERT_EQ(ops->Delete(List({Requested(Puoid(song))}), CComVariant(0)), S_OK);
  for (const auto& [key, values] : transfer->m_mapPropertyCache)
    EXPECT_FALSE(key.View().starts_with(song)) << kp::Utf16ToUtf8Lossy(key.View());
  EXPECT_TRUE(transfer->m_mapPUOIDToObjectId[u"pnp"].empty());
}

}  // namespace
}  // namespace ztest
