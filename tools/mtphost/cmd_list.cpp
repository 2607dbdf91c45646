// mtphost devices, mtphost list
#include <algorithm>
#include <cstdio>

#include <platform/zhost/znamespaces.h>

#include "commands.h"
#include "hostutil.h"
#include "phoneitems.h"
#include "session.h"

namespace mtphost {
namespace {

using kp::zhost::kNsMetadata;

// Columns padded to the widest cell (by characters, not bytes).
void PrintTable(const std::vector<std::vector<std::string>>& rows) {
  auto width = [](const std::string& s) {
    return static_cast<size_t>(std::count_if(s.begin(), s.end(), [](char c) { return (c & 0xC0) != 0x80; }));
  };
  std::vector<size_t> w;
  for (const auto& row : rows)
    for (size_t i = 0; i < row.size(); ++i) {
      if (w.size() <= i) w.push_back(0);
      w[i] = std::max(w[i], width(row[i]));
    }
  for (const auto& row : rows) {
    std::string line;
    for (size_t i = 0; i < row.size(); ++i) {
      line += row[i];
      if (i + 1 < row.size()) line += std::string(w[i] - width(row[i]) + 2, ' ');
    }
    while (!line.empty() && line.back() == ' ') line.pop_back();
    std::printf("%s\n", line.c_str());
  }
}

}  // namespace

int DevicesCommand(const CommonOptions& common) {
  Session session;
  const std::vector<Transfer> all = session.Transfers(common.device);
  if (all.empty()) {
    std::fprintf(stderr, "mtphost: %s\n",
                 common.device.empty() ? "no phone is connected"
                                       : ("no phone with the PnP id " + common.device + " is connected").c_str());
    return kExitFailed;
  }
  for (const Transfer& t : all) {
    std::printf("%s\n  UID      %s\n  PnP id   %s\n", U8(t.name).c_str(), U8(t.uid).c_str(), U8(t.pnpId).c_str());
    for (const StorageInfo& s : t.storages) {
      std::string space;
      if (s.free >= 0) space = ByteText(static_cast<uint64_t>(s.free)) + " free";
      if (s.total >= 0) space += (space.empty() ? "" : " of ") + ByteText(static_cast<uint64_t>(s.total));
      std::printf("  storage  %s  %s  %s\n", U8(s.id).c_str(), U8(s.name).c_str(), space.c_str());
    }
  }
  return kExitOk;
}

int ListCommand(const CommonOptions& common, const ListOptions& options) {
  Session session;
  const Transfer t = session.One(common.device);
  LONG flags = kEnumFoldersToo | (options.recursive ? 0 : kEnumNotRecursive);
  IZEnumPtr items;
  if (options.changed || options.acquired) {
    flags = options.changed ? kEnumChanged | kEnumDeleted : kEnumAcquired;
    items = Enumerate(t, flags, nullptr);
  } else if (options.path.empty() && common.storage.empty()) {
    items = Enumerate(t, flags, nullptr);  // every storage, from the device object down
  } else {
    const std::u16string folder = CleanPath(options.path);
    items = EnumerateFolder(t, t.Storage(common.storage).id, folder, flags);
    // The walk gives the folder itself first: nothing at all means there is no such folder.
    if (!folder.empty() && kp::zhost::Count(items) == 0) throw HostError("no folder on the phone at \"" + U8(folder) + "\"");
  }
  if (options.xml) {  // a list has no XML form of its own: its items' forms in one <list>
    std::string xml = "<list>";
    ForEachElement(items, [&](IUnknownPtr element) {
      if (IZXMLObjectPtr object{element}) {
        const _bstr_t text = kp::zhost::GetXML(object);
        if (text.length()) xml += U8(static_cast<const char16_t*>(text));
      }
    });
    std::printf("%s</list>\n", xml.c_str());
    return kExitOk;
  }
  std::vector<std::vector<std::string>> rows{{"PATH", "TYPE", "SIZE", "PUOID"}};
  ForEachElement(items, [&](IUnknownPtr element) {
    IZItemPtr item(element);
    if (!item) return;
    IZPropertiesPtr props = kp::zhost::Properties(item);
    const std::string puoid = U8(ItemPuoid(props));
    if (!kp::zhost::HasValue(props, u"Title", kNsMetadata)) {  // a deleted object: its PUOID alone
      rows.push_back({"(deleted)", "", "", puoid});
      return;
    }
    const bool folder = IsFolder(props);
    const std::optional<int64_t> size = PropInteger(props, u"Size", kNsMetadata);
    rows.push_back({U8(ItemPath(props)) + (folder ? "/" : ""), folder ? "folder" : U8(PropText(props, u"ItemType", kNsMetadata)),
                    folder || !size ? "" : ByteText(static_cast<uint64_t>(*size)), puoid});
  });
  if (rows.size() == 1) {
    std::printf("(nothing)\n");
    return kExitOk;
  }
  PrintTable(rows);
  return kExitOk;
}

}  // namespace mtphost
