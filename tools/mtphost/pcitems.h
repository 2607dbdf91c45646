// Host items for PC files: the file's path and name, and the metadata its tags hold, read
// with TagLib (title, artist, album, album artist, composer, genre, year, track, duration,
// bitrate, sample rate).
#pragma once

#include <optional>
#include <string>
#include <vector>

#include <platform/zhost/zitems.h>

namespace mtphost {

struct FileTags {
  std::u16string title, artist, album, albumArtist, composer, genre;
  unsigned year = 0, track = 0;
  std::optional<double> seconds;
  int bitrate = 0;     // bits per second
  int sampleRate = 0;  // Hz
};

// What TagLib finds in the file; nothing for a file it cannot read.
std::optional<FileTags> ReadTags(const std::string& path);

// The item that sends this file.  storageId: the target storage, or empty for the phone's
// default.
IZItemPtr FileItem(const std::string& path, const std::u16string& storageId);

// A playlist of the given tracks (their items), sent after them.
IZItemPtr PlaylistItem(const std::u16string& name, const std::vector<IZItemPtr>& tracks, const std::u16string& storageId);

// The regular files the arguments name, folders walked in name order.  Throws HostError
// (usage) for a path that is missing or is neither a file nor a folder.
std::vector<std::string> CollectFiles(const std::vector<std::string>& arguments);

}  // namespace mtphost
