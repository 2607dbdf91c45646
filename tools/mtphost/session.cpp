#include "session.h"

#include <platform/com/guidtext.h>
#include <platform/com/objbase.h>
#include <platform/win32/registry.h>
#include <platform/zhost/znamespaces.h>

#include "hostutil.h"
#include "setup.h"

namespace mtphost {
namespace {

constexpr char16_t kTransfersKey[] = u"SOFTWARE\\Ostrel\\KPlatform\\Transfers";

std::vector<StorageInfo> StoragesOf(IZItem* config) {
  std::vector<StorageInfo> out;
  IZPropertiesPtr props = kp::zhost::Properties(config);
  IZEnumPtr list(PropObject(props, u"Storages", kp::zhost::kNsTransferConfig));
  if (!list) return out;
  ForEachElement(list, [&](IUnknownPtr element) {
    IZItemPtr storage(element);
    if (!storage) return;
    IZPropertiesPtr s = kp::zhost::Properties(storage);
    StorageInfo info;
    info.id = PropTextById(s, u"StorageID", ZNS_TRANSFER_CONFIG);
    if (info.id.empty()) info.id = PropText(s, u"StorageID", kp::zhost::kNsTransferMtp);
    info.name = PropText(s, u"StorageDescription", kp::zhost::kNsTransferMtp);
    if (info.name.empty()) info.name = PropTextById(s, u"StorageName", ZNS_TRANSFER_CONFIG);
    info.free = PropIntegerById(s, u"FreeMemory", ZNS_TRANSFER_CONFIG).value_or(-1);
    info.total = PropIntegerById(s, u"TotalMemory", ZNS_TRANSFER_CONFIG).value_or(-1);
    out.push_back(info);
  });
  return out;
}

Transfer Describe(IUnknown* object) {
  Transfer t;
  t.object = object;
  t.transfer = object;
  t.info = object;
  t.control = object;
  if (!t.transfer || !t.info) throw HostError("a transfer plug-in handed out an object that is no transfer");
  auto text = [&](HRESULT (STDMETHODCALLTYPE IZTransferInfo::*get)(BSTR*), const char* what) {
    BSTR b = nullptr;
    Check((t.info->*get)(&b), std::string("reading the transfer's ") + what);
    std::u16string out = b ? b : u"";
    SysFreeString(b);
    return out;
  };
  t.name = text(&IZTransferInfo::get_Name, "name");
  t.uid = text(&IZTransferInfo::get_UID, "UID");
  IZItem* config = nullptr;
  Check(t.info->get_Configuration(&config), "reading the transfer's configuration");
  IZItemPtr held(config, false);
  t.pnpId = PropTextById(kp::zhost::Properties(held), u"PnPID", ZNS_TRANSFER_CONFIG);
  t.storages = StoragesOf(held);
  return t;
}

}  // namespace

StorageInfo Transfer::Storage(const std::string& wanted) const {
  if (storages.empty()) throw HostError("the phone \"" + U8(name) + "\" reports no storage");
  if (wanted.empty()) return storages.front();
  for (const StorageInfo& s : storages)
    if (U8(s.id) == wanted || U8(s.name) == wanted) return s;
  throw UsageError("the phone \"" + U8(name) + "\" has no storage \"" + wanted + "\" (see mtphost devices)");
}

Session::Session(bool setup) {
  Check(CoInitializeEx(nullptr, COINIT_MULTITHREADED), "joining COM");
  if (setup) {
    EnsureRegistered();
    EnsureDefaultPhone();
  }
}

Session::~Session() {
  enumerators_.clear();
  CoUninitialize();
}

const std::vector<IUnknownPtr>& Session::Enumerators() {
  if (created_) return enumerators_;
  created_ = true;
  HKEY key = nullptr;
  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, kTransfersKey, 0, KEY_READ, &key) != ERROR_SUCCESS)
    throw HostError("no transfer plug-in is registered (HKLM\\SOFTWARE\\Ostrel\\KPlatform\\Transfers is missing)");
  std::vector<std::u16string> names;
  for (DWORD i = 0;; ++i) {
    char16_t name[256];
    DWORD size = 256;
    if (RegEnumKeyExW(key, i, name, &size, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS) break;
    names.emplace_back(name, size);
  }
  RegCloseKey(key);
  for (const std::u16string& name : names) {
    CLSID clsid{};
    if (FAILED(CLSIDFromString(name.c_str(), &clsid))) continue;
    IUnknownPtr e;
    Check(CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown, reinterpret_cast<void**>(&e)),
          "creating the transfer plug-in " + U8(name));
    enumerators_.push_back(e);
  }
  if (enumerators_.empty()) throw HostError("no transfer plug-in is registered under HKLM\\SOFTWARE\\Ostrel\\KPlatform\\Transfers");
  return enumerators_;
}

std::vector<Transfer> Session::Transfers(const std::string& pnpId) {
  std::vector<Transfer> out;
  for (const IUnknownPtr& e : Enumerators()) {
    IZTransferEnumPtr transferEnum(e);
    if (!transferEnum) continue;
    IZItemPtr config = kp::zhost::NewItem();
    if (!pnpId.empty())
      kp::zhost::SetValueById(kp::zhost::Properties(config), u"PnPID", ZNS_TRANSFER_CONFIG, _variant_t(U16(pnpId).c_str()));
    IZEnum* list = nullptr;
    Check(transferEnum->GetTransfers(config, &list), "asking for the phones");
    IZEnumPtr held(list, false);
    if (!held) continue;
    ForEachElement(held, [&](IUnknownPtr object) { out.push_back(Describe(object)); });
  }
  return out;
}

Transfer Session::One(const std::string& pnpId) {
  std::vector<Transfer> all = Transfers(pnpId);
  if (all.empty())
    throw HostError(pnpId.empty() ? std::string("no phone is connected")
                                  : "no phone with the PnP id " + pnpId + " is connected (see mtphost devices)");
  if (all.size() > 1) {
    std::string ids;
    for (const Transfer& t : all) ids += "\n  " + U8(t.pnpId) + "  " + U8(t.name);
    throw UsageError("several phones are connected; pick one with --device PNPID:" + ids);
  }
  return all.front();
}

}  // namespace mtphost
