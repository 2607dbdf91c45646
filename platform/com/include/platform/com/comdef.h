// The COM support library: _com_error, the raise functions, and smart-pointer typedefs of
// the error interfaces.
//
// Wrapping raw methods in this style (what the later stand-ins and the host wrappers do):
// a failing HRESULT throws _com_error carrying the thread's error information when the
// object supports it for that interface, e.g.
//
//   inline _bstr_t IFooWrap::GetName() {
//     BSTR name = nullptr;
//     kp::com::ThrowIfFailed(raw_->get_Name(&name), raw_, __uuidof(IFoo));
//     return _bstr_t(name, false);
//   }
#pragma once

#include <string>

#include <platform/com/comip.h>
#include <platform/com/comutil.h>
#include <platform/com/errorinfo.h>

// Not derived from std::exception, as on the platform: catch it by type.
class KP_COM_API _com_error {
 public:
  // Takes perrinfo over, or adds a reference of its own with fAddRef.
  explicit _com_error(HRESULT hr, IErrorInfo* perrinfo = nullptr, bool fAddRef = false) noexcept;
  _com_error(const _com_error& that) noexcept;
  _com_error& operator=(const _com_error& that) noexcept;
  virtual ~_com_error();

  HRESULT Error() const noexcept { return hr_; }
  WORD WCode() const noexcept { return HRESULTToWCode(hr_); }
  // AddRef'd, or NULL.
  IErrorInfo* ErrorInfo() const noexcept;

  // From the error information; empty when there is none.
  _bstr_t Description() const;
  _bstr_t Source() const;
  _bstr_t HelpFile() const;
  DWORD HelpContext() const;
  ::GUID GUID() const;

  // The system text of the HRESULT without its line end, else "IDispatch error #n" for
  // 0x80040201..0x8004FFFF (n = hr - 0x80040200), else "Unknown error 0x%0lX".  Valid while
  // this object lives.
  const char16_t* ErrorMessage() const;

  static HRESULT WCodeToHRESULT(WORD wCode) noexcept {
    return wCode >= 0xFE00 ? static_cast<HRESULT>(0x8004FFFFu) : static_cast<HRESULT>(0x80040200u + wCode);
  }
  static WORD HRESULTToWCode(HRESULT hr) noexcept {
    const auto u = static_cast<uint32_t>(hr);
    return (u >= 0x80040200u && u <= 0x8004FFFFu) ? static_cast<WORD>(u - 0x80040200u) : 0;
  }

 private:
  HRESULT hr_;
  IErrorInfo* info_;
  mutable std::u16string message_;
};

// Throws _com_error(hr, perrinfo), taking perrinfo over.
[[noreturn]] KP_COM_API void _com_raise_error(HRESULT hr, IErrorInfo* perrinfo = nullptr);

_COM_SMARTPTR_TYPEDEF(IErrorInfo, __uuidof(IErrorInfo));
_COM_SMARTPTR_TYPEDEF(ICreateErrorInfo, __uuidof(ICreateErrorInfo));
_COM_SMARTPTR_TYPEDEF(ISupportErrorInfo, __uuidof(ISupportErrorInfo));
_COM_SMARTPTR_TYPEDEF(IUnknown, __uuidof(IUnknown));

namespace kp::com {
// Returns hr when it succeeded, else throws as _com_issue_errorex(hr, punk, iid) does.
inline HRESULT ThrowIfFailed(HRESULT hr, IUnknown* punk, REFIID iid) {
  if (FAILED(hr)) _com_issue_errorex(hr, punk, iid);
  return hr;
}
}  // namespace kp::com
