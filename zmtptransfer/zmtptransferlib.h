// The component's own library "ZMTPTransferLib" 1.0 (resource TYPELIB 1 of the module): its
// interfaces, the ids of its classes and the constants of ZMTPTransferConstants.
//
// IZMTPTransfer (dual; DISPIDs in brackets)
//   Init(IUnknown* piDevice, IZItem* piConfig, BSTR strPnPID) [1]
// IZMTPTransferEnum (dual): no members of its own.
// IZMTPTransferInit (IUnknown)
//   GetDevicePnPID(BSTR*), GetPortableDeviceValues(IUnknown**), GetPortableDevice(IUnknown**),
//   SetPortableDevice(IUnknown*)
// _IZInnerMTPCallback (IUnknown)
//   SetOuterCallback(void* pCallback): the transfer object behind the callback, not referenced
#pragma once

#include <platform/atl/atldispatch.h>
#include <platform/com/comdef.h>
#include <platform/com/oaidl.h>
#include <platform/zhost/zitems.h>
#include <platform/zhost/znamespaces.h>

KP_DEFINE_GUID(LIBID_ZMTPTransferLib, "{34CC06C3-DB97-49B0-84DA-25D3FFC2E417}");
inline constexpr UINT kZMTPTransferTypeLibResource = 1;

struct IZMTPTransfer : IDispatch {
  virtual HRESULT STDMETHODCALLTYPE Init(IUnknown* piDevice, IZItem* piConfig, BSTR strPnPID) = 0;

 protected:
  ~IZMTPTransfer() = default;
};
KP_DEFINE_IID(IZMTPTransfer, "B04661B8-82A2-41E9-80CD-B185A3C4823C");

struct IZMTPTransferEnum : IDispatch {
 protected:
  ~IZMTPTransferEnum() = default;
};
KP_DEFINE_IID(IZMTPTransferEnum, "A0496A4E-D8A9-4762-B4E3-FA6039A60479");

struct IZMTPTransferInit : IUnknown {
  virtual HRESULT STDMETHODCALLTYPE GetDevicePnPID(BSTR* pstrPnPID) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetPortableDeviceValues(IUnknown** ppiPortableDeviceValues) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetPortableDevice(IUnknown** ppiPortableDevice) = 0;
  virtual HRESULT STDMETHODCALLTYPE SetPortableDevice(IUnknown* piPortableDevice) = 0;

 protected:
  ~IZMTPTransferInit() = default;
};
KP_DEFINE_IID(IZMTPTransferInit, "76C2C603-F28A-4883-B7EB-2517E3B14E1C");

struct _IZInnerMTPCallback : IUnknown {
  virtual HRESULT STDMETHODCALLTYPE SetOuterCallback(void* pCallback) = 0;

 protected:
  ~_IZInnerMTPCallback() = default;
};
KP_DEFINE_IID(_IZInnerMTPCallback, "83F44B78-2F7F-45F6-B071-F1678A02B3F3");

// ---- the classes ----
KP_DEFINE_GUID(CLSID_ZMTPTransferEnum, "{32CC773E-644C-4EC9-B5F5-68E33AF5DD8E}");
KP_DEFINE_GUID(CLSID_ZMTPTransfer, "{33B929F0-F101-4E42-82AE-2D487928CABC}");
KP_DEFINE_GUID(CLSID__ZInnerMTPCallback, "{344F81D3-F0F2-4B81-9AAB-166B277A5CC8}");

namespace ZMTPTransferLib {
// Tag types: __uuidof(ZMTPTransferLib::ZMTPTransfer) is CLSID_ZMTPTransfer.
struct ZMTPTransferEnum;
struct ZMTPTransfer;
struct _ZInnerMTPCallback;
}  // namespace ZMTPTransferLib
template <>
struct kp::com::UuidTraits<ZMTPTransferLib::ZMTPTransferEnum> {
  static constexpr GUID value = CLSID_ZMTPTransferEnum;
};
template <>
struct kp::com::UuidTraits<ZMTPTransferLib::ZMTPTransfer> {
  static constexpr GUID value = CLSID_ZMTPTransfer;
};
template <>
struct kp::com::UuidTraits<ZMTPTransferLib::_ZInnerMTPCallback> {
  static constexpr GUID value = CLSID__ZInnerMTPCallback;
};

// ---- ZMTPTransferConstants {325F6B7B-3560-4D4E-90E9-44B89D0CBADB} ----
KP_DEFINE_GUID(GUID_ZMTPTransferConstants, "{325F6B7B-3560-4D4E-90E9-44B89D0CBADB}");
inline constexpr const char16_t* MTP_NS = kp::zhost::kNsTransferMtp;
inline constexpr const char16_t* MTP_ASYNCHRONOUS_OPERATION = u"AsynchronousOperation";
inline constexpr const char16_t* MTP_PUOID = u"PUOID";
inline constexpr const char16_t* MTP_ORIGINALFILENAME = u"OriginalFilename";
inline constexpr const char16_t* MTP_ALBUMART = u"AlbumArt";
inline constexpr const char16_t* MTP_STORAGEID = u"StorageID";
inline constexpr const char16_t* MTP_STORAGENAME = u"StorageName";
inline constexpr const char16_t* MTP_SYNCPARTNER = u"SyncPartner";
inline constexpr const char16_t* MTP_POWERSOURCE = u"PowerSource";
inline constexpr const char16_t* MTP_POWERLEVEL = u"PowerLevel";
inline constexpr const char16_t* MTP_PROTOCOL = u"Protocol";
inline constexpr const char16_t* MTP_FRIENDLYNAME = u"FriendlyName";
inline constexpr const char16_t* MTP_DEVICETYPE = u"DeviceType";
inline constexpr const char16_t* MTP_STORAGETYPE = u"StorageType";
inline constexpr const char16_t* MTP_STORAGEFILESYSTEM = u"StorageFileSystem";
inline constexpr const char16_t* MTP_STORAGEDESCRIPTION = u"StorageDescription";
inline constexpr const char16_t* MTP_STORAGESERIALNUMBER = u"StorageSerialNumber";
inline constexpr const char16_t* MTP_DEVICEICON = u"DeviceIcon";
inline constexpr const char16_t* MTP_DEVICEBRANDINGART = u"DeviceBrandingArt";
inline constexpr const char16_t* MTP_CONFIG_PROPERTY_CONFIGXML = u"PropertyConfigXML";
inline constexpr const char16_t* MTP_CONFIG_PROPERTY_EXTENDCONFIGXML = u"ExtendPropertyConfigXML";
inline constexpr const char16_t* MTP_ITEM_PROPERTY_LIST = u"List";
inline constexpr const char16_t* MTP_ITEM_PROPERTY_COUNT = u"Count";
inline constexpr const char16_t* MTP_ITEM_PROPERTY_LISTITEMS = u"ListItems";
inline constexpr const char16_t* MTP_REFERENCEPUOID = u"ReferencePUOID";
inline constexpr const char16_t* MTP_REFERENCES = u"References";
inline constexpr const char16_t* MTP_DEFAULT_MAIN_MUSIC_FOLDER = u"DefaultMainMusicFolder";
inline constexpr const char16_t* MTP_DEFAULT_MAIN_VIDEO_FOLDER = u"DefaultMainVideoFolder";
inline constexpr const char16_t* MTP_DEFAULT_MAIN_IMAGE_FOLDER = u"DefaultMainImageFolder";
inline constexpr const char16_t* MTP_RDSINFO_GUID = u"{EEB4763F-30F9-4933-A610-17A76288B2D4}";

// ---- IDispatch tables ----
KP_BEGIN_DISPATCH_MAP(IZMTPTransfer)
KP_DISPATCH_METHOD(1, Init)
KP_END_DISPATCH_MAP()

// ---- smart pointers ----
_COM_SMARTPTR_TYPEDEF(IZMTPTransfer, __uuidof(IZMTPTransfer));
_COM_SMARTPTR_TYPEDEF(IZMTPTransferEnum, __uuidof(IZMTPTransferEnum));
_COM_SMARTPTR_TYPEDEF(IZMTPTransferInit, __uuidof(IZMTPTransferInit));
_COM_SMARTPTR_TYPEDEF(_IZInnerMTPCallback, __uuidof(_IZInnerMTPCallback));
