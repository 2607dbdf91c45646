// Deterministic sample content, created by the phone itself.
#include <unistd.h>

#include <platform/win32/winerror.h>
#include <platform/wpd/wpdconstants.h>

#include "phonestate.h"
#include "samples.h"

namespace kp::wpdsim {

namespace {

constexpr double kSampleDate = 45000.5;  // 2023-03-15 12:00

// Makes the sample objects inside Fill's batch (the phone's lock held).
struct Filler {
  Phone::State& s;
  HRESULT hr = S_OK;

  std::u16string Folder(const std::u16string& parent, const std::u16string& name) {
    std::u16string id;
    if (FAILED(hr)) return id;
    hr = MakeObject(s,
                    {{WPD_OBJECT_PARENT_ID, Value::Str(parent)},
                     {WPD_OBJECT_NAME, Value::Str(name)},
                     {WPD_OBJECT_CONTENT_TYPE, Value::Guid(WPD_CONTENT_TYPE_FOLDER)},
                     {WPD_OBJECT_FORMAT, Value::Guid(WPD_OBJECT_FORMAT_PROPERTIES_ONLY)},
                     {WPD_OBJECT_DATE_CREATED, Value::Date(kSampleDate)},
                     {WPD_OBJECT_DATE_MODIFIED, Value::Date(kSampleDate)}},
                    false, Origin::Phone, nullptr, id);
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
    std::string staged;
    hr = StageData(s, data.data(), data.size(), staged);
    if (FAILED(hr)) return id;
    hr = MakeObject(s, props, true, Origin::Phone, &staged, id);
    if (FAILED(hr)) unlinkat(s.dirFd, staged.c_str(), 0);
    return id;
  }

  void Art(const std::u16string& id, std::vector<uint8_t> png) {
    if (FAILED(hr)) return;
    Obj* o = s.Find(id);
    StoreWrite w(s);
    hr = w.hr();
    if (SUCCEEDED(hr) && !o) hr = E_UNEXPECTED;
    if (SUCCEEDED(hr)) hr = s.SaveResource(*o, WPD_RESOURCE_ALBUM_ART, png) ? w.Commit() : StoreResult(s.store);
    if (SUCCEEDED(hr)) o->resources.emplace_back(WPD_RESOURCE_ALBUM_ART, std::move(png));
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

namespace {

HRESULT FillSamples(Phone::State& s) {
  const Obj* dev = s.Find(WPD_DEVICE_OBJECT_ID);
  const Obj* r = nullptr;
  for (const auto& [ord, c] : dev->children) {
    const Value* v = FindProperty(c->props, WPD_FUNCTIONAL_OBJECT_CATEGORY);
    if (v && v->AsGuid() == WPD_FUNCTIONAL_CATEGORY_STORAGE) {
      r = c;
      break;
    }
  }
  if (!r) return E_UNEXPECTED;
  const std::u16string root = r->id;
  // Refused before anything is made, so a second fill leaves the phone as it was.
  for (const char16_t* top : {u"Music", u"Pictures", u"Videos", u"Playlists"})
    if (r->childNames.count(NameKey(top))) return HRESULT_FROM_WIN32(ERROR_FILE_EXISTS);
  Filler f{s};
  std::u16string music = f.Folder(root, u"Music");
  const std::vector<Album> albums = {
      {"The Sample Band", "First Light", "Rock", false, {{"Opening", 40}, {"Morning Road", 55}, {"Last Call", 35}}},
      {"Quiet Keys", "Night Studies", "Classical", true, {{"Study No. 1", 0}, {"Study No. 2", 0}}},
  };
  std::vector<std::u16string> audio;
  for (const Album& a : albums) {
    std::u16string artistId = f.Folder(music, U(a.artist));
    std::u16string albumId = f.Folder(artistId, U(a.album));
    f.Art(albumId, SamplePng(16, 16, 0x884422));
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
  return MakeObject(s,
                    {{WPD_OBJECT_PARENT_ID, Value::Str(playlists)},
                     {WPD_OBJECT_NAME, Value::Str(u"Favourites.pla")},
                     {WPD_OBJECT_CONTENT_TYPE, Value::Guid(WPD_CONTENT_TYPE_PLAYLIST)},
                     {WPD_OBJECT_FORMAT, Value::Guid(WPD_OBJECT_FORMAT_ABSTRACT_AV_PLAYLIST)},
                     {WPD_OBJECT_REFERENCES, Value::Ids(refs)},
                     {WPD_OBJECT_DATE_CREATED, Value::Date(kSampleDate)},
                     {WPD_OBJECT_DATE_MODIFIED, Value::Date(kSampleDate)}},
                    false, Origin::Phone, nullptr, listId);
}

}  // namespace

// One transaction for the whole sample set: each object is a savepoint of it, and a failure
// anywhere rolls all of them back, removes the data files they placed and reloads the model.
HRESULT Phone::Fill() {
  State& s = *s_;
  std::unique_lock lock(s.mu);
  HRESULT hr;
  bool made = false;
  {
    StoreWrite batch(s);
    hr = batch.hr();
    if (SUCCEEDED(hr)) {
      const uint32_t head = s.counters.head;
      ++s.batch;
      s.batchFiles.clear();
      hr = FillSamples(s);
      --s.batch;
      made = s.counters.head != head;
      if (SUCCEEDED(hr)) hr = batch.Commit();
    }
  }
  if (FAILED(hr) && made) {
    for (const auto& f : s.batchFiles) unlinkat(s.dirFd, f.c_str(), 0);
    std::lock_guard db(s.dbMu);
    Store::Tx tx(s.store, false);
    if (tx.ok()) ReloadModel(s);
  }
  s.batchFiles.clear();
  return hr;
}

}  // namespace kp::wpdsim
