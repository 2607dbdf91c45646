#include "transferenumfixture.h"

#include <platform/wpd/wpdconstants.h>

namespace ztest {

using kp::zhost::kNsRds;
using kp::zhost::kNsTransferMtp;

void TransferEnumTest::SetUp() {
  TransferTest::SetUp();
  kp::SetSleepHook([this](DWORD ms) {
    std::lock_guard<std::mutex> hold(sleepLock_);
    sleeps_.push_back(ms);
  });
  auto folder = [this](const std::u16string& parent, const std::u16string& name) {
    return ids_[name] = Folder(parent, name);
  };
  auto audio = [this](const std::u16string& parent, const std::u16string& name, ULONGLONG duration) {
    ids_[name] = Object(parent, name, WPD_CONTENT_TYPE_AUDIO, WPD_OBJECT_FORMAT_MP3, [&](IPortableDeviceValues* v) {
      v->SetUnsignedLargeIntegerValue(WPD_MEDIA_DURATION, duration);
      v->SetStringValue(WPD_MEDIA_TITLE, (u"Title of " + name).c_str());
    });
  };
  const std::u16string album = folder(folder(folder(storage_, u"Music"), u"Artist"), u"Album");
  audio(album, u"One.mp3", 61000);
  audio(album, u"Two.mp3", 62000);
  audio(ids_[u"Music"], u"Top.mp3", 63000);
  ids_[u"Pic.png"] = Object(folder(storage_, u"Pictures"), u"Pic.png", WPD_CONTENT_TYPE_IMAGE, WPD_OBJECT_FORMAT_PNG);
  ids_[u"Notes.txt"] = Object(storage_, u"Notes.txt", WPD_CONTENT_TYPE_DOCUMENT, WPD_OBJECT_FORMAT_TEXT);
  audio(storage_, u"Root.mp3", 64000);
  audio(folder(card_, u"Podcasts"), u"Pod.mp3", 65000);

  const std::u16string xml = u"<propertysets><objectpropertyset name=\"ids\" namespace=\"" +
                             std::u16string(kNsTransferMtp) +
                             u"\"><property WPDpropertykey_fmtid=\"{EF6B490D-5CD8-437A-AFFC-DA8B60EE4A3C}\" "
                             u"WPDpropertykey_pid=\"2\" name=\"ObjectID\"/></objectpropertyset></propertysets>";
  SetConfig(config_, u"ExtendPropertyConfigXML", CComVariant(xml.c_str()), ZNS_TRANSFER_MTP);
  enum_ = MakeObject<CEnumTransfer>();
  ASSERT_TRUE(enum_);
  ASSERT_EQ(enum_->Init(device_, config_, CComBSTR(u"")), S_OK);
  Accept({u"audio/mpeg", u"image/png"});
  sink_ = MakeObject<CEventSink>();
  cookie_ = Connect(enum_->Unknown(), sink_);
  ops_ = As<IZTransfer>(enum_->Unknown());
  barrier_ = std::make_unique<DeviceBarrier>(device_);
}

void TransferEnumTest::TearDown() {
  barrier_.reset();
  ops_.Release();
  if (enum_) Disconnect(enum_->Unknown(), cookie_);
  sink_.Release();
  enum_.Release();
  TransferTest::TearDown();
}

std::u16string TransferEnumTest::Object(const std::u16string& parent, const std::u16string& name, const GUID& contentType,
                                const GUID& format, const std::function<void(IPortableDeviceValues*)>& extra) {
  CComPtr<IPortableDeviceValues> values = NewProps(parent, name, contentType);
  values->SetGuidValue(WPD_OBJECT_FORMAT, format);
  values->SetStringValue(WPD_OBJECT_ORIGINAL_FILE_NAME, name.c_str());
  if (extra) extra(values);
  return Create(values);
}

void TransferEnumTest::Accept(const std::vector<CStringW>& types) {
  CComPtr<IZTransferInfo> info = As<IZTransferInfo>(enum_->Unknown());
  CComPtr<IZItem> config;
  ASSERT_EQ(info->get_Configuration(&config), S_OK);
  CComVariant value;
  CKVariant::StringVectorToVariant(&value, types);
  CZItemAccess::SetValue(config, u"AcceptedTypes", ZNS_TRANSFER_CONFIG, value);
}

CComPtr<IZProperties> TransferEnumTest::Criterion(LONG op, const CStringW& name, const CStringW& ns, const VARIANT& value) {
  CComPtr<IZProperties> element = CZItemAccess::CreateFilter(factory_);
  CZItemAccess::AddValue(element, u"EnumOperand", CStringW(kp::zhost::kNsTransferItem), CComVariant(op));
  CZItemAccess::AddValue(element, name, ns, value);
  return element;
}

CComPtr<IZEnum> TransferEnumTest::List(const std::vector<Element>& elements) {
  CComPtr<IZEnum> list = CZItemAccess::CreateList(factory_);
  for (const Element& element : elements) CZItemAccess::AddUnknown(list, element.ptr);
  return list;
}

CComVariant TransferEnumTest::Arg(IUnknown* object) {
  CComPtr<IDispatch> dispatch;
  if (object) object->QueryInterface(&dispatch);
  return CComVariant(static_cast<IDispatch*>(dispatch));
}

std::vector<std::u16string> TransferEnumTest::EnumSync(LONG flags, const VARIANT& filter) {
  CComPtr<IZEnum> result;
  const HRESULT hr = ops_->Enum(CComVariant(static_cast<int>(flags)), filter, &result);
  EXPECT_EQ(hr, S_OK) << kp::Utf16ToUtf8Lossy(ComErrorDocument().GetXML().Str());
  if (!result) return {u"<no result>"};
  return Describe(result);
}

std::u16string TransferEnumTest::NameOfPuoid(const std::u16string& puoid) {
  for (const auto& [name, id] : ids_)
    if (Puoid(id) == puoid) return name;
  return u"?" + puoid;
}

std::u16string TransferEnumTest::Describe(IZItem* item) {
  if (CZItemAccess::HasValue(item, u"OriginalFilename", CStringW(kNsTransferMtp)))
    return CZItemAccess::GetString(item, u"OriginalFilename", CStringW(kNsTransferMtp)).Str();
  if (CZItemAccess::HasValue(item, u"RemoteID", CStringW(kNsRds)))
    return u"ref:" + NameOfPuoid(CZItemAccess::GetString(item, u"RemoteID", CStringW(kNsRds)).Str());
  return u"deleted:" + CZItemAccess::GetString(item, u"PUOID", CStringW(kNsTransferMtp)).Str();
}

std::vector<std::u16string> TransferEnumTest::Describe(IZEnum* list) {
  std::vector<std::u16string> out;
  for (LONG i = 0; i < CZItemAccess::GetCount(list); ++i) out.push_back(Describe(CZItemAccess::GetItem(list, i)));
  return out;
}

std::vector<std::string> TransferEnumTest::EventKinds() {
  Flush(enum_->Unknown());
  std::vector<std::string> out;
  for (IZItem* event : sink_->Events()) {
    const CComVariant device = EventValue(event, u"DeviceEvent");
    if (device.vt == VT_I4) {
      out.push_back("device:" + std::to_string(device.lVal));
      continue;
    }
    std::string kind =
        std::to_string(EventValue(event, u"Method").lVal) + ":" + std::to_string(EventValue(event, u"EventType").lVal);
    const CComVariant status = EventValue(event, u"ItemStatus");
    if (status.vt == VT_I4) kind += ":" + std::to_string(status.lVal);
    out.push_back(kind);
  }
  return out;
}

std::vector<DWORD> TransferEnumTest::Sleeps() {
  std::lock_guard<std::mutex> hold(sleepLock_);
  return sleeps_;
}

}  // namespace ztest
