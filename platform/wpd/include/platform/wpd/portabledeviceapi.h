// The Portable Devices interfaces: the device manager, a device and what hangs off it
// (content, properties, resources, capabilities, object-id enumeration, data streams,
// events), and the bulk-property pair whose callback the client implements.
#pragma once

#include <platform/com/objidl.h>
#include <platform/wpd/portabledevicetypes.h>
#include <platform/wpd/wpdconstants.h>

struct IPortableDeviceContent;
struct IPortableDeviceCapabilities;
struct IPortableDeviceEventCallback;

struct IPortableDeviceManager : IUnknown {
  virtual HRESULT STDMETHODCALLTYPE GetDevices(LPWSTR* pPnPDeviceIDs, DWORD* pcPnPDeviceIDs) = 0;
  virtual HRESULT STDMETHODCALLTYPE RefreshDeviceList() = 0;
  virtual HRESULT STDMETHODCALLTYPE GetDeviceFriendlyName(LPCWSTR pszPnPDeviceID, WCHAR* pDeviceFriendlyName,
                                                          DWORD* pcchDeviceFriendlyName) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetDeviceDescription(LPCWSTR pszPnPDeviceID, WCHAR* pDeviceDescription,
                                                         DWORD* pcchDeviceDescription) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetDeviceManufacturer(LPCWSTR pszPnPDeviceID, WCHAR* pDeviceManufacturer,
                                                          DWORD* pcchDeviceManufacturer) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetDeviceProperty(LPCWSTR pszPnPDeviceID, LPCWSTR pszDevicePropertyName,
                                                      BYTE* pData, DWORD* pcbData, DWORD* pdwType) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetPrivateDevices(LPWSTR* pPnPDeviceIDs, DWORD* pcPnPDeviceIDs) = 0;

 protected:
  ~IPortableDeviceManager() = default;
};
KP_DEFINE_IID(IPortableDeviceManager, "A1567595-4C2F-4574-A6FA-ECEF917B9A40");

// Events reach the callbacks given to Advise on a thread of the opened device, one event at a
// time and one callback after the other, while no lock of the device is held, so a callback
// may call the device (Close and Unadvise included).  How the two wait:
// - Unadvise: from the moment it is called the callback gets nothing more.  A call to it
//   already in progress on the event thread is waited for before Unadvise returns; called
//   from inside a callback it returns at once.
// - Close: calls in progress on other threads end first; then the events not yet delivered are
//   dropped, no further callback starts, and a callback in progress is waited for without any
//   lock of the device held (it may call the device, which answers E_WPD_DEVICE_NOT_OPEN).
//   Once Close returns no callback runs.  Called from inside a callback, Close does not wait
//   for that callback: the event thread ends after it returns.
struct IPortableDevice : IUnknown {
  virtual HRESULT STDMETHODCALLTYPE Open(LPCWSTR pszPnPDeviceID, IPortableDeviceValues* pClientInfo) = 0;
  virtual HRESULT STDMETHODCALLTYPE SendCommand(DWORD dwFlags, IPortableDeviceValues* pParameters,
                                                IPortableDeviceValues** ppResults) = 0;
  virtual HRESULT STDMETHODCALLTYPE Content(IPortableDeviceContent** ppContent) = 0;
  virtual HRESULT STDMETHODCALLTYPE Capabilities(IPortableDeviceCapabilities** ppCapabilities) = 0;
  virtual HRESULT STDMETHODCALLTYPE Cancel() = 0;
  virtual HRESULT STDMETHODCALLTYPE Close() = 0;
  virtual HRESULT STDMETHODCALLTYPE Advise(DWORD dwFlags, IPortableDeviceEventCallback* pCallback,
                                           IPortableDeviceValues* pParameters, LPWSTR* ppszCookie) = 0;
  virtual HRESULT STDMETHODCALLTYPE Unadvise(LPCWSTR pszCookie) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetPnPDeviceID(LPWSTR* ppszPnPDeviceID) = 0;

 protected:
  ~IPortableDevice() = default;
};
KP_DEFINE_IID(IPortableDevice, "625E2DF8-6392-4CF0-9AD1-3CFA5F17775C");

struct IEnumPortableDeviceObjectIDs : IUnknown {
  virtual HRESULT STDMETHODCALLTYPE Next(ULONG cObjects, LPWSTR* pObjIDs, ULONG* pcFetched) = 0;
  virtual HRESULT STDMETHODCALLTYPE Skip(ULONG cObjects) = 0;
  virtual HRESULT STDMETHODCALLTYPE Reset() = 0;
  virtual HRESULT STDMETHODCALLTYPE Clone(IEnumPortableDeviceObjectIDs** ppEnum) = 0;
  virtual HRESULT STDMETHODCALLTYPE Cancel() = 0;

 protected:
  ~IEnumPortableDeviceObjectIDs() = default;
};
KP_DEFINE_IID(IEnumPortableDeviceObjectIDs, "10ECE955-CF41-4728-BFA0-41EEDF1BBF19");

struct IPortableDeviceProperties : IUnknown {
  virtual HRESULT STDMETHODCALLTYPE GetSupportedProperties(LPCWSTR pszObjectID, IPortableDeviceKeyCollection** ppKeys) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetPropertyAttributes(LPCWSTR pszObjectID, REFPROPERTYKEY Key,
                                                          IPortableDeviceValues** ppAttributes) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetValues(LPCWSTR pszObjectID, IPortableDeviceKeyCollection* pKeys,
                                              IPortableDeviceValues** ppValues) = 0;
  virtual HRESULT STDMETHODCALLTYPE SetValues(LPCWSTR pszObjectID, IPortableDeviceValues* pValues,
                                              IPortableDeviceValues** ppResults) = 0;
  virtual HRESULT STDMETHODCALLTYPE Delete(LPCWSTR pszObjectID, IPortableDeviceKeyCollection* pKeys) = 0;
  virtual HRESULT STDMETHODCALLTYPE Cancel() = 0;

 protected:
  ~IPortableDeviceProperties() = default;
};
KP_DEFINE_IID(IPortableDeviceProperties, "7F6D695C-03DF-4439-A809-59266BEEE3A6");

struct IPortableDeviceResources : IUnknown {
  virtual HRESULT STDMETHODCALLTYPE GetSupportedResources(LPCWSTR pszObjectID, IPortableDeviceKeyCollection** ppKeys) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetResourceAttributes(LPCWSTR pszObjectID, REFPROPERTYKEY Key,
                                                          IPortableDeviceValues** ppResourceAttributes) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetStream(LPCWSTR pszObjectID, REFPROPERTYKEY Key, DWORD dwMode,
                                              DWORD* pdwOptimalBufferSize, IStream** ppStream) = 0;
  virtual HRESULT STDMETHODCALLTYPE Delete(LPCWSTR pszObjectID, IPortableDeviceKeyCollection* pKeys) = 0;
  virtual HRESULT STDMETHODCALLTYPE Cancel() = 0;
  virtual HRESULT STDMETHODCALLTYPE CreateResource(IPortableDeviceValues* pResourceAttributes, IStream** ppData,
                                                   DWORD* pdwOptimalWriteBufferSize, LPWSTR* ppszCookie) = 0;

 protected:
  ~IPortableDeviceResources() = default;
};
KP_DEFINE_IID(IPortableDeviceResources, "FD8878AC-D841-4D17-891C-E6829CDB6934");

struct IPortableDeviceContent : IUnknown {
  virtual HRESULT STDMETHODCALLTYPE EnumObjects(DWORD dwFlags, LPCWSTR pszParentObjectID, IPortableDeviceValues* pFilter,
                                                IEnumPortableDeviceObjectIDs** ppEnum) = 0;
  virtual HRESULT STDMETHODCALLTYPE Properties(IPortableDeviceProperties** ppProperties) = 0;
  virtual HRESULT STDMETHODCALLTYPE Transfer(IPortableDeviceResources** ppResources) = 0;
  virtual HRESULT STDMETHODCALLTYPE CreateObjectWithPropertiesOnly(IPortableDeviceValues* pValues,
                                                                   LPWSTR* ppszObjectID) = 0;
  virtual HRESULT STDMETHODCALLTYPE CreateObjectWithPropertiesAndData(IPortableDeviceValues* pValues, IStream** ppData,
                                                                      DWORD* pdwOptimalWriteBufferSize,
                                                                      LPWSTR* ppszCookie) = 0;
  virtual HRESULT STDMETHODCALLTYPE Delete(DWORD dwOptions, IPortableDevicePropVariantCollection* pObjectIDs,
                                           IPortableDevicePropVariantCollection** ppResults) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetObjectIDsFromPersistentUniqueIDs(
      IPortableDevicePropVariantCollection* pPersistentUniqueIDs, IPortableDevicePropVariantCollection** ppObjectIDs) = 0;
  virtual HRESULT STDMETHODCALLTYPE Cancel() = 0;
  virtual HRESULT STDMETHODCALLTYPE Move(IPortableDevicePropVariantCollection* pObjectIDs,
                                         LPCWSTR pszDestinationFolderObjectID,
                                         IPortableDevicePropVariantCollection** ppResults) = 0;
  virtual HRESULT STDMETHODCALLTYPE Copy(IPortableDevicePropVariantCollection* pObjectIDs,
                                         LPCWSTR pszDestinationFolderObjectID,
                                         IPortableDevicePropVariantCollection** ppResults) = 0;

 protected:
  ~IPortableDeviceContent() = default;
};
KP_DEFINE_IID(IPortableDeviceContent, "6A96ED84-7C73-4480-9938-BF5AF477D426");

struct IPortableDeviceCapabilities : IUnknown {
  virtual HRESULT STDMETHODCALLTYPE GetSupportedCommands(IPortableDeviceKeyCollection** ppCommands) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetCommandOptions(REFPROPERTYKEY Command, IPortableDeviceValues** ppOptions) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetFunctionalCategories(IPortableDevicePropVariantCollection** ppCategories) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetFunctionalObjects(REFGUID Category,
                                                         IPortableDevicePropVariantCollection** ppObjectIDs) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetSupportedContentTypes(REFGUID Category,
                                                             IPortableDevicePropVariantCollection** ppContentTypes) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetSupportedFormats(REFGUID ContentType,
                                                        IPortableDevicePropVariantCollection** ppFormats) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetSupportedFormatProperties(REFGUID Format,
                                                                 IPortableDeviceKeyCollection** ppKeys) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetFixedPropertyAttributes(REFGUID Format, REFPROPERTYKEY Key,
                                                               IPortableDeviceValues** ppAttributes) = 0;
  virtual HRESULT STDMETHODCALLTYPE Cancel() = 0;
  virtual HRESULT STDMETHODCALLTYPE GetSupportedEvents(IPortableDevicePropVariantCollection** ppEvents) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetEventOptions(REFGUID Event, IPortableDeviceValues** ppOptions) = 0;

 protected:
  ~IPortableDeviceCapabilities() = default;
};
KP_DEFINE_IID(IPortableDeviceCapabilities, "2C8C6DBF-E3DC-4061-BECC-8542E810D126");

struct IPortableDeviceDataStream : IStream {
  virtual HRESULT STDMETHODCALLTYPE GetObjectID(LPWSTR* ppszObjectID) = 0;
  virtual HRESULT STDMETHODCALLTYPE Cancel() = 0;

 protected:
  ~IPortableDeviceDataStream() = default;
};
KP_DEFINE_IID(IPortableDeviceDataStream, "88E04DB3-1012-4D64-9996-F703A950D3F4");

struct IPortableDeviceEventCallback : IUnknown {
  virtual HRESULT STDMETHODCALLTYPE OnEvent(IPortableDeviceValues* pEventParameters) = 0;

 protected:
  ~IPortableDeviceEventCallback() = default;
};
KP_DEFINE_IID(IPortableDeviceEventCallback, "A8792A31-F385-493C-A893-40F64EB45F6E");

struct IPortableDevicePropertiesBulkCallback : IUnknown {
  virtual HRESULT STDMETHODCALLTYPE OnStart(REFGUID pContext) = 0;
  virtual HRESULT STDMETHODCALLTYPE OnProgress(REFGUID pContext, IPortableDeviceValuesCollection* pResults) = 0;
  virtual HRESULT STDMETHODCALLTYPE OnEnd(REFGUID pContext, HRESULT hrStatus) = 0;

 protected:
  ~IPortableDevicePropertiesBulkCallback() = default;
};
KP_DEFINE_IID(IPortableDevicePropertiesBulkCallback, "9DEACB80-11E8-40E3-A9F3-F557986A7845");

struct IPortableDevicePropertiesBulk : IUnknown {
  virtual HRESULT STDMETHODCALLTYPE QueueGetValuesByObjectList(IPortableDevicePropVariantCollection* pObjectIDs,
                                                               IPortableDeviceKeyCollection* pKeys,
                                                               IPortableDevicePropertiesBulkCallback* pCallback,
                                                               GUID* pContext) = 0;
  virtual HRESULT STDMETHODCALLTYPE QueueGetValuesByObjectFormat(REFGUID pguidObjectFormat, LPCWSTR pszParentObjectID,
                                                                 DWORD dwDepth, IPortableDeviceKeyCollection* pKeys,
                                                                 IPortableDevicePropertiesBulkCallback* pCallback,
                                                                 GUID* pContext) = 0;
  virtual HRESULT STDMETHODCALLTYPE QueueSetValuesByObjectList(IPortableDeviceValuesCollection* pObjectValues,
                                                               IPortableDevicePropertiesBulkCallback* pCallback,
                                                               GUID* pContext) = 0;
  virtual HRESULT STDMETHODCALLTYPE Start(REFGUID pContext) = 0;
  virtual HRESULT STDMETHODCALLTYPE Cancel(REFGUID pContext) = 0;

 protected:
  ~IPortableDevicePropertiesBulk() = default;
};
KP_DEFINE_IID(IPortableDevicePropertiesBulk, "482B05C0-4056-44ED-9E0F-5E23B009DA93");

_COM_SMARTPTR_TYPEDEF(IPortableDeviceManager, __uuidof(IPortableDeviceManager));
_COM_SMARTPTR_TYPEDEF(IPortableDevice, __uuidof(IPortableDevice));
_COM_SMARTPTR_TYPEDEF(IEnumPortableDeviceObjectIDs, __uuidof(IEnumPortableDeviceObjectIDs));
_COM_SMARTPTR_TYPEDEF(IPortableDeviceProperties, __uuidof(IPortableDeviceProperties));
_COM_SMARTPTR_TYPEDEF(IPortableDeviceResources, __uuidof(IPortableDeviceResources));
_COM_SMARTPTR_TYPEDEF(IPortableDeviceContent, __uuidof(IPortableDeviceContent));
_COM_SMARTPTR_TYPEDEF(IPortableDeviceCapabilities, __uuidof(IPortableDeviceCapabilities));
_COM_SMARTPTR_TYPEDEF(IPortableDeviceDataStream, __uuidof(IPortableDeviceDataStream));
_COM_SMARTPTR_TYPEDEF(IPortableDeviceEventCallback, __uuidof(IPortableDeviceEventCallback));
_COM_SMARTPTR_TYPEDEF(IPortableDevicePropertiesBulkCallback, __uuidof(IPortableDevicePropertiesBulkCallback));
_COM_SMARTPTR_TYPEDEF(IPortableDevicePropertiesBulk, __uuidof(IPortableDevicePropertiesBulk));

// Delete options.
inline constexpr DWORD PORTABLE_DEVICE_DELETE_NO_RECURSION = 0;
inline constexpr DWORD PORTABLE_DEVICE_DELETE_WITH_RECURSION = 1;
