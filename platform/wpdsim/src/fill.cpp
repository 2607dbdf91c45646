// Deterministic sample content, created by the phone itself.
#include <platform/win32/winerror.h>
#include <platform/wpd/wpdconstants.h>

#include "phonestate.h"
#include "samples.h"

namespace kp::wpdsim {

namespace {

constexpr double kSampleDate = 45000.5;  // 2023-03-15 12:00

struct Filler {
  Phone& phone;
  HRESULT hr = S_OK;

  std::u16string Folder(const std::u16string& parent, const std::u16string& name) {
    std::u16string id;
    if (FAILED(hr)) return id;
    hr = phone.CreateObject({{WPD_OBJECT_PARENT_ID, Value::Str(parent)},
                             {WPD_OBJECT_NAME, Value::Str(name)},
                             {WPD_OBJECT_CONTENT_TYPE, Value::Guid(WPD_CONTENT_TYPE_FOLDER)},
                             {WPD_OBJECT_FORMAT, Value::Guid(WPD_OBJECT_FORMAT_PROPERTIES_ONLY)},
                             {WPD_OBJECT_DATE_CREATED, Value::Date(kSampleDate)},
                             {WPD_OBJECT_DATE_MODIFIED, Value::Date(kSampleDate)}},
                            id, Origin::Phone);
    return id;
  }

  std::u16string File(const std::u16string& parent, const std::u16string& name, const GUID& type, const GUID& format,
                      const std::vector<uint8_t>& data, PropertyList extra = {}) {
    std::u16string id;
    if (FAILED(hr)) return id;
    PropertyList props = {{WPD_OBJECT_PARENT_ID, Value::Str(parent)},
                          {WPD_OBJECT_NAME, Value::Str(name)},
                          {WPD_OBJECT_CONTENT_TYPE, Value::Guid(type)},
                          {WPD_OBJECT_FORMAT, Value::Guid(format)},
                          {WPD_OBJECT_SIZE, Value::UI8(data.size())},
                          {WPD_OBJECT_DATE_CREATED, Value::Date(kSampleDate)},
                          {WPD_OBJECT_DATE_MODIFIED, Value::Date(kSampleDate)},
                          {WPD_OBJECT_IS_DRM_PROTECTED, Value::Bool(false)}};
    props.insert(props.end(), extra.begin(), extra.end());
    uint64_t upload = 0;
    hr = phone.BeginCreate(props, upload, Origin::Phone);
    size_t written = 0;
    if (SUCCEEDED(hr)) hr = phone.Write(upload, data.data(), data.size(), written);
    if (SUCCEEDED(hr) && written != data.size()) hr = E_FAIL;
    if (SUCCEEDED(hr))
      hr = phone.Commit(upload, id);
    else if (upload)
      phone.Abort(upload);
    return id;
  }
};

struct Track {
  const char* title;
  uint32_t frames;
};
struct Album {
  const char* artist;
  const char* album;
  const char* genre;
  bool wma;
  std::vector<Track> tracks;
};

std::u16string U(const char* s) { return ToUtf16(s); }

}  // namespace

HRESULT Phone::Fill() {
  auto storages = FunctionalObjects(WPD_FUNCTIONAL_CATEGORY_STORAGE);
  if (storages.empty()) return E_UNEXPECTED;
  const std::u16string& root = storages.front();
  {
    // Refused before anything is made, so a second fill leaves the phone as it was.
    std::shared_lock lock(s_->mu);
    const Obj* r = s_->Find(root);
    for (const char16_t* top : {u"Music", u"Pictures", u"Videos", u"Playlists"})
      if (r->childNames.count(top)) return HRESULT_FROM_WIN32(ERROR_FILE_EXISTS);
  }
  Filler f{*this};
  std::u16string music = f.Folder(root, u"Music");
  const std::vector<Album> albums = {
      {"The Sample Band", "First Light", "Rock", false, {{"Opening", 40}, {"Morning Road", 55}, {"Last Call", 35}}},
      {"Quiet Keys", "Night Studies", "Classical", true, {{"Study No. 1", 0}, {"Study No. 2", 0}}},
  };
  std::vector<std::u16string> audio;
  for (const Album& a : albums) {
    std::u16string artistId = f.Folder(music, U(a.artist));
    std::u16string albumId = f.Folder(artistId, U(a.album));
    if (SUCCEEDED(f.hr)) f.hr = SetResource(albumId, WPD_RESOURCE_ALBUM_ART, SamplePng(16, 16, 0x884422));
    uint32_t track = 1;
    for (const Track& t : a.tracks) {
      std::u16string name = U(t.title) + (a.wma ? u".wma" : u".mp3");
      auto data = a.wma ? SampleWma(4096 + 512 * track) : SampleMp3(t.title, a.artist, a.album, t.frames);
      uint64_t ms = a.wma ? 60000ull * track : uint64_t{t.frames} * 26;
      audio.push_back(f.File(albumId, name, WPD_CONTENT_TYPE_AUDIO, a.wma ? WPD_OBJECT_FORMAT_WMA : WPD_OBJECT_FORMAT_MP3,
                             data,
                             {{WPD_MEDIA_TITLE, Value::Str(U(t.title))},
                              {WPD_MEDIA_ARTIST, Value::Str(U(a.artist))},
                              {WPD_MEDIA_ALBUM_ARTIST, Value::Str(U(a.artist))},
                              {WPD_MUSIC_ALBUM, Value::Str(U(a.album))},
                              {WPD_MEDIA_GENRE, Value::Str(U(a.genre))},
                              {WPD_MUSIC_TRACK, Value::UI4(track)},
                              {WPD_MEDIA_DURATION, Value::UI8(ms)},
                              {WPD_AUDIO_BITRATE, Value::UI4(128000)},
                              {WPD_MEDIA_SAMPLE_RATE, Value::UI4(44100)},
                              {WPD_MEDIA_RELEASE_DATE, Value::Date(kSampleDate - 365)}}));
      ++track;
    }
  }
  std::u16string pictures = f.Folder(root, u"Pictures");
  f.File(pictures, u"Sunset.png", WPD_CONTENT_TYPE_IMAGE, WPD_OBJECT_FORMAT_PNG, SamplePng(8, 6, 0xFF8800),
         {{WPD_MEDIA_WIDTH, Value::UI4(8)}, {WPD_MEDIA_HEIGHT, Value::UI4(6)}});
  f.File(pictures, u"Sea.png", WPD_CONTENT_TYPE_IMAGE, WPD_OBJECT_FORMAT_PNG, SamplePng(4, 4, 0x0044AA),
         {{WPD_MEDIA_WIDTH, Value::UI4(4)}, {WPD_MEDIA_HEIGHT, Value::UI4(4)}});
  std::u16string video = f.Folder(root, u"Videos");
  f.File(video, u"Clip.mp4", WPD_CONTENT_TYPE_VIDEO, WPD_OBJECT_FORMAT_MP4, SampleMp4(8192),
         {{WPD_MEDIA_TITLE, Value::Str(u"Clip")}, {WPD_MEDIA_DURATION, Value::UI8(3000)},
          {WPD_MEDIA_WIDTH, Value::UI4(320)}, {WPD_MEDIA_HEIGHT, Value::UI4(240)}, {WPD_VIDEO_FRAMERATE, Value::UI4(25)}});
  std::u16string playlists = f.Folder(root, u"Playlists");
  if (FAILED(f.hr)) return f.hr;
  std::u16string listId;
  std::vector<std::u16string> refs(audio.begin(), audio.begin() + 3);
  return CreateObject({{WPD_OBJECT_PARENT_ID, Value::Str(playlists)},
                       {WPD_OBJECT_NAME, Value::Str(u"Favourites.pla")},
                       {WPD_OBJECT_CONTENT_TYPE, Value::Guid(WPD_CONTENT_TYPE_PLAYLIST)},
                       {WPD_OBJECT_FORMAT, Value::Guid(WPD_OBJECT_FORMAT_ABSTRACT_AV_PLAYLIST)},
                       {WPD_OBJECT_REFERENCES, Value::Ids(refs)},
                       {WPD_OBJECT_DATE_CREATED, Value::Date(kSampleDate)},
                       {WPD_OBJECT_DATE_MODIFIED, Value::Date(kSampleDate)}},
                      listId, Origin::Phone);
}

}  // namespace kp::wpdsim
