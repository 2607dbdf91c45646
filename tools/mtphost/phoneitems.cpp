#include "phoneitems.h"

#include <algorithm>

#include <platform/zhost/znamespaces.h>

#include "hostutil.h"

namespace mtphost {
namespace {

using kp::zhost::kNsDatastore;
using kp::zhost::kNsMetadata;
using kp::zhost::kNsTransferItem;
using kp::zhost::kNsTransferMtp;

// A filter element: "EnumOperand" 1 (equal) and one criterion.
IUnknownPtr Equal(const char16_t* name, const char16_t* ns, const std::u16string& value) {
  IZPropertiesPtr element(CLSID_ZEnumProperty);
  Check(element->AddValue(_variant_t(LONG{1}), _bstr_t(u"EnumOperand"), _bstr_t(kNsTransferItem)), "building a filter");
  Check(element->AddValue(_variant_t(value.c_str()), _bstr_t(name), _bstr_t(ns)), "building a filter");
  return IUnknownPtr(element);
}

size_t Depth(const std::u16string& path) { return static_cast<size_t>(std::count(path.begin(), path.end(), u'/')); }

bool LooksLikePuoid(const std::string& s) { return s.size() > 2 && s.front() == '{' && s.back() == '}'; }

std::vector<IZItemPtr> Items(IZEnum* list) {
  std::vector<IZItemPtr> out;
  if (!list) return out;
  ForEachElement(list, [&](IUnknownPtr element) {
    if (IZItemPtr item{element}) out.push_back(item);
  });
  return out;
}

}  // namespace

std::u16string ItemName(IZProperties* props) {
  std::u16string name = PropText(props, u"OriginalFilename", kNsTransferMtp);
  if (name.empty()) name = PropText(props, u"FileName", kNsDatastore);
  if (name.empty()) name = LastComponent(PropText(props, u"URI", kNsMetadata));
  if (name.empty()) name = PropText(props, u"Title", kNsMetadata);
  return name;
}

std::u16string ItemFolder(IZProperties* props) { return PropText(props, u"StoragePath", kNsTransferItem); }

std::u16string ItemPath(IZProperties* props) {
  const std::u16string folder = ItemFolder(props);
  const std::u16string name = ItemName(props);
  return folder.empty() ? name : folder + u"/" + name;
}

bool IsFolder(IZProperties* props) { return !kp::zhost::HasValue(props, u"ItemType", kNsMetadata); }

std::u16string ItemPuoid(IZProperties* props) { return PropText(props, u"PUOID", kNsTransferMtp); }

IZEnumPtr Enumerate(const Transfer& t, LONG flags, IZEnum* filter) {
  VARIANT filterArg = Missing();
  if (filter) {
    filterArg.vt = VT_DISPATCH;
    filterArg.pdispVal = filter;
  }
  IZEnum* result = nullptr;
  Check(t.transfer->Enum(_variant_t(flags), filterArg, &result), "listing the phone");
  return IZEnumPtr(result, false);
}

IZEnumPtr EnumerateFolder(const Transfer& t, const std::u16string& storageId, const std::u16string& folder, LONG flags) {
  IZEnumPtr filter = kp::zhost::NewEnum();
  kp::zhost::Add(filter, Equal(u"StorageID", kNsTransferMtp, storageId));
  if (!folder.empty()) kp::zhost::Add(filter, Equal(u"StoragePath", kNsTransferItem, folder));
  return Enumerate(t, flags, filter);
}

std::u16string CleanPath(const std::string& path) {
  std::u16string out;
  for (char16_t c : U16(path)) {
    if (c == u'\\') c = u'/';
    if (c == u'/' && (out.empty() || out.back() == u'/')) continue;
    out.push_back(c);
  }
  if (!out.empty() && out.back() == u'/') out.pop_back();
  return out;
}

std::vector<IZItemPtr> FindObjects(const Transfer& t, const std::u16string& storageId, const std::string& argument,
                                   const FindOptions& options) {
  IZItemPtr found;
  std::u16string path;
  if (LooksLikePuoid(argument)) {
    IZEnumPtr filter = kp::zhost::NewEnum();
    kp::zhost::Add(filter, Equal(u"PUOID", kNsTransferMtp, U16(argument)));
    for (const IZItemPtr& item : Items(Enumerate(t, kEnumFoldersToo | kEnumNotRecursive, filter)))
      if (ItemPuoid(kp::zhost::Properties(item)) == U16(argument)) found = item;
    if (!found) throw HostError("no object on the phone has the PUOID " + argument);
    path = ItemPath(kp::zhost::Properties(found));
  } else {
    path = CleanPath(argument);
    if (path.empty()) throw UsageError("\"" + argument + "\" names no file or folder on the phone");
    const size_t slash = path.rfind(u'/');
    const std::u16string folder = slash == std::u16string::npos ? u"" : path.substr(0, slash);
    for (const IZItemPtr& item : Items(EnumerateFolder(t, storageId, folder, kEnumFoldersToo | kEnumNotRecursive))) {
      IZPropertiesPtr props = kp::zhost::Properties(item);
      if (ItemFolder(props) == folder && ItemPath(props) == path) found = item;
    }
    if (!found) throw HostError("nothing on the phone at \"" + U8(path) + "\"");
  }
  IZPropertiesPtr props = kp::zhost::Properties(found);
  if (!options.expand || !IsFolder(props)) return {found};
  const std::u16string folderStorage = PropText(props, u"StorageID", kNsTransferMtp);
  const LONG flags = options.foldersToo ? kEnumFoldersToo : 0;
  std::vector<IZItemPtr> below;
  for (const IZItemPtr& item : Items(EnumerateFolder(t, folderStorage.empty() ? storageId : folderStorage, path, flags))) {
    if (ItemPath(kp::zhost::Properties(item)) != path) below.push_back(item);
  }
  if (options.foldersToo) {
    below.push_back(found);
    std::stable_sort(below.begin(), below.end(), [](const IZItemPtr& a, const IZItemPtr& b) {
      return Depth(ItemPath(kp::zhost::Properties(a))) > Depth(ItemPath(kp::zhost::Properties(b)));
    });
  }
  return below;
}

}  // namespace mtphost
