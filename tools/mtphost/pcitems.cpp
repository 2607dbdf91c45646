#include "pcitems.h"

#include <taglib/audioproperties.h>
#include <taglib/fileref.h>
#include <taglib/tag.h>
#include <taglib/tpropertymap.h>

#include <algorithm>
#include <filesystem>

#include <platform/zhost/znamespaces.h>

#include <platform/win32/textutil.h>

#include "hostutil.h"

namespace mtphost {
namespace {

namespace fs = std::filesystem;
using kp::zhost::kNsBrisalto;
using kp::zhost::kNsDatastore;
using kp::zhost::kNsMetadata;
using kp::zhost::kNsTransferMtp;

std::u16string Text(const TagLib::String& s) { return U16(s.to8Bit(true)); }

void SetText(IZProperties* props, const char16_t* name, const char16_t* ns, const std::u16string& value) {
  if (!value.empty()) kp::zhost::SetValue(props, name, ns, _variant_t(value.c_str()));
}

// The MIME type the platform gives a PC file, by its extension; the component reads the
// object format from it (an item without one would count as a playlist).
std::u16string MimeType(const fs::path& file) {
  static const std::pair<const char*, const char16_t*> kTypes[] = {
      {".mp3", u"audio/mpeg"},      {".wma", u"audio/x-ms-wma"}, {".wav", u"audio/wav"},
      {".aac", u"audio/aac"},       {".m4a", u"audio/m4a"},      {".flac", u"audio/flac"},
      {".ogg", u"audio/ogg"},       {".oga", u"audio/ogg"},      {".aiff", u"audio/aiff"},
      {".mp4", u"video/mp4"},       {".m4v", u"video/mp4"},      {".ogv", u"video/ogg"},
      {".avi", u"video/avi"},       {".wmv", u"video/x-ms-wmv"}, {".asf", u"video/x-ms-asf"},
      {".3gp", u"video/3gpp"},      {".3gpp", u"video/3gpp"},    {".jpg", u"image/jpeg"},
      {".jpeg", u"image/jpeg"},     {".jpe", u"image/jpeg"},     {".png", u"image/png"},
      {".gif", u"image/gif"},       {".bmp", u"image/bmp"},      {".tif", u"image/tiff"},
      {".tiff", u"image/tiff"},     {".txt", u"text/plain"},     {".m3u", u"audio/mpegurl"},
      {".wpl", u"application/vnd.ms-wpl"}, {".pla", u"<Abstract Audio Video Playlist>"},
  };
  std::string extension = file.extension().string();
  for (char& c : extension) c = kp::AsciiToLower(c);
  for (const auto& [ext, type] : kTypes)
    if (extension == ext) return type;
  return u"<Unspecified>";
}

void SetStorage(IZProperties* props, const std::u16string& storageId) {
  if (!storageId.empty()) kp::zhost::SetValueById(props, u"StorageID", ZNS_TRANSFER_CONFIG, _variant_t(storageId.c_str()));
}

}  // namespace

std::optional<FileTags> ReadTags(const std::string& path) {
  TagLib::FileRef file(path.c_str(), true, TagLib::AudioProperties::Average);
  if (file.isNull()) return std::nullopt;
  FileTags tags;
  if (const TagLib::Tag* tag = file.tag()) {
    tags.title = Text(tag->title());
    tags.artist = Text(tag->artist());
    tags.album = Text(tag->album());
    tags.genre = Text(tag->genre());
    tags.year = tag->year();
    tags.track = tag->track();
    const TagLib::PropertyMap map = tag->properties();
    auto first = [&map](const char* key) {
      auto it = map.find(key);
      return it == map.end() || it->second.isEmpty() ? std::u16string() : Text(it->second.front());
    };
    tags.albumArtist = first("ALBUMARTIST");
    tags.composer = first("COMPOSER");
  }
  if (const TagLib::AudioProperties* audio = file.audioProperties()) {
    if (audio->lengthInMilliseconds() > 0) tags.seconds = audio->lengthInMilliseconds() / 1000.0;
    tags.bitrate = audio->bitrate() * 1000;
    tags.sampleRate = audio->sampleRate();
  }
  return tags;
}

IZItemPtr FileItem(const std::string& path, const std::u16string& storageId) {
  IZItemPtr item = kp::zhost::NewItem();
  IZPropertiesPtr props = kp::zhost::Properties(item);
  const std::string absolute = fs::absolute(path).lexically_normal().string();
  kp::zhost::SetValue(props, u"URI", kNsMetadata, _variant_t(WindowsPath(absolute).c_str()));
  kp::zhost::SetValue(props, u"FileName", kNsDatastore, _variant_t(U16(fs::path(absolute).filename().string()).c_str()));
  kp::zhost::SetValue(props, u"ItemType", kNsMetadata, _variant_t(MimeType(absolute).c_str()));
  if (std::optional<FileTags> tags = ReadTags(absolute)) {
    SetText(props, u"Title", kNsMetadata, tags->title);
    SetText(props, u"Artist", kNsMetadata, tags->artist);
    SetText(props, u"Album", kNsMetadata, tags->album);
    SetText(props, u"AlbumArtist", kNsMetadata, tags->albumArtist);
    SetText(props, u"Composer", kNsMetadata, tags->composer);
    SetText(props, u"Genre", kNsMetadata, tags->genre);
    if (tags->year) SetText(props, u"Year", kNsBrisalto, U16(std::to_string(tags->year)));
    if (tags->track) kp::zhost::SetValue(props, u"Track", kNsMetadata, _variant_t(static_cast<LONG>(tags->track)));
    if (tags->seconds) kp::zhost::SetValue(props, u"Duration", kNsMetadata, _variant_t(*tags->seconds));
    if (tags->bitrate > 0) kp::zhost::SetValue(props, u"Bitrate", kNsMetadata, _variant_t(static_cast<LONG>(tags->bitrate)));
    if (tags->sampleRate > 0)
      kp::zhost::SetValue(props, u"SamplingFreq", kNsMetadata, _variant_t(static_cast<LONG>(tags->sampleRate)));
  }
  SetStorage(props, storageId);
  return item;
}

IZItemPtr PlaylistItem(const std::u16string& name, const std::vector<IZItemPtr>& tracks, const std::u16string& storageId) {
  IZItemPtr item = kp::zhost::NewItem();
  IZPropertiesPtr props = kp::zhost::Properties(item);
  kp::zhost::SetValue(props, u"Title", kNsMetadata, _variant_t(name.c_str()));
  kp::zhost::SetValue(props, u"ItemType", kNsMetadata, _variant_t(u"<Abstract Audio Video Playlist>"));
  IZEnumPtr list = kp::zhost::NewEnum();
  for (const IZItemPtr& track : tracks) kp::zhost::Add(list, track);
  kp::zhost::SetValue(props, u"ListItems", kNsTransferMtp, _variant_t(static_cast<IDispatch*>(list.GetInterfacePtr())));
  SetStorage(props, storageId);
  return item;
}

std::vector<std::string> CollectFiles(const std::vector<std::string>& arguments) {
  std::vector<std::string> out;
  for (const std::string& argument : arguments) {
    std::error_code ec;
    const fs::file_status status = fs::status(argument, ec);
    if (fs::is_regular_file(status)) {
      out.push_back(argument);
    } else if (fs::is_directory(status)) {
      std::vector<std::string> found;
      for (auto it = fs::recursive_directory_iterator(argument, fs::directory_options::skip_permission_denied, ec);
           !ec && it != fs::recursive_directory_iterator(); it.increment(ec))
        if (it->is_regular_file(ec)) found.push_back(it->path().string());
      if (ec) throw HostError("cannot read the folder " + argument + ": " + ec.message());
      std::sort(found.begin(), found.end());
      out.insert(out.end(), found.begin(), found.end());
    } else if (fs::exists(status)) {
      throw UsageError(argument + " is neither a file nor a folder");
    } else {
      throw UsageError(argument + " does not exist");
    }
  }
  if (out.empty()) throw UsageError("nothing to send: the folders hold no files");
  return out;
}

}  // namespace mtphost
