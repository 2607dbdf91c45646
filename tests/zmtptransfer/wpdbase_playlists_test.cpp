// Playlists and their references, property values written to objects, the phone's
// supported formats and properties, and the registration for its events.
#include "devicefixture.h"
#include "scripteddevice.h"

#include <platform/zhost/znamespaces.h>

#include "zmtptransfer/zitemaccess.h"

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>

namespace ztest {
namespace {

class WPDBasePlaylists : public PhoneTest {
 protected:
  CComPtr<IPortableDeviceValues> AllValues(const std::u16string& id) {
    CComPtr<IPortableDeviceValues> v;
    EXPECT_EQ(props_->GetValues(id.c_str(), nullptr, &v), S_OK);
    return v;
  }
  std::vector<std::u16string> PUOIDs(const std::vector<CStringW>& list) {
    std::vector<std::u16string> out;
    for (const auto& s : list) out.push_back(s.Str());
    return out;
  }
};

TEST_F(WPDBasePlaylists, PlaylistsAreNamedAfterTheirTitle) {
  struct Case {
    const char16_t* title;  // NULL: no "Title"
    bool fileSame;
    const char16_t* name;
    const char16_t* filename;
  } cases[] = {
      {nullptr, true, u"Playlist", u"New[1]Playlist.pla"},
      {u"Road Trip", false, u"Road Trip", u"Road Trip.pla"},
  };
  for (const Case& c : cases) {
    CComPtr<IZItem> item = CZItemAccess::CreateItem(factory_);
    if (c.title) CZItemAccess::SetString(item, u"Title", ZNS_METADATA, c.title);
    const CStringW id = wpd_.CreatePlaylist(storage_.c_str(), item, c.fileSame);
    ASSERT_FALSE(id.IsEmpty());
    EXPECT_EQ(Str(id.Str(), WPD_OBJECT_NAME), c.name);
    EXPECT_EQ(Str(id.Str(), WPD_OBJECT_ORIGINAL_FILE_NAME), c.filename);
    GUID type{}, format{};
    AllValues(id.Str())->GetGuidValue(WPD_OBJECT_CONTENT_TYPE, &type);
    AllValues(id.Str())->GetGuidValue(WPD_OBJECT_FORMAT, &format);
    EXPECT_EQ(type, WPD_CONTENT_TYPE_PLAYLIST);
    EXPECT_EQ(format, WPD_OBJECT_FORMAT_ABSTRACT_AV_PLAYLIST);
  }
  EXPECT_EQ(ErrorCodeOf([&] { wpd_.CreatePlaylist(storage_.c_str(), nullptr, false); }), E_POINTER);
}

TEST_F(WPDBasePlaylists, ReferencesAreWrittenWholeAndReadAsPUOIDs) {
  const std::u16string t1 = File(storage_, u"1.mp3", "x"), t2 = File(storage_, u"2.mp3", "x"),
                       t3 = File(storage_, u"3.mp3", "x");
  const CStringW playlist = wpd_.CreatePropertyOnlyObject(storage_.c_str(), u"Mix", u"Mix.pla", WPD_CONTENT_TYPE_PLAYLIST,
                                                          WPD_OBJECT_FORMAT_ABSTRACT_AV_PLAYLIST);
  EXPECT_TRUE(wpd_.SetReferences(playlist, {t3.c_str(), t1.c_str(), t2.c_str()}));
  EXPECT_EQ(PUOIDs(wpd_.GetReferences(AllValues(playlist.Str()))),
            (std::vector<std::u16string>{Puoid(t3), Puoid(t1), Puoid(t2)}));

  // A track that is gone is left out.
  ASSERT_TRUE(wpd_.DeleteObject(t1.c_str()));
  wpd_.ResetCache();
  EXPECT_EQ(PUOIDs(wpd_.GetReferences(AllValues(playlist.Str()))), (std::vector<std::u16string>{Puoid(t3), Puoid(t2)}));

  EXPECT_TRUE(wpd_.SetReferences(playlist, {}));
  EXPECT_TRUE(wpd_.GetReferences(AllValues(playlist.Str())).empty());
}

TEST_F(WPDBasePlaylists, ReferencesOfAValueSetWithoutThemComeThroughTheCache) {
  const std::u16string track = File(storage_, u"1.mp3", "x");
  const CStringW playlist = wpd_.CreatePropertyOnlyObject(storage_.c_str(), u"Mix", u"Mix.pla", WPD_CONTENT_TYPE_PLAYLIST,
                                                          WPD_OBJECT_FORMAT_ABSTRACT_AV_PLAYLIST);
  ASSERT_TRUE(wpd_.SetReferences(playlist, {track.c_str()}));
  CComPtr<IPortableDeviceValues> idOnly = NewValues();
  idOnly->SetStringValue(WPD_OBJECT_ID, playlist);
  F().EnableTrace(true);
  EXPECT_EQ(PUOIDs(wpd_.GetReferences(idOnly)), std::vector<std::u16string>{Puoid(track)});
  bool askedForReferences = false;
  for (const auto& t : F().Trace())
    askedForReferences |= t.method == "GetValues" && t.objectId == playlist.Str() &&
                          t.keys == std::vector<PROPERTYKEY>{WPD_OBJECT_REFERENCES};
  EXPECT_TRUE(askedForReferences);

  EXPECT_TRUE(wpd_.GetReferences(NewValues()).empty());
  EXPECT_EQ(ErrorCodeOf([&] { wpd_.GetReferences(nullptr); }), 1010);
}

TEST_F(WPDBasePlaylists, ReferencesThePhoneDoesNotTakeAreNoSuccess) {
  const CStringW playlist = wpd_.CreatePropertyOnlyObject(storage_.c_str(), u"Mix", u"Mix.pla", WPD_CONTENT_TYPE_PLAYLIST,
                                                          WPD_OBJECT_FORMAT_ABSTRACT_AV_PLAYLIST);
  F().Force({"SetValues", {}, {}, E_FAIL, true});
  EXPECT_FALSE(wpd_.SetReferences(playlist, {}));
  wpd_.Clear();
  EXPECT_FALSE(wpd_.SetReferences(u"", {playlist}));  // no device check for an empty id
  EXPECT_EQ(ErrorCodeOf([&] { wpd_.SetReferences(playlist, {}); }), 59002);
}

// S_FALSE: the phone answered, but kept nothing.
TEST_F(WPDBasePlaylists, AnAnswerOfSFalseIsNoSuccess) {
  const std::u16string track = File(storage_, u"1.mp3", "x");
  auto* scripted = new ScriptedProperties(props_);
  scripted->refuseWrites = true;
  CComPtr<IPortableDeviceProperties> refusing;
  refusing.Attach(scripted);
  CComPtr<IPortableDeviceContent> content;
  content.Attach(new ScriptedContent(content_, {std::nullopt, S_FALSE, refusing, nullptr}));
  CComPtr<IPortableDevice> device;
  device.Attach(new ScriptedDevice(device_, content, nullptr));
  TestWPDBase wpd;
  wpd.Init(device);
  EXPECT_FALSE(wpd.SetReferences(track.c_str(), {track.c_str()}));
  EXPECT_FALSE(wpd.DeleteObject(track.c_str()));
  EXPECT_TRUE(Exists(track));
}

TEST_F(WPDBasePlaylists, PropertyValuesWrittenToAnObject) {
  const std::u16string id = File(storage_, u"a.mp3", "x");
  CComPtr<IPortableDeviceValues> v = NewValues();
  v->SetStringValue(WPD_OBJECT_NAME, u"b.mp3");
  EXPECT_TRUE(wpd_.SetPropertiesToObject(id.c_str(), v));
  EXPECT_EQ(Str(id, WPD_OBJECT_NAME), u"b.mp3");
  // A partial success counts: the phone refuses to change the id but takes the name.
  v->SetStringValue(WPD_OBJECT_ID, u"other");
  v->SetStringValue(WPD_OBJECT_NAME, u"c.mp3");
  EXPECT_TRUE(wpd_.SetPropertiesToObject(id.c_str(), v));
  EXPECT_EQ(Str(id, WPD_OBJECT_NAME), u"c.mp3");
  F().Force({"SetValues", {}, {}, E_FAIL, true});
  EXPECT_FALSE(wpd_.SetPropertiesToObject(id.c_str(), v));
  EXPECT_FALSE(wpd_.SetPropertiesToObject(u"", v));
}

// ---- capabilities ----

TEST_F(WPDBasePlaylists, FormatsInThePhonesOrder) {
  CComPtr<IPortableDeviceCapabilities> caps;
  ASSERT_EQ(device_->Capabilities(&caps), S_OK);
  CComPtr<IPortableDevicePropVariantCollection> direct;
  ASSERT_EQ(caps->GetSupportedFormats(WPD_CONTENT_TYPE_AUDIO, &direct), S_OK);
  DWORD n = 0;
  direct->GetCount(&n);
  std::vector<GUID> expected;
  for (DWORD i = 0; i < n; ++i) {
    PROPVARIANT pv;
    PropVariantInit(&pv);
    direct->GetAt(i, &pv);
    if (pv.vt == VT_CLSID) expected.push_back(*pv.puuid);
    PropVariantClear(&pv);
  }
  ASSERT_FALSE(expected.empty());
  EXPECT_EQ(wpd_.GetFormatCodes(WPD_CONTENT_TYPE_AUDIO), expected);
  F().Force({"GetSupportedFormats", {}, {}, E_FAIL, true});
  EXPECT_TRUE(wpd_.GetFormatCodes(WPD_CONTENT_TYPE_AUDIO).empty());
  F().Force({"Capabilities", {}, {}, E_ACCESSDENIED, true});
  EXPECT_EQ(ErrorCodeOf([&] { wpd_.GetFormatCodes(WPD_CONTENT_TYPE_AUDIO); }), E_ACCESSDENIED);
  wpd_.Clear();
  EXPECT_EQ(ErrorCodeOf([&] { wpd_.GetFormatCodes(WPD_CONTENT_TYPE_AUDIO); }), 59002);
}

TEST_F(WPDBasePlaylists, SupportedPropertiesAreKeptOnlyAfterAYes) {
  const PROPERTYKEY unknown{{0x12345678, 1, 2, {3, 4, 5, 6, 7, 8, 9, 10}}, 77};
  const std::u16string file = File(storage_, u"a.mp3", "x");
  struct Case {
    const char* what;
    std::function<bool(const PROPERTYKEY&)> ask;
    const char* method;
  } cases[] = {
      {"by format", [&](const PROPERTYKEY& k) { return wpd_.IsSupportedProperty(WPD_OBJECT_FORMAT_MP3, k); },
       "GetSupportedFormatProperties"},
      {"by object", [&](const PROPERTYKEY& k) { return wpd_.IsSupportedProperty(CStringW(file.c_str()), k); },
       "GetSupportedProperties"},
  };
  for (const Case& c : cases) {
    const uint64_t start = Calls(c.method);
    EXPECT_FALSE(c.ask(unknown)) << c.what;
    EXPECT_FALSE(c.ask(unknown)) << c.what;
    EXPECT_EQ(Calls(c.method), start + 2) << c.what;  // a no is asked again
    EXPECT_TRUE(c.ask(WPD_OBJECT_NAME)) << c.what;
    EXPECT_FALSE(c.ask(unknown)) << c.what;
    EXPECT_TRUE(c.ask(WPD_OBJECT_NAME)) << c.what;
    EXPECT_EQ(Calls(c.method), start + 3) << c.what;  // after a yes the row answers
  }
  const uint64_t start = Calls("GetSupportedFormatProperties");
  EXPECT_FALSE(wpd_.IsSupportedProperty(GUID_NULL, WPD_OBJECT_NAME));
  EXPECT_FALSE(wpd_.IsSupportedProperty(CStringW(), WPD_OBJECT_NAME));
  EXPECT_EQ(Calls("GetSupportedFormatProperties"), start);
  wpd_.Clear();
  EXPECT_TRUE(wpd_.m_vecFormatSupportedProperties.empty());
  EXPECT_EQ(ErrorCodeOf([&] { wpd_.IsSupportedProperty(GUID_NULL, WPD_OBJECT_NAME); }), 59002);
  EXPECT_EQ(ErrorCodeOf([&] { wpd_.IsSupportedProperty(CStringW(), WPD_OBJECT_NAME); }), 59002);
}

// ---- events ----

TEST_F(WPDBasePlaylists, RegisteringOnceAndAgainAfterUnregistering) {
  CComPtr<EventSink> sink;
  sink.Attach(new EventSink);
  const uint64_t advised = Calls("Advise");
  EXPECT_TRUE(wpd_.RegisterForEventNotifications(sink));
  EXPECT_TRUE(wpd_.RegisterForEventNotifications(sink));
  EXPECT_EQ(Calls("Advise"), advised + 1);
  Folder(storage_, u"Added");  // the phone tells of the new object
  EXPECT_TRUE(sink->WaitFor(1));

  wpd_.UnregisterForEventNotifications();
  EXPECT_TRUE(wpd_.m_strEventCookie.IsEmpty());
  EXPECT_TRUE(wpd_.RegisterForEventNotifications(sink));
  EXPECT_EQ(Calls("Advise"), advised + 2);
  wpd_.UnregisterForEventNotifications();

  F().Force({"Advise", {}, {}, E_FAIL, true});
  EXPECT_FALSE(wpd_.RegisterForEventNotifications(sink));
  EXPECT_TRUE(wpd_.m_strEventCookie.IsEmpty());
}

TEST_F(WPDBasePlaylists, UnregisteringWithoutADevice) {
  CComPtr<EventSink> sink;
  sink.Attach(new EventSink);
  wpd_.Clear();
  EXPECT_FALSE(wpd_.RegisterForEventNotifications(sink));
  wpd_.UnregisterForEventNotifications();  // nothing to undo
  wpd_.m_strEventCookie = u"left over";
  EXPECT_EQ(ErrorCodeOf([&] { wpd_.UnregisterForEventNotifications(); }), E_POINTER);
  wpd_.m_strEventCookie.Empty();
}

TEST_F(WPDBasePlaylists, AnotherDeviceEndsTheRegistrationOnTheOldOne) {
  ASSERT_EQ(kp::wpdsim::CreatePhone(Spec("p2")), S_OK);
  CComPtr<IPortableDevice> second = Open("p2");
  ASSERT_TRUE(second);
  CComPtr<EventSink> sink, witness;
  sink.Attach(new EventSink);
  witness.Attach(new EventSink);
  ASSERT_TRUE(wpd_.RegisterForEventNotifications(sink));
  LPWSTR cookie = nullptr;
  ASSERT_EQ(device_->Advise(0, witness, nullptr, &cookie), S_OK);

  wpd_.Init(second);
  EXPECT_TRUE(wpd_.m_strEventCookie.IsEmpty());
  Folder(storage_, u"Added");
  ASSERT_TRUE(witness->WaitFor(1));
  EXPECT_EQ(sink->Events(), 0);

  // The new device is registered as a device of its own.
  EXPECT_TRUE(wpd_.RegisterForEventNotifications(sink));
  wpd_.CreateFolder(wpd_.GetStorageObjectIds().at(0), u"Added");
  EXPECT_TRUE(sink->WaitFor(1));
  wpd_.UnregisterForEventNotifications();
  device_->Unadvise(Take(cookie).c_str());
  wpd_.Clear();
}

}  // namespace
}  // namespace ztest
