#include "opsfixture.h"

#include <platform/wpd/wpdconstants.h>

namespace ztest {
namespace {

class OpsPlaylistTest : public OpsTest {
 protected:
  CComPtr<IZItem> Playlist(const char16_t* title, IZEnum* tracks) {
    CComPtr<IZItem> list = Item({Meta(u"ItemType", CComVariant(u"<Abstract Audio Video Playlist>")),
                                 Meta(u"Title", CComVariant(title))});
    if (tracks)
      CZItemAccess::SetValue(list, u"ListItems", kp::zhost::kNsTransferMtp, CComVariant(CComQIPtr<IDispatch>(tracks).p));
    else
      CZItemAccess::SetValue(list, u"List", kp::zhost::kNsTransferMtp, CComVariant(true));
    return list;
  }
  // A playlist object made on the phone itself, in the folder.
  std::u16string PhonePlaylist(const std::u16string& parent, const std::u16string& name,
                               const std::u16string& fileName) {
    auto v = NewProps(parent, name, WPD_CONTENT_TYPE_PLAYLIST);
    v->SetStringValue(WPD_OBJECT_ORIGINAL_FILE_NAME, fileName.c_str());
    v->SetGuidValue(WPD_OBJECT_FORMAT, WPD_OBJECT_FORMAT_ABSTRACT_AV_PLAYLIST);
    return Create(v);
  }
  std::vector<Status> Deletions() {
    std::vector<Status> out;
    for (const Status& s : Statuses())
      if (std::get<0>(s) == 4) out.push_back(s);
    return out;
  }
};

TEST_F(OpsPlaylistTest, PropertyOnlyListsWithAndWithoutTracks) {
  CComPtr<IZItem> a = Song(PcFile("a.mp3", "a"), u"A", u"B", u"C");
  CComPtr<IZItem> b = Song(PcFile("b.mp3", "b"), u"B", u"B", u"C");
  CComPtr<IZItem> mix = Playlist(u"Mix", List({a, b}));
  CComPtr<IZItem> broken = Playlist(u"Broken", List({Song(pc_ + "/none.mp3", u"N", u"B", u"C")}));
  // The older form: "Count" tracks follow the list in the host's list.
  CComPtr<IZItem> old = Playlist(u"Old", nullptr);
  CZItemAccess::SetValue(old, u"Count", kp::zhost::kNsTransferMtp, CComVariant(2));
  CComPtr<IZItem> c = Song(PcFile("c.mp3", "c"), u"C", u"B", u"C");
  CComPtr<IZItem> d = Song(PcFile("d.mp3", "d"), u"D", u"B", u"C");
  ASSERT_EQ(Send(List({mix, broken, old, c, d})), S_OK);

  const std::u16string ia = IdOf(u"Internal/Music/B/C/a.mp3"), ib = IdOf(u"Internal/Music/B/C/b.mp3");
  const std::u16string ic = IdOf(u"Internal/Music/B/C/c.mp3"), id = IdOf(u"Internal/Music/B/C/d.mp3");
  const std::u16string pMix = IdOf(u"Internal/Playlists/Mix.pla");
  ASSERT_FALSE(pMix.empty());
  EXPECT_EQ(References(pMix), (std::vector<std::u16string>{ia, ib}));
  EXPECT_EQ(References(IdOf(u"Internal/Playlists/Broken.pla")), std::vector<std::u16string>{});
  EXPECT_EQ(References(IdOf(u"Internal/Playlists/Old.pla")), (std::vector<std::u16string>{ic, id}));
  // The list item learns its playlist and what it points at.
  EXPECT_EQ(Text(mix, u"PUOID", kp::zhost::kNsTransferMtp), Puoid(pMix));
  EXPECT_EQ(Text(mix, u"StoragePath", kp::zhost::kNsTransferItem), u"Playlists");
  EXPECT_EQ(CZItemAccess::GetValue(mix, u"Count", kp::zhost::kNsTransferMtp), CComVariant(2, VT_INT));
  CComPtr<IZEnum> refs = CZItemAccess::GetList(mix, u"References", kp::zhost::kNsTransferMtp);
  ASSERT_TRUE(refs);
  EXPECT_EQ(Text(CZItemAccess::GetItem(refs, 1), u"PUOID", kp::zhost::kNsTransferMtp), Puoid(ib));
  EXPECT_EQ(Text(old, u"ReferencePUOID (2)", kp::zhost::kNsTransferMtp), Puoid(id));
  // Each list is reported once, after its tracks; the older form's tracks are not lists.
  const auto sent = StatusItems(5);
  EXPECT_EQ(std::count(sent.begin(), sent.end(), mix), 1);
  EXPECT_EQ(std::count(sent.begin(), sent.end(), c), 1);
  EXPECT_EQ(Files().size(), 4u + 3u);
}

TEST_F(OpsPlaylistTest, ExistingPlaylistsAreReusedOrReplaced) {
  CComPtr<IZItem> a = Song(PcFile("a.mp3", "a"), u"A", u"B", u"C");
  ASSERT_EQ(Send(List({Playlist(u"Mix", List({a}))})), S_OK);
  const std::u16string first = IdOf(u"Internal/Playlists/Mix.pla");
  CComPtr<IZItem> b = Song(PcFile("b.mp3", "b"), u"B", u"B", u"C");

  // Without overwrite the playlist of the same name is reused and points at the new tracks.
  ASSERT_EQ(Send(List({Playlist(u"Mix", List({b}))})), S_OK);
  EXPECT_EQ(IdOf(u"Internal/Playlists/Mix.pla"), first);
  EXPECT_EQ(References(first), std::vector<std::u16string>{IdOf(u"Internal/Music/B/C/b.mp3")});
  EXPECT_TRUE(Deletions().empty());

  // With overwrite it is deleted (reported for a new, empty item) and made again.
  ASSERT_EQ(Send(List({Playlist(u"Mix", List({a}))}), 0x4), S_OK);
  EXPECT_EQ(Deletions(), (std::vector<Status>{{4, 7, 1}}));
  const std::u16string second = IdOf(u"Internal/Playlists/Mix.pla");
  EXPECT_NE(second, first);
  EXPECT_FALSE(Exists(first));
  EXPECT_EQ(References(second), std::vector<std::u16string>{IdOf(u"Internal/Music/B/C/a.mp3")});

  // Renamed on the phone while its file name stayed: a new one beside it, "New[1]" first.
  RemoveObject(second);
  const std::u16string playlists = IdOf(u"Internal/Playlists");
  const std::u16string renamed = PhonePlaylist(playlists, u"Renamed", u"Mix.pla");
  ASSERT_EQ(Send(List({Playlist(u"Mix", List({a}))})), S_OK);
  EXPECT_TRUE(Exists(renamed));
  EXPECT_FALSE(IdOf(u"Internal/Playlists/New[1]Mix.pla").empty());
}

// Only playlist objects of the target folder are ever deleted.
TEST_F(OpsPlaylistTest, OnlyPlaylistsOfTheTargetFolderAreDeleted) {
  const std::u16string playlists = Folder(storage_, u"Playlists");
  // A song called like the playlist, in the playlist folder: found by name, never deleted.
  const std::u16string song = File(playlists, u"Mix", "song");
  // The list's earlier playlist by PUOID, on the other storage: not the target folder.
  const std::u16string elsewhere = PhonePlaylist(Folder(card_, u"Playlists"), u"Other", u"Other.pla");
  CComPtr<IZItem> mix = Playlist(u"Mix", List({}));
  CComPtr<IZItem> other = Playlist(u"Other", List({}));
  CZItemAccess::SetValue(other, u"PUOID", kp::zhost::kNsTransferMtp, CComVariant(Puoid(elsewhere).c_str()));
  ASSERT_EQ(Send(List({mix, other}), 0x4), S_OK);
  EXPECT_TRUE(Exists(song));
  EXPECT_TRUE(Exists(elsewhere));
  EXPECT_TRUE(Deletions().empty());
  EXPECT_FALSE(IdOf(u"Internal/Playlists/Other.pla").empty());
}

}  // namespace
}  // namespace ztest
