// The phone's content as host items: listing through the enumeration and its filters, the
// names and paths items show, and finding the objects that command-line arguments name.
#pragma once

#include <string>
#include <vector>

#include <platform/zhost/zitems.h>

#include "session.h"

namespace mtphost {

// Enumeration flags.
inline constexpr LONG kEnumChanged = 0x2;
inline constexpr LONG kEnumDeleted = 0x4;
inline constexpr LONG kEnumAcquired = 0x8;
inline constexpr LONG kEnumFoldersToo = 0x10;
inline constexpr LONG kEnumNotRecursive = 0x40;

// The file name an item shows: its original file name on the phone, else its PC file name,
// else its title.
std::u16string ItemName(IZProperties* props);
// The folder path on the storage ("Music/Artist/Album"; empty at the storage's root).
std::u16string ItemFolder(IZProperties* props);
// Folder path and name joined.
std::u16string ItemPath(IZProperties* props);
// Folders carry no object format of their own, so no "ItemType".
bool IsFolder(IZProperties* props);
std::u16string ItemPuoid(IZProperties* props);

// A synchronous enumeration; filter may be NULL.
IZEnumPtr Enumerate(const Transfer& t, LONG flags, IZEnum* filter);
// The enumeration that starts at a folder of a storage ("" is the storage itself).
IZEnumPtr EnumerateFolder(const Transfer& t, const std::u16string& storageId, const std::u16string& folder, LONG flags);

// "a/b/c" without leading, trailing or doubled slashes.
std::u16string CleanPath(const std::string& path);

// The objects an argument names: a PUOID ("{...}") or a path on the storage.  Throws
// HostError when nothing is there.
struct FindOptions {
  bool expand = false;      // a folder stands for the files below it, at every depth
  bool foldersToo = false;  // with expand: the folders below it and itself too, deepest first
};
std::vector<IZItemPtr> FindObjects(const Transfer& t, const std::u16string& storageId, const std::string& argument,
                                   const FindOptions& options);

}  // namespace mtphost
