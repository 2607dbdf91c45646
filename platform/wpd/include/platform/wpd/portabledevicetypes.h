// The Portable Devices value set and collections: the containers every WPD call takes and
// gives.  Strings and buffers handed out are task memory; values are copied in and out.
#pragma once

#include <platform/com/comip.h>
#include <platform/com/comtypes.h>
#include <platform/com/unknwn.h>
#include <platform/wpd/propkey.h>

struct IPropertyStore;
struct IPortableDeviceKeyCollection;
struct IPortableDevicePropVariantCollection;
struct IPortableDeviceValuesCollection;

struct IPortableDeviceValues : IUnknown {
  virtual HRESULT STDMETHODCALLTYPE GetCount(DWORD* pcelt) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetAt(DWORD index, PROPERTYKEY* pKey, PROPVARIANT* pValue) = 0;
  virtual HRESULT STDMETHODCALLTYPE SetValue(REFPROPERTYKEY key, const PROPVARIANT* pValue) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetValue(REFPROPERTYKEY key, PROPVARIANT* pValue) = 0;
  virtual HRESULT STDMETHODCALLTYPE SetStringValue(REFPROPERTYKEY key, LPCWSTR Value) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetStringValue(REFPROPERTYKEY key, LPWSTR* pValue) = 0;
  virtual HRESULT STDMETHODCALLTYPE SetUnsignedIntegerValue(REFPROPERTYKEY key, ULONG Value) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetUnsignedIntegerValue(REFPROPERTYKEY key, ULONG* pValue) = 0;
  virtual HRESULT STDMETHODCALLTYPE SetSignedIntegerValue(REFPROPERTYKEY key, LONG Value) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetSignedIntegerValue(REFPROPERTYKEY key, LONG* pValue) = 0;
  virtual HRESULT STDMETHODCALLTYPE SetUnsignedLargeIntegerValue(REFPROPERTYKEY key, ULONGLONG Value) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetUnsignedLargeIntegerValue(REFPROPERTYKEY key, ULONGLONG* pValue) = 0;
  virtual HRESULT STDMETHODCALLTYPE SetSignedLargeIntegerValue(REFPROPERTYKEY key, LONGLONG Value) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetSignedLargeIntegerValue(REFPROPERTYKEY key, LONGLONG* pValue) = 0;
  virtual HRESULT STDMETHODCALLTYPE SetFloatValue(REFPROPERTYKEY key, FLOAT Value) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetFloatValue(REFPROPERTYKEY key, FLOAT* pValue) = 0;
  virtual HRESULT STDMETHODCALLTYPE SetErrorValue(REFPROPERTYKEY key, HRESULT Value) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetErrorValue(REFPROPERTYKEY key, HRESULT* pValue) = 0;
  virtual HRESULT STDMETHODCALLTYPE SetKeyValue(REFPROPERTYKEY key, REFPROPERTYKEY Value) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetKeyValue(REFPROPERTYKEY key, PROPERTYKEY* pValue) = 0;
  virtual HRESULT STDMETHODCALLTYPE SetBoolValue(REFPROPERTYKEY key, BOOL Value) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetBoolValue(REFPROPERTYKEY key, BOOL* pValue) = 0;
  virtual HRESULT STDMETHODCALLTYPE SetIUnknownValue(REFPROPERTYKEY key, IUnknown* pValue) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetIUnknownValue(REFPROPERTYKEY key, IUnknown** ppValue) = 0;
  virtual HRESULT STDMETHODCALLTYPE SetGuidValue(REFPROPERTYKEY key, REFGUID Value) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetGuidValue(REFPROPERTYKEY key, GUID* pValue) = 0;
  virtual HRESULT STDMETHODCALLTYPE SetBufferValue(REFPROPERTYKEY key, BYTE* pValue, DWORD cbValue) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetBufferValue(REFPROPERTYKEY key, BYTE** ppValue, DWORD* pcbValue) = 0;
  virtual HRESULT STDMETHODCALLTYPE SetIPortableDeviceValuesValue(REFPROPERTYKEY key, IPortableDeviceValues* pValue) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetIPortableDeviceValuesValue(REFPROPERTYKEY key, IPortableDeviceValues** ppValue) = 0;
  virtual HRESULT STDMETHODCALLTYPE SetIPortableDevicePropVariantCollectionValue(
      REFPROPERTYKEY key, IPortableDevicePropVariantCollection* pValue) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetIPortableDevicePropVariantCollectionValue(
      REFPROPERTYKEY key, IPortableDevicePropVariantCollection** ppValue) = 0;
  virtual HRESULT STDMETHODCALLTYPE SetIPortableDeviceKeyCollectionValue(REFPROPERTYKEY key,
                                                                         IPortableDeviceKeyCollection* pValue) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetIPortableDeviceKeyCollectionValue(REFPROPERTYKEY key,
                                                                         IPortableDeviceKeyCollection** ppValue) = 0;
  virtual HRESULT STDMETHODCALLTYPE SetIPortableDeviceValuesCollectionValue(REFPROPERTYKEY key,
                                                                            IPortableDeviceValuesCollection* pValue) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetIPortableDeviceValuesCollectionValue(
      REFPROPERTYKEY key, IPortableDeviceValuesCollection** ppValue) = 0;
  virtual HRESULT STDMETHODCALLTYPE RemoveValue(REFPROPERTYKEY key) = 0;
  virtual HRESULT STDMETHODCALLTYPE CopyValuesFromPropertyStore(IPropertyStore* pStore) = 0;
  virtual HRESULT STDMETHODCALLTYPE CopyValuesToPropertyStore(IPropertyStore* pStore) = 0;
  virtual HRESULT STDMETHODCALLTYPE Clear() = 0;

 protected:
  ~IPortableDeviceValues() = default;
};
KP_DEFINE_IID(IPortableDeviceValues, "6848F6F2-3155-4F86-B6F5-263EEEAB3143");

struct IPortableDeviceKeyCollection : IUnknown {
  virtual HRESULT STDMETHODCALLTYPE GetCount(DWORD* pcElems) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetAt(DWORD dwIndex, PROPERTYKEY* pKey) = 0;
  virtual HRESULT STDMETHODCALLTYPE Add(REFPROPERTYKEY Key) = 0;
  virtual HRESULT STDMETHODCALLTYPE Clear() = 0;
  virtual HRESULT STDMETHODCALLTYPE RemoveAt(DWORD dwIndex) = 0;

 protected:
  ~IPortableDeviceKeyCollection() = default;
};
KP_DEFINE_IID(IPortableDeviceKeyCollection, "DADA2357-E0AD-492E-98DB-DD61C53BA353");

struct IPortableDevicePropVariantCollection : IUnknown {
  virtual HRESULT STDMETHODCALLTYPE GetCount(DWORD* pcElems) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetAt(DWORD dwIndex, PROPVARIANT* pValue) = 0;
  virtual HRESULT STDMETHODCALLTYPE Add(const PROPVARIANT* pValue) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetType(VARTYPE* pvt) = 0;
  virtual HRESULT STDMETHODCALLTYPE ChangeType(VARTYPE vt) = 0;
  virtual HRESULT STDMETHODCALLTYPE Clear() = 0;
  virtual HRESULT STDMETHODCALLTYPE RemoveAt(DWORD dwIndex) = 0;

 protected:
  ~IPortableDevicePropVariantCollection() = default;
};
KP_DEFINE_IID(IPortableDevicePropVariantCollection, "89B2E422-4F1B-4316-BCEF-A44AFEA83EB3");

struct IPortableDeviceValuesCollection : IUnknown {
  virtual HRESULT STDMETHODCALLTYPE GetCount(DWORD* pcElems) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetAt(DWORD dwIndex, IPortableDeviceValues** ppValues) = 0;
  virtual HRESULT STDMETHODCALLTYPE Add(IPortableDeviceValues* pValues) = 0;
  virtual HRESULT STDMETHODCALLTYPE Clear() = 0;
  virtual HRESULT STDMETHODCALLTYPE RemoveAt(DWORD dwIndex) = 0;

 protected:
  ~IPortableDeviceValuesCollection() = default;
};
KP_DEFINE_IID(IPortableDeviceValuesCollection, "6E3F2D79-4E07-48C4-8208-D8C2E5AF4A99");

_COM_SMARTPTR_TYPEDEF(IPortableDeviceValues, __uuidof(IPortableDeviceValues));
_COM_SMARTPTR_TYPEDEF(IPortableDeviceKeyCollection, __uuidof(IPortableDeviceKeyCollection));
_COM_SMARTPTR_TYPEDEF(IPortableDevicePropVariantCollection, __uuidof(IPortableDevicePropVariantCollection));
_COM_SMARTPTR_TYPEDEF(IPortableDeviceValuesCollection, __uuidof(IPortableDeviceValuesCollection));
