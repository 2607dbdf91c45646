// mtphost send, fetch, delete: asynchronous operations with progress.
#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <set>

#include <platform/win32/fileapi.h>
#include <platform/win32/lasterror.h>
#include <platform/zhost/znamespaces.h>

#include "commands.h"
#include "hostutil.h"
#include "operation.h"
#include "pcitems.h"
#include "phoneitems.h"
#include "session.h"

namespace mtphost {
namespace {

namespace fs = std::filesystem;
using kp::zhost::kNsMetadata;

constexpr LONG kAsynchronous = 0x01000000;

IZEnumPtr ListOf(const std::vector<IZItemPtr>& items) {
  IZEnumPtr list = kp::zhost::NewEnum();
  for (const IZItemPtr& item : items) kp::zhost::Add(list, item);
  return list;
}

std::string FailureText(const HostEvent& e) {
  std::string text = ErrorDocumentText(e.errorXml);
  return text.empty() ? std::string() : ": " + text;
}

// The objects all arguments name, each once.
std::vector<IZItemPtr> FindAll(const Transfer& t, const std::string& storage, const std::vector<std::string>& arguments,
                               const FindOptions& options) {
  const std::u16string storageId = t.Storage(storage).id;
  std::vector<IZItemPtr> out;
  std::set<std::u16string> seen;
  for (const std::string& argument : arguments)
    for (const IZItemPtr& item : FindObjects(t, storageId, argument, options)) {
      const std::u16string puoid = ItemPuoid(kp::zhost::Properties(item));
      if (puoid.empty() || seen.insert(puoid).second) out.push_back(item);
    }
  return out;
}

// Moves a fetched file into the folder without replacing what is there: a taken name gets
// "[1]", "[2]", ... before its extension.  The path it got, or empty when it could not move.
std::string MoveInto(const std::u16string& from, const std::string& folder, std::string& error) {
  const fs::path name = LinuxPath(LastComponent(from));
  const std::string stem = name.stem().string(), extension = name.extension().string();
  for (int k = 0; k < 10000; ++k) {
    const fs::path target = fs::path(folder) / (k == 0 ? name.string() : stem + "[" + std::to_string(k) + "]" + extension);
    if (MoveFileExW(from.c_str(), WindowsPath(target.string()).c_str(), MOVEFILE_COPY_ALLOWED)) return target.string();
    const DWORD err = GetLastError();
    if (err != ERROR_ALREADY_EXISTS && err != ERROR_FILE_EXISTS) {
      error = U8(_com_error(HRESULT_FROM_WIN32(err)).ErrorMessage());
      return {};
    }
  }
  error = "no free name left";
  return {};
}

}  // namespace

int SendCommand(const CommonOptions& common, const SendOptions& options) {
  const std::vector<std::string> files = CollectFiles(options.paths);
  Session session;
  const Transfer t = session.One(common.device);
  const std::u16string storageId = common.storage.empty() ? std::u16string() : t.Storage(common.storage).id;
  std::vector<IZItemPtr> items;
  for (const std::string& file : files) items.push_back(FileItem(file, storageId));
  IZEnumPtr list = options.playlist.empty() ? ListOf(items) : ListOf({PlaylistItem(U16(options.playlist), items, storageId)});
  const Outcome outcome = RunOperation(
      t, kOpSend, "sending",
      [&] { return t.transfer->Send(list, _variant_t(kAsynchronous)); },
      [&](const HostEvent& e, Progress& progress) {
        if (!e.item) return;
        IZPropertiesPtr props = kp::zhost::Properties(e.item);
        const std::string path = U8(ItemPath(props));
        if (e.type == kEventItemDeleted) {
          progress.Line((e.status == kItemFailed ? "not replaced  " : "replaced      ") + path);
        } else if (e.status == kItemFailed) {
          progress.Line("failed        " + U8(ItemName(props)) + FailureText(e));
        } else if (e.status == kItemOnDevice) {
          progress.Line("on the phone  " + path);
        } else {
          progress.Line("sent          " + path);
        }
      });
  return Report(outcome, "sent");
}

int FetchCommand(const CommonOptions& common, const FetchOptions& options) {
  std::error_code ec;
  if (!fs::is_directory(options.to, ec)) throw UsageError("--to " + options.to + " is not a folder");
  const std::string folder = fs::absolute(options.to).lexically_normal().string();
  Session session;
  const Transfer t = session.One(common.device);
  const std::vector<IZItemPtr> items = FindAll(t, common.storage, options.objects, {.expand = true});
  if (items.empty()) throw HostError("the folders named hold no files");
  int moveFailures = 0;
  Outcome outcome = RunOperation(
      t, kOpFetch, "fetching",
      [&] {
        IZEnum* unused = nullptr;
        return t.transfer->Fetch(ListOf(items), _variant_t(kAsynchronous), &unused);
      },
      [&](const HostEvent& e, Progress& progress) {
        if (!e.item) return;
        IZPropertiesPtr props = kp::zhost::Properties(e.item);
        const std::string path = U8(ItemPath(props));
        if (e.status == kItemFailed) {
          progress.Line("failed   " + path + FailureText(e));
          return;
        }
        const std::u16string uri = PropText(props, u"URI", kNsMetadata);
        std::string error;
        const std::string target = uri.empty() ? std::string() : MoveInto(uri, folder, error);
        if (target.empty()) {
          ++moveFailures;
          progress.Line("failed   " + path + ": fetched to " + LinuxPath(uri) + " but not moved: " + error);
        } else {
          progress.Line("fetched  " + path + " -> " + target);
        }
      });
  outcome.itemsDone -= moveFailures;
  outcome.itemsFailed += moveFailures;
  return Report(outcome, "fetched");
}

int DeleteCommand(const CommonOptions& common, const DeleteOptions& options) {
  Session session;
  const Transfer t = session.One(common.device);
  const std::vector<IZItemPtr> items =
      FindAll(t, common.storage, options.objects, {.expand = options.recursive, .foldersToo = true});
  if (!options.recursive)
    for (const IZItemPtr& item : items) {
      IZPropertiesPtr props = kp::zhost::Properties(item);
      if (IsFolder(props))
        throw UsageError("\"" + U8(ItemPath(props)) + "\" is a folder: --recursive deletes it with everything in it");
    }
  const Outcome outcome = RunOperation(
      t, kOpDelete, "deleting",
      [&] { return t.transfer->Delete(ListOf(items), _variant_t(kAsynchronous)); },
      [&](const HostEvent& e, Progress& progress) {
        if (!e.item) return;
        const std::string path = U8(ItemPath(kp::zhost::Properties(e.item)));
        progress.Line((e.status == kItemFailed ? "not deleted  " : "deleted      ") + path);
      });
  return Report(outcome, "deleted");
}

}  // namespace mtphost
