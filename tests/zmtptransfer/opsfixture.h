// The transfer operations as the host drives them: a transfer object made by its class
// factory and initialised with the simulated phone "p1", a listener, a PC folder for source
// files and a private temporary folder (the fetch folder lies below it), host items and lists,
// and views of what the phone and the PC hold afterwards.  Pauses of the failure rules take
// no time (the sleep hook).
#pragma once

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include <kutilitylib/kbuf.h>

#include "transferfixture.h"
#include "zmtptransfer/zitemaccess.h"

namespace ztest {

// One property of a host item: name, namespace URI, value.
struct Prop {
  std::u16string name;
  std::u16string ns;
  CComVariant value;
};

inline Prop Meta(const char16_t* name, const CComVariant& value) { return {name, kp::zhost::kNsMetadata, value}; }
inline Prop Mtp(const char16_t* name, const CComVariant& value) { return {name, kp::zhost::kNsTransferMtp, value}; }
inline Prop ItemNs(const char16_t* name, const CComVariant& value) { return {name, kp::zhost::kNsTransferItem, value}; }

// (Method, EventType, ItemStatus) of a status event.
using Status = std::tuple<LONG, LONG, LONG>;

class OpsTest : public TransferTest {
 protected:
  void SetUp() override {
    TransferTest::SetUp();
    kp::SetSleepHook([](DWORD) {});
    pc_ = root_ + "/pc";
    tmp_ = root_ + "/tmp";
    std::filesystem::create_directories(pc_);
    std::filesystem::create_directories(tmp_);
    chmod(tmp_.c_str(), 0700);
    const char* tmp = std::getenv("TMP");
    savedTmp_ = tmp ? std::optional<std::string>(tmp) : std::nullopt;
    setenv("TMP", tmp_.c_str(), 1);
    ASSERT_NO_FATAL_FAILURE(Start());
  }
  void TearDown() override {
    Stop();
    savedTmp_ ? setenv("TMP", savedTmp_->c_str(), 1) : unsetenv("TMP");
    TransferTest::TearDown();
  }
  // A fresh transfer object with the configuration item as it is now.
  void Start() {
    object_ = NewTransfer();
    ASSERT_TRUE(object_);
    ASSERT_EQ(object_->Init(device_, config_, CComBSTR(u"ignored")), S_OK);
    ops_ = As<IZTransfer>(object_);
    sink_ = MakeObject<CEventSink>();
    cookie_ = Connect(object_, sink_);
  }
  void Stop() {
    if (!object_) return;
    Disconnect(object_, cookie_);
    ops_.Release();
    object_.Release();
    sink_.Release();
  }

  // ---- the PC ----
  // A file of the PC folder (below `sub`, created) with the bytes; its path.
  std::string PcFile(const std::string& name, const std::string& bytes, const std::string& sub = "") {
    const std::string dir = sub.empty() ? pc_ : pc_ + "/" + sub;
    std::filesystem::create_directories(dir);
    const std::string path = dir + "/" + name;
    std::ofstream(path, std::ios::binary) << bytes;
    return path;
  }
  static std::string Pattern(size_t n, char seed = 'a') {
    std::string s(n, '\0');
    for (size_t i = 0; i < n; ++i) s[i] = static_cast<char>(seed + (i * 7 + i / 251) % 26);
    return s;
  }
  std::string FetchDir() const { return tmp_ + "/MTPTemp"; }
  // Every file below the temporary folder, relative to it, with its bytes.
  std::map<std::string, std::string> TempFiles() const {
    std::map<std::string, std::string> out;
    for (const auto& e : std::filesystem::recursive_directory_iterator(tmp_))
      if (e.is_regular_file()) out[std::filesystem::relative(e.path(), tmp_).string()] = ReadFile(e.path().string());
    return out;
  }
  // A local path as the component writes it ("\" separators) in Linux form.
  static std::string LinuxPath(const std::u16string& path) {
    std::string s = kp::Utf16ToUtf8Lossy(path);
    if (s.size() >= 2 && s[1] == ':') s.erase(0, 2);
    for (char& c : s)
      if (c == '\\') c = '/';
    return s;
  }

  // ---- host items ----
  CComPtr<IZItem> Item(std::initializer_list<Prop> props) {
    CComPtr<IZItem> item = CZItemAccess::CreateItem(factory_);
    for (const Prop& p : props) CZItemAccess::SetValue(item, p.name.c_str(), p.ns.c_str(), p.value);
    return item;
  }
  // A music file item: "URI", "ItemType" audio/mpeg, "FileName" and the tags given.
  CComPtr<IZItem> Song(const std::string& path, const char16_t* title, const char16_t* artist,
                       const char16_t* album, const char16_t* type = u"audio/mpeg") {
    CComPtr<IZItem> item = Item({Meta(u"URI", CComVariant(kp::Utf8ToUtf16Lossy(path).c_str())),
                                 Meta(u"ItemType", CComVariant(type))});
    SetFileName(item, std::filesystem::path(path).filename().string());
    if (title) CZItemAccess::SetValue(item, u"Title", kp::zhost::kNsMetadata, CComVariant(title));
    if (artist) CZItemAccess::SetValue(item, u"Artist", kp::zhost::kNsMetadata, CComVariant(artist));
    if (album) CZItemAccess::SetValue(item, u"Album", kp::zhost::kNsMetadata, CComVariant(album));
    return item;
  }
  static void SetFileName(IZItem* item, const std::string& name) {
    CZItemAccess::SetValue(item, u"FileName", kp::zhost::kNsDatastore, CComVariant(kp::Utf8ToUtf16Lossy(name).c_str()));
  }
  CComPtr<IZEnum> List(std::initializer_list<IZItem*> items) {
    CComPtr<IZEnum> list = CZItemAccess::CreateList(factory_);
    for (IZItem* item : items) CZItemAccess::Add(list, CComQIPtr<IDispatch>(item));
    return list;
  }
  static std::u16string Text(IZItem* item, const char16_t* name, const char16_t* ns = kp::zhost::kNsMetadata) {
    return std::u16string(CZItemAccess::GetString(item, name, ns).View());
  }

  // ---- operations ----
  HRESULT Send(IZEnum* list, LONG flags = 0) { return Done(ops_->Send(list, CComVariant(flags))); }
  HRESULT Fetch(IZEnum* list, LONG flags, CComPtr<IZEnum>& result) {
    result.Release();
    return Done(ops_->Fetch(list, CComVariant(flags), &result));
  }
  HRESULT Delete(IZEnum* list) { return Done(ops_->Delete(list, CComVariant(0))); }
  // The call's error code is kept for code_, and every event it raised is delivered.
  HRESULT Done(HRESULT hr) {
    code_ = ComErrorCode(hr);
    Flush(object_);
    return hr;
  }
  std::vector<Status> Statuses() {
    std::vector<Status> out;
    for (const auto& e : sink_->Events()) {
      const LONG type = EventValue(e, u"EventType").lVal;
      if (type == 2 || EventValue(e, u"DeviceEvent").vt != VT_EMPTY) continue;
      const CComVariant status = EventValue(e, u"ItemStatus");
      out.emplace_back(EventValue(e, u"Method").lVal, type, status.vt == VT_I4 ? status.lVal : 0);
    }
    return out;
  }
  // The "Item" of each status event of that type, in order.
  std::vector<CComPtr<IZItem>> StatusItems(LONG type) {
    std::vector<CComPtr<IZItem>> out;
    for (const auto& e : sink_->Events()) {
      if (EventValue(e, u"EventType").lVal != type) continue;
      const CComVariant v = EventValue(e, u"Item");
      out.push_back(CComQIPtr<IZItem>(v.vt == VT_UNKNOWN ? v.punkVal : nullptr));
    }
    return out;
  }
  // The progress events, in order.
  std::vector<CComPtr<IZItem>> Progress() {
    std::vector<CComPtr<IZItem>> out;
    for (const auto& e : sink_->Events())
      if (EventValue(e, u"EventType").lVal == 2) out.push_back(e);
    return out;
  }
  // The error code in the "ErrorXML" of the n-th status event of that type.
  LONG StatusError(LONG type, size_t n = 0) {
    size_t seen = 0;
    for (const auto& e : sink_->Events()) {
      if (EventValue(e, u"EventType").lVal != type) continue;
      if (seen++ != n) continue;
      const CComVariant xml = EventValue(e, u"ErrorXML");
      if (xml.vt != VT_BSTR) return 0;
      CKException doc;
      doc.LoadXML(CStringW(xml.bstrVal));
      return CKException::GetEntryCode(doc.GetEntry(true));
    }
    return -1;
  }

  // ---- the phone ----
  // Every object below the storages as "storage/folder/.../name" (the original file name,
  // else the object name), "Internal" and "Card" for the two storages.
  std::set<std::u16string> Tree() {
    std::set<std::u16string> out;
    Walk(storage_, u"Internal", out);
    Walk(card_, u"Card", out);
    return out;
  }
  void Walk(const std::u16string& parent, const std::u16string& path, std::set<std::u16string>& out) {
    CComPtr<IEnumPortableDeviceObjectIDs> ids;
    ASSERT_EQ(content_->EnumObjects(0, parent.c_str(), nullptr, &ids), S_OK);
    for (;;) {
      LPWSTR id = nullptr;
      ULONG fetched = 0;
      if (ids->Next(1, &id, &fetched) != S_OK || fetched == 0) break;
      const std::u16string child = Take(id);
      std::u16string name = Str(child, WPD_OBJECT_ORIGINAL_FILE_NAME);
      if (name.empty()) name = Str(child, WPD_OBJECT_NAME);
      out.insert(path + u"/" + name);
      Walk(child, path + u"/" + name, out);
    }
  }
  // The objects of Tree that are no folders.
  std::set<std::u16string> Files() {
    std::set<std::u16string> out;
    for (const std::u16string& path : Tree()) {
      const std::u16string id = IdOf(path);
      CComPtr<IPortableDeviceValues> v;
      GUID type = GUID_NULL;
      if (SUCCEEDED(props_->GetValues(id.c_str(), nullptr, &v))) v->GetGuidValue(WPD_OBJECT_CONTENT_TYPE, &type);
      if (type != WPD_CONTENT_TYPE_FOLDER) out.insert(path);
    }
    return out;
  }
  // The id of the object at "storage/.../name" of Tree; empty when there is none.
  std::u16string IdOf(const std::u16string& path) {
    const size_t slash = path.find(u'/');
    std::u16string id = path.substr(0, slash) == u"Card" ? card_ : storage_;
    size_t start = slash + 1;
    while (start <= path.size()) {
      const size_t end = std::min(path.find(u'/', start), path.size());
      const std::u16string part = path.substr(start, end - start);
      CComPtr<IEnumPortableDeviceObjectIDs> ids;
      if (content_->EnumObjects(0, id.c_str(), nullptr, &ids) != S_OK) return u"";
      std::u16string found;
      for (;;) {
        LPWSTR child = nullptr;
        ULONG fetched = 0;
        if (ids->Next(1, &child, &fetched) != S_OK || fetched == 0) break;
        std::u16string c = Take(child);
        std::u16string name = Str(c, WPD_OBJECT_ORIGINAL_FILE_NAME);
        if (name.empty()) name = Str(c, WPD_OBJECT_NAME);
        if (name == part && found.empty()) found = c;
      }
      if (found.empty()) return u"";
      id = found;
      start = end + 1;
    }
    return id;
  }
  void RemoveObject(const std::u16string& id) {
    auto ids = Make<IPortableDevicePropVariantCollection>(CLSID_PortableDevicePropVariantCollection);
    PROPVARIANT pv;
    pv.vt = VT_LPWSTR;
    pv.pwszVal = const_cast<LPWSTR>(id.c_str());
    ids->Add(&pv);
    EXPECT_EQ(content_->Delete(PORTABLE_DEVICE_DELETE_NO_RECURSION, ids, nullptr), S_OK);
  }
  // The data of a phone object.
  std::string Data(const std::u16string& id) {
    CKBufMalloc buffer;
    if (!wpd_.GetResource(id.c_str(), WPD_RESOURCE_DEFAULT, buffer)) return "<unreadable>";
    return std::string(reinterpret_cast<const char*>(buffer.GetBuf()), static_cast<size_t>(buffer.GetSize()));
  }
  std::vector<std::u16string> References(const std::u16string& id) {
    CComPtr<IPortableDeviceValues> v;
    std::vector<std::u16string> out;
    if (FAILED(props_->GetValues(id.c_str(), nullptr, &v))) return out;
    CComPtr<IPortableDevicePropVariantCollection> refs;
    if (FAILED(v->GetIPortableDevicePropVariantCollectionValue(WPD_OBJECT_REFERENCES, &refs))) return out;
    DWORD n = 0;
    refs->GetCount(&n);
    for (DWORD i = 0; i < n; ++i) out.push_back(At(refs, i));
    return out;
  }

  std::string pc_;
  std::string tmp_;
  std::optional<std::string> savedTmp_;
  CComPtr<IZMTPTransfer> object_;
  CComPtr<IZTransfer> ops_;
  CComPtr<CEventSink> sink_;
  DWORD cookie_ = 0;
  LONG code_ = 0;
};

}  // namespace ztest
