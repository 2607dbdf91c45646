#include <platform/com/errorinfo.h>

#include <mutex>
#include <new>
#include <string>

#include <platform/com/comguard.h>
#include <platform/com/comobject.h>
#include <platform/com/oleauto.h>

namespace {

class ErrorObject final : public kp::com::Object<IErrorInfo, ICreateErrorInfo> {
 public:
  HRESULT STDMETHODCALLTYPE GetGUID(GUID* pGUID) override try {
    if (!pGUID) return E_INVALIDARG;
    std::lock_guard lock(mutex_);
    *pGUID = guid_;
    return S_OK;
  } KP_COM_CATCH_RETURN()
  HRESULT STDMETHODCALLTYPE GetSource(BSTR* p) override try { return Get(source_, p); } KP_COM_CATCH_RETURN()
  HRESULT STDMETHODCALLTYPE GetDescription(BSTR* p) override try { return Get(description_, p); } KP_COM_CATCH_RETURN()
  HRESULT STDMETHODCALLTYPE GetHelpFile(BSTR* p) override try { return Get(helpFile_, p); } KP_COM_CATCH_RETURN()
  HRESULT STDMETHODCALLTYPE GetHelpContext(DWORD* p) override try {
    if (!p) return E_INVALIDARG;
    std::lock_guard lock(mutex_);
    *p = helpContext_;
    return S_OK;
  } KP_COM_CATCH_RETURN()

  HRESULT STDMETHODCALLTYPE SetGUID(REFGUID rguid) override try {
    std::lock_guard lock(mutex_);
    guid_ = rguid;
    return S_OK;
  } KP_COM_CATCH_RETURN()
  HRESULT STDMETHODCALLTYPE SetSource(LPOLESTR s) override try { return Set(source_, s); } KP_COM_CATCH_RETURN()
  HRESULT STDMETHODCALLTYPE SetDescription(LPOLESTR s) override try {
    return Set(description_, s);
  } KP_COM_CATCH_RETURN()
  HRESULT STDMETHODCALLTYPE SetHelpFile(LPOLESTR s) override try { return Set(helpFile_, s); } KP_COM_CATCH_RETURN()
  HRESULT STDMETHODCALLTYPE SetHelpContext(DWORD c) override try {
    std::lock_guard lock(mutex_);
    helpContext_ = c;
    return S_OK;
  } KP_COM_CATCH_RETURN()

 private:
  ~ErrorObject() = default;

  HRESULT Get(const std::u16string& field, BSTR* out) {
    if (!out) return E_INVALIDARG;
    std::lock_guard lock(mutex_);
    *out = SysAllocStringLen(field.data(), static_cast<UINT>(field.size()));
    return *out ? S_OK : E_OUTOFMEMORY;
  }
  HRESULT Set(std::u16string& field, LPCOLESTR text) {
    try {
      std::u16string copy(text ? text : u"");
      std::lock_guard lock(mutex_);
      field.swap(copy);
    } catch (const std::bad_alloc&) {
      return E_OUTOFMEMORY;
    }
    return S_OK;
  }

  std::mutex mutex_;
  GUID guid_{};
  std::u16string source_, description_, helpFile_;
  DWORD helpContext_ = 0;
};

// Released when the thread ends, like any other reference the thread held.
struct Slot {
  IErrorInfo* info = nullptr;
  ~Slot() {
    if (info) info->Release();
  }
};
thread_local Slot t_slot;

}  // namespace

HRESULT CreateErrorInfo(ICreateErrorInfo** pperrinfo) try {
  if (!pperrinfo) return E_INVALIDARG;
  *pperrinfo = nullptr;
  *pperrinfo = new ErrorObject();
  return S_OK;
} KP_COM_CATCH_RETURN()

HRESULT SetErrorInfo(ULONG dwReserved, IErrorInfo* perrinfo) try {
  if (dwReserved != 0) return E_INVALIDARG;
  if (perrinfo) perrinfo->AddRef();
  IErrorInfo* old = t_slot.info;
  t_slot.info = perrinfo;
  if (old) old->Release();
  return S_OK;
} KP_COM_CATCH_RETURN()

HRESULT GetErrorInfo(ULONG dwReserved, IErrorInfo** pperrinfo) try {
  if (!pperrinfo) return E_INVALIDARG;
  *pperrinfo = nullptr;
  if (dwReserved != 0) return E_INVALIDARG;
  *pperrinfo = t_slot.info;
  t_slot.info = nullptr;
  return *pperrinfo ? S_OK : S_FALSE;
} KP_COM_CATCH_RETURN()
