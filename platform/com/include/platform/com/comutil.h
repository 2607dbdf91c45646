// The COM support library's value classes: _bstr_t (a shared, reference-counted BSTR) and
// _variant_t (a VARIANT that owns its value).  Failures throw _com_error (comdef.h).
//
// Narrow text is UTF-8 here (invalid sequences become U+FFFD).
#pragma once

#include <atomic>
#include <compare>
#include <cstddef>
#include <utility>

#include <platform/com/oleauto.h>

class _com_error;
class _variant_t;

[[noreturn]] KP_COM_API void _com_issue_error(HRESULT hr);
[[noreturn]] KP_COM_API void _com_issue_errorex(HRESULT hr, IUnknown* punk, REFIID riid);

class KP_COM_API _bstr_t {
 public:
  _bstr_t() noexcept = default;
  _bstr_t(const _bstr_t& s) noexcept;
  _bstr_t(_bstr_t&& s) noexcept : data_(std::exchange(s.data_, nullptr)) {}
  _bstr_t(const char* s);
  _bstr_t(const char16_t* s);
  // Copies bstr, or with fCopy false takes it over (it is freed with the last copy).
  _bstr_t(BSTR bstr, bool fCopy);
  explicit _bstr_t(const _variant_t& var);
  ~_bstr_t();

  _bstr_t& operator=(const _bstr_t& s) noexcept;
  _bstr_t& operator=(_bstr_t&& s) noexcept;
  _bstr_t& operator=(const char* s);
  _bstr_t& operator=(const char16_t* s);
  _bstr_t& operator+=(const _bstr_t& s);
  _bstr_t operator+(const _bstr_t& s) const;
  friend KP_COM_API _bstr_t operator+(const char* a, const _bstr_t& b);
  friend KP_COM_API _bstr_t operator+(const char16_t* a, const _bstr_t& b);

  // NULL for an empty _bstr_t.  The narrow form is converted once and kept.
  operator const char16_t*() const noexcept { return data_ ? data_->wide : nullptr; }
  operator char16_t*() const noexcept { return data_ ? data_->wide : nullptr; }
  operator const char*() const;
  bool operator!() const noexcept { return data_ ? !data_->wide : true; }

  // By code units; NULL equals the empty text.
  bool operator==(const _bstr_t& s) const noexcept { return Compare(s) == 0; }
  std::strong_ordering operator<=>(const _bstr_t& s) const noexcept { return Compare(s) <=> 0; }
  bool operator==(const char16_t* s) const { return *this == _bstr_t(s); }

  // A new BSTR the caller owns (fCopy), or the shared one itself.
  BSTR copy(bool fCopy = true) const;
  unsigned int length() const noexcept { return data_ ? SysStringLen(data_->wide) : 0; }
  void Assign(BSTR s);  // copies s
  void Attach(BSTR s);  // takes s over
  BSTR Detach();        // hands the BSTR over; *this becomes empty
  // The shared BSTR itself, created empty when there is none.
  BSTR& GetBSTR();
  // Empties *this and returns an out-parameter slot for a BSTR it then owns.
  BSTR* GetAddress();

 private:
  struct Data {
    std::atomic<ULONG> refs{1};
    BSTR wide = nullptr;
    mutable std::atomic<char*> narrow{nullptr};
  };
  static Data* Wrap(BSTR b);  // takes b over; NULL b gives NULL
  void Release() noexcept;
  int Compare(const _bstr_t& s) const noexcept;

  Data* data_ = nullptr;
};

class KP_COM_API _variant_t : public VARIANT {
 public:
  _variant_t() noexcept { VariantInit(this); }
  _variant_t(const VARIANT& v);
  _variant_t(const VARIANT* v);
  _variant_t(const _variant_t& v);
  _variant_t(_variant_t&& v) noexcept;
  // Copies v, or with fCopy false takes it over (v becomes VT_EMPTY).
  _variant_t(VARIANT& v, bool fCopy);
  _variant_t(SHORT s, VARTYPE vt = VT_I2);      // VT_I2 or VT_BOOL
  _variant_t(LONG l, VARTYPE vt = VT_I4);       // VT_I4, VT_INT, VT_ERROR or VT_BOOL
  _variant_t(FLOAT f) noexcept;
  _variant_t(DOUBLE d, VARTYPE vt = VT_R8);     // VT_R8 or VT_DATE
  _variant_t(const CY& cy) noexcept;
  _variant_t(const _bstr_t& s);
  _variant_t(const char16_t* s);
  _variant_t(const char* s);
  _variant_t(IUnknown* p, bool fAddRef = true) noexcept;
  _variant_t(IDispatch* p, bool fAddRef = true) noexcept;
  _variant_t(bool b) noexcept;
  _variant_t(BYTE b) noexcept;
  _variant_t(CHAR c) noexcept;
  _variant_t(USHORT u) noexcept;
  _variant_t(ULONG u, VARTYPE vt = VT_UI4);     // VT_UI4 or VT_UINT
  _variant_t(LONGLONG i) noexcept;
  _variant_t(ULONGLONG u) noexcept;
  ~_variant_t();

  // Through VariantChangeType; a failure throws _com_error.  Interfaces come AddRef'd.
  operator SHORT() const;
  operator LONG() const;
  operator FLOAT() const;
  operator DOUBLE() const;
  operator bool() const;
  operator BYTE() const;
  operator CHAR() const;
  operator USHORT() const;
  operator ULONG() const;
  operator LONGLONG() const;
  operator ULONGLONG() const;
  operator _bstr_t() const;
  operator IUnknown*() const;
  operator IDispatch*() const;

  _variant_t& operator=(const VARIANT& v);
  _variant_t& operator=(const _variant_t& v);
  _variant_t& operator=(_variant_t&& v) noexcept;
  template <class T>
    requires requires(T t) { _variant_t(t); }
  _variant_t& operator=(const T& value) {
    return *this = _variant_t(value);
  }

  // Same type and value (text by code units, interfaces by pointer).
  bool operator==(const VARIANT& v) const noexcept;

  // Converts in place, or from src into *this; throws _com_error on failure.
  void ChangeType(VARTYPE vt, const _variant_t* src = nullptr);
  void Clear();
  void Attach(VARIANT& v);  // takes v over; v becomes VT_EMPTY
  VARIANT Detach();         // hands the value over; *this becomes VT_EMPTY
  void SetString(const char* s);

  // The value converted to vt, as a temporary.
  _variant_t Converted(VARTYPE vt) const;
};
