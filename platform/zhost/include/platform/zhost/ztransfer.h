// The host's transfer library ("ZTransfer"): the interfaces a transfer plug-in implements.
//
// All derive from IUnknown (oleautomation, not dual): a plug-in class answers IDispatch
// through its own dual interface, and these sit beside it.  Every method returns HRESULT.
//
// IZTransferInfo
//   get_Configuration(IZItem** config)   the transfer's own configuration item (AddRef'd)
//   get_Name(BSTR*), get_Type(BSTR*), get_UID(BSTR*)
//   get_AcceptedTypes(VARIANT* types)    VT_ARRAY|VT_BSTR of MIME types
//
// IZTransfer
//   Send(IUnknown* items, VARIANT flags)                  items: an IZEnum of items / lists
//   Enum(VARIANT flags, VARIANT filter, IZEnum** result)  result written by synchronous calls
//   Fetch(IUnknown* items, VARIANT flags, IZEnum** result)
//   Delete(IUnknown* items, VARIANT flags)
//   Abort(VARIANT reserved)
//   IgnoredRequest(LONG)
//   IsSupported(LONG code, VARIANT_BOOL* supported)
//   UnsupportedRequest(LONG, LONG, LONG, LONG, LONG)
//   WaitForObjectLock(LONG)
//   flags are integer VARIANTs; 0x01000000 asks for an asynchronous call.
//
// IZEventControl
//   FlushEvents(VARIANT timeout, VARIANT_BOOL* done)      timeout in ms, or missing
//
// IZTransferEnum
//   GetTransfers(IUnknown* config, IZEnum** transfers)
//   IsSupported(LONG code, VARIANT_BOOL* supported)
//
// IZTransferEnum2 (not derived from IZTransferEnum)
//   GetTransfers2(IUnknown* config, VARIANT options, IZEnum** transfers)
//   IgnoredEnumRequest(LONG, LONG, LONG, LONG)
#pragma once

#include <platform/com/comdef.h>
#include <platform/com/oaidl.h>
#include <platform/zhost/zitems.h>

struct IZTransferInfo : IUnknown {
  virtual HRESULT STDMETHODCALLTYPE get_Configuration(IZItem** config) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_Name(BSTR* name) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_Type(BSTR* type) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_UID(BSTR* uid) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_AcceptedTypes(VARIANT* types) = 0;

 protected:
  ~IZTransferInfo() = default;
};
KP_DEFINE_IID(IZTransferInfo, "3570D267-E6BA-408A-AE33-666596F0D802");

struct IZTransfer : IUnknown {
  virtual HRESULT STDMETHODCALLTYPE Send(IUnknown* items, VARIANT flags) = 0;
  virtual HRESULT STDMETHODCALLTYPE Enum(VARIANT flags, VARIANT filter, IZEnum** result) = 0;
  virtual HRESULT STDMETHODCALLTYPE Fetch(IUnknown* items, VARIANT flags, IZEnum** result) = 0;
  virtual HRESULT STDMETHODCALLTYPE Delete(IUnknown* items, VARIANT flags) = 0;
  virtual HRESULT STDMETHODCALLTYPE Abort(VARIANT reserved) = 0;
  virtual HRESULT STDMETHODCALLTYPE IgnoredRequest(LONG reserved) = 0;
  virtual HRESULT STDMETHODCALLTYPE IsSupported(LONG code, VARIANT_BOOL* supported) = 0;
  virtual HRESULT STDMETHODCALLTYPE UnsupportedRequest(LONG a, LONG b, LONG c, LONG d, LONG e) = 0;
  virtual HRESULT STDMETHODCALLTYPE WaitForObjectLock(LONG reserved) = 0;

 protected:
  ~IZTransfer() = default;
};
KP_DEFINE_IID(IZTransfer, "37FC1FC5-1259-4388-B0E4-55A08C60A7B9");

struct IZEventControl : IUnknown {
  virtual HRESULT STDMETHODCALLTYPE FlushEvents(VARIANT timeout, VARIANT_BOOL* done) = 0;

 protected:
  ~IZEventControl() = default;
};
KP_DEFINE_IID(IZEventControl, "E3ECD7F6-8287-4131-84F9-B1D212004A78");

struct IZTransferEnum : IUnknown {
  virtual HRESULT STDMETHODCALLTYPE GetTransfers(IUnknown* config, IZEnum** transfers) = 0;
  virtual HRESULT STDMETHODCALLTYPE IsSupported(LONG code, VARIANT_BOOL* supported) = 0;

 protected:
  ~IZTransferEnum() = default;
};
KP_DEFINE_IID(IZTransferEnum, "380796F8-18FD-4F92-ABF5-0733738587B1");

struct IZTransferEnum2 : IUnknown {
  virtual HRESULT STDMETHODCALLTYPE GetTransfers2(IUnknown* config, VARIANT options, IZEnum** transfers) = 0;
  virtual HRESULT STDMETHODCALLTYPE IgnoredEnumRequest(LONG a, LONG b, LONG c, LONG d) = 0;

 protected:
  ~IZTransferEnum2() = default;
};
KP_DEFINE_IID(IZTransferEnum2, "381F1731-3775-4F80-A597-7B8AF0578D10");

// "ZTransfer" 1.0, embedded in kp_zhost as TYPELIB 2.
KP_DEFINE_GUID(LIBID_ZTransferLib, "605B8FA7-FB49-45C6-BD59-A35E1EEF1A3D");
inline constexpr UINT kZTransferTypeLibResource = 2;

namespace kp::zhost {
inline constexpr LONG kTransferAsynchronous = 0x01000000;
}

_COM_SMARTPTR_TYPEDEF(IZTransferInfo, __uuidof(IZTransferInfo));
_COM_SMARTPTR_TYPEDEF(IZTransfer, __uuidof(IZTransfer));
_COM_SMARTPTR_TYPEDEF(IZEventControl, __uuidof(IZEventControl));
_COM_SMARTPTR_TYPEDEF(IZTransferEnum, __uuidof(IZTransferEnum));
_COM_SMARTPTR_TYPEDEF(IZTransferEnum2, __uuidof(IZTransferEnum2));
