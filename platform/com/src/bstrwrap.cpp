// _bstr_t
#include <cstring>
#include <string>

#include <platform/com/comdef.h>
#include <platform/win32/textutil.h>

namespace {
BSTR AllocOrThrow(const char16_t* s, size_t n) {
  if (n > 0x7FFFFFFDu) _com_issue_error(E_OUTOFMEMORY);
  BSTR b = SysAllocStringLen(s, static_cast<UINT>(n));
  if (!b) _com_issue_error(E_OUTOFMEMORY);
  return b;
}
BSTR FromWide(const char16_t* s) { return s ? AllocOrThrow(s, kp::Utf16Length(s)) : nullptr; }
BSTR FromNarrow(const char* s) {
  if (!s) return nullptr;
  const std::u16string wide = kp::Utf8ToUtf16Lossy(s);
  return AllocOrThrow(wide.data(), wide.size());
}
}  // namespace

_bstr_t::Data* _bstr_t::Wrap(BSTR b) {
  if (!b) return nullptr;
  auto* d = new (std::nothrow) Data;
  if (!d) {
    SysFreeString(b);
    _com_issue_error(E_OUTOFMEMORY);
  }
  d->wide = b;
  return d;
}

void _bstr_t::Release() noexcept {
  Data* d = std::exchange(data_, nullptr);
  if (d && d->refs.fetch_sub(1, std::memory_order_acq_rel) == 1) {
    SysFreeString(d->wide);
    delete[] d->narrow.load();
    delete d;
  }
}

_bstr_t::_bstr_t(const _bstr_t& s) noexcept : data_(s.data_) {
  if (data_) data_->refs.fetch_add(1, std::memory_order_relaxed);
}
_bstr_t::_bstr_t(const char* s) : data_(Wrap(FromNarrow(s))) {}
_bstr_t::_bstr_t(const char16_t* s) : data_(Wrap(FromWide(s))) {}
_bstr_t::_bstr_t(BSTR bstr, bool fCopy) : data_(Wrap(fCopy ? (bstr ? AllocOrThrow(bstr, SysStringLen(bstr)) : nullptr) : bstr)) {}
_bstr_t::_bstr_t(const _variant_t& var) {
  if (var.vt == VT_BSTR) {
    *this = _bstr_t(var.bstrVal, true);
  } else {
    _variant_t text = var.Converted(VT_BSTR);
    data_ = Wrap(std::exchange(text.bstrVal, nullptr));
  }
}
_bstr_t::~_bstr_t() { Release(); }

_bstr_t& _bstr_t::operator=(const _bstr_t& s) noexcept {
  if (data_ != s.data_) {
    _bstr_t copy(s);
    std::swap(data_, copy.data_);
  }
  return *this;
}
_bstr_t& _bstr_t::operator=(_bstr_t&& s) noexcept {
  if (this != &s) {
    Release();
    data_ = std::exchange(s.data_, nullptr);
  }
  return *this;
}
_bstr_t& _bstr_t::operator=(const char* s) { return *this = _bstr_t(s); }
_bstr_t& _bstr_t::operator=(const char16_t* s) { return *this = _bstr_t(s); }

_bstr_t& _bstr_t::operator+=(const _bstr_t& s) { return *this = *this + s; }

_bstr_t _bstr_t::operator+(const _bstr_t& s) const {
  const UINT a = length(), b = s.length();
  if (!data_ && !s.data_) return _bstr_t();
  if (static_cast<uint64_t>(a) + b > 0x7FFFFFFDu) _com_issue_error(E_OUTOFMEMORY);
  BSTR joined = AllocOrThrow(nullptr, a + b);
  if (a) std::memcpy(joined, data_->wide, a * sizeof(OLECHAR));
  if (b) std::memcpy(joined + a, s.data_->wide, b * sizeof(OLECHAR));
  _bstr_t out;
  out.data_ = Wrap(joined);
  return out;
}
_bstr_t operator+(const char* a, const _bstr_t& b) { return _bstr_t(a) + b; }
_bstr_t operator+(const char16_t* a, const _bstr_t& b) { return _bstr_t(a) + b; }

_bstr_t::operator const char*() const {
  if (!data_) return nullptr;
  if (char* cached = data_->narrow.load(std::memory_order_acquire)) return cached;
  const std::string utf8 = kp::Utf16ToUtf8Lossy(std::u16string_view(data_->wide, length()));
  char* fresh = new char[utf8.size() + 1];
  std::memcpy(fresh, utf8.c_str(), utf8.size() + 1);
  char* expected = nullptr;
  // Copies shared between threads may race to convert: the first one kept wins.
  if (!data_->narrow.compare_exchange_strong(expected, fresh, std::memory_order_acq_rel)) {
    delete[] fresh;
    return expected;
  }
  return fresh;
}

int _bstr_t::Compare(const _bstr_t& s) const noexcept {
  const std::u16string_view a(data_ ? data_->wide : u"", length());
  const std::u16string_view b(s.data_ ? s.data_->wide : u"", s.length());
  const int c = a.compare(b);
  return c < 0 ? -1 : (c > 0 ? 1 : 0);
}

BSTR _bstr_t::copy(bool fCopy) const {
  if (!data_) return nullptr;
  return fCopy ? AllocOrThrow(data_->wide, length()) : data_->wide;
}

void _bstr_t::Assign(BSTR s) { *this = _bstr_t(s, true); }

void _bstr_t::Attach(BSTR s) {
  Data* d = Wrap(s);
  Release();
  data_ = d;
}

BSTR _bstr_t::Detach() {
  if (!data_) return nullptr;
  // Shared data keeps its BSTR for the other copies; this one gets its own.
  if (data_->refs.load(std::memory_order_acquire) != 1) {
    BSTR own = copy(true);
    Release();
    return own;
  }
  BSTR b = std::exchange(data_->wide, nullptr);
  Release();
  return b;
}

BSTR& _bstr_t::GetBSTR() {
  if (!data_) data_ = Wrap(AllocOrThrow(u"", 0));
  return data_->wide;
}

BSTR* _bstr_t::GetAddress() {
  Release();
  auto* d = new (std::nothrow) Data;
  if (!d) _com_issue_error(E_OUTOFMEMORY);
  data_ = d;
  return &data_->wide;
}
