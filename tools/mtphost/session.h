// The host's side of discovery: the transfer plug-ins listed under the platform's key are
// created by class id and asked for their transfer objects with a configuration item.
#pragma once

#include <string>
#include <vector>

#include <platform/zhost/zitems.h>
#include <platform/zhost/ztransfer.h>

namespace mtphost {

// One storage of a phone, as its configuration item tells it.
struct StorageInfo {
  std::u16string id;
  std::u16string name;
  int64_t free = -1, total = -1;
};

// One transfer object (one phone).
struct Transfer {
  IUnknownPtr object;
  IZTransferPtr transfer;
  IZTransferInfoPtr info;
  IZEventControlPtr control;
  std::u16string name, uid, pnpId;
  std::vector<StorageInfo> storages;

  // The storage --storage names (its id or its name), or the first one.
  StorageInfo Storage(const std::string& wanted) const;
};

class Session {
 public:
  // Joins COM's multithreaded apartment; with setup, registers what is missing and makes the
  // default phone first.
  explicit Session(bool setup = true);
  ~Session();
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  // The enumerators of every registered transfer plug-in (created on first use).
  const std::vector<IUnknownPtr>& Enumerators();
  // Every transfer object handed out, or only the one for pnpId.
  std::vector<Transfer> Transfers(const std::string& pnpId);
  // Exactly one: the one for pnpId, or the only phone there is.  Throws HostError when there
  // is none, or (usage) when several are there and none was named.
  Transfer One(const std::string& pnpId);

 private:
  std::vector<IUnknownPtr> enumerators_;
  bool created_ = false;
};

}  // namespace mtphost
