#include <platform/com/comdef.h>

#include <platform/win32/format.h>
#include <platform/win32/message.h>

namespace {
_bstr_t FromInfo(IErrorInfo* info, HRESULT (STDMETHODCALLTYPE IErrorInfo::*get)(BSTR*)) {
  BSTR text = nullptr;
  if (!info || FAILED((info->*get)(&text))) return _bstr_t();
  return _bstr_t(text, false);
}
}  // namespace

_com_error::_com_error(HRESULT hr, IErrorInfo* perrinfo, bool fAddRef) noexcept : hr_(hr), info_(perrinfo) {
  if (info_ && fAddRef) info_->AddRef();
}

_com_error::_com_error(const _com_error& that) noexcept : hr_(that.hr_), info_(that.info_) {
  if (info_) info_->AddRef();
}

_com_error& _com_error::operator=(const _com_error& that) noexcept {
  if (this != &that) {
    if (that.info_) that.info_->AddRef();
    if (info_) info_->Release();
    hr_ = that.hr_;
    info_ = that.info_;
    message_.clear();
  }
  return *this;
}

_com_error::~_com_error() {
  if (info_) info_->Release();
}

IErrorInfo* _com_error::ErrorInfo() const noexcept {
  if (info_) info_->AddRef();
  return info_;
}

_bstr_t _com_error::Description() const { return FromInfo(info_, &IErrorInfo::GetDescription); }
_bstr_t _com_error::Source() const { return FromInfo(info_, &IErrorInfo::GetSource); }
_bstr_t _com_error::HelpFile() const { return FromInfo(info_, &IErrorInfo::GetHelpFile); }

DWORD _com_error::HelpContext() const {
  DWORD context = 0;
  if (info_) info_->GetHelpContext(&context);
  return context;
}

::GUID _com_error::GUID() const {
  ::GUID g = GUID_NULL;
  if (info_ && FAILED(info_->GetGUID(&g))) g = GUID_NULL;
  return g;
}

const char16_t* _com_error::ErrorMessage() const {
  if (!message_.empty()) return message_.c_str();
  char16_t* text = nullptr;
  const DWORD n = FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
                                     FORMAT_MESSAGE_IGNORE_INSERTS,
                                 nullptr, static_cast<DWORD>(hr_), 0, reinterpret_cast<LPWSTR>(&text), 0);
  if (n > 0 && text) {
    message_.assign(text, n);
    while (!message_.empty() && (message_.back() == u'\n' || message_.back() == u'\r')) message_.pop_back();
  }
  LocalFree(text);
  if (message_.empty()) {
    if (const WORD code = WCode(); code != 0)
      message_ = kp::Format(u"IDispatch error #%d", code);
    else
      message_ = kp::Format(u"Unknown error 0x%0lX", static_cast<uint32_t>(hr_));
  }
  return message_.c_str();
}

void _com_raise_error(HRESULT hr, IErrorInfo* perrinfo) { throw _com_error(hr, perrinfo); }

void _com_issue_error(HRESULT hr) { _com_raise_error(hr, nullptr); }

void _com_issue_errorex(HRESULT hr, IUnknown* punk, REFIID riid) {
  IErrorInfo* info = nullptr;
  ISupportErrorInfo* support = nullptr;
  if (punk && SUCCEEDED(punk->QueryInterface(IID_ISupportErrorInfo, reinterpret_cast<void**>(&support)))) {
    if (support->InterfaceSupportsErrorInfo(riid) == S_OK && GetErrorInfo(0, &info) != S_OK) info = nullptr;
    support->Release();
  }
  _com_raise_error(hr, info);
}
