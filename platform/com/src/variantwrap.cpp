// _variant_t
#include <cstring>

#include <platform/com/comdef.h>

namespace {
void Check(HRESULT hr) {
  if (FAILED(hr)) _com_issue_error(hr);
}
IUnknown* AsUnknown(IDispatch* p) { return reinterpret_cast<IUnknown*>(p); }  // single inheritance
template <class T>
void Store(VARIANT* v, VARTYPE vt, T VARIANT::*field, T value) {
  VariantInit(v);
  v->vt = vt;
  v->*field = value;
}
}  // namespace

_variant_t::_variant_t(const VARIANT& v) {
  VariantInit(this);
  Check(VariantCopy(this, &v));
}
_variant_t::_variant_t(const VARIANT* v) {
  VariantInit(this);
  if (!v) _com_issue_error(E_POINTER);
  Check(VariantCopy(this, v));
}
_variant_t::_variant_t(const _variant_t& v) : _variant_t(static_cast<const VARIANT&>(v)) {}
_variant_t::_variant_t(_variant_t&& v) noexcept : VARIANT(v) { VariantInit(&v); }
_variant_t::_variant_t(VARIANT& v, bool fCopy) {
  VariantInit(this);
  if (fCopy) {
    Check(VariantCopy(this, &v));
  } else {
    std::memcpy(static_cast<VARIANT*>(this), &v, sizeof(VARIANT));
    VariantInit(&v);
  }
}

_variant_t::_variant_t(SHORT s, VARTYPE vt) {
  VariantInit(this);
  if (vt == VT_BOOL) {
    this->vt = VT_BOOL;
    boolVal = s ? VARIANT_TRUE : VARIANT_FALSE;
  } else if (vt == VT_I2) {
    this->vt = VT_I2;
    iVal = s;
  } else {
    _com_issue_error(E_INVALIDARG);
  }
}
_variant_t::_variant_t(LONG l, VARTYPE vt) {
  VariantInit(this);
  switch (vt) {
    case VT_I4: lVal = l; break;
    case VT_INT: intVal = l; break;
    case VT_ERROR: scode = l; break;
    case VT_BOOL: boolVal = l ? VARIANT_TRUE : VARIANT_FALSE; break;
    default: _com_issue_error(E_INVALIDARG);
  }
  this->vt = vt;
}
_variant_t::_variant_t(FLOAT f) noexcept { Store(this, VT_R4, &VARIANT::fltVal, f); }
_variant_t::_variant_t(DOUBLE d, VARTYPE vt) {
  VariantInit(this);
  if (vt != VT_R8 && vt != VT_DATE) _com_issue_error(E_INVALIDARG);
  this->vt = vt;
  dblVal = d;
}
_variant_t::_variant_t(const CY& cy) noexcept { Store(this, VT_CY, &VARIANT::cyVal, cy); }
_variant_t::_variant_t(const _bstr_t& s) {
  VariantInit(this);
  bstrVal = s.copy();
  vt = VT_BSTR;
}
_variant_t::_variant_t(const char16_t* s) : _variant_t(_bstr_t(s)) {}
_variant_t::_variant_t(const char* s) : _variant_t(_bstr_t(s)) {}
_variant_t::_variant_t(IUnknown* p, bool fAddRef) noexcept {
  VariantInit(this);
  vt = VT_UNKNOWN;
  punkVal = p;
  if (p && fAddRef) p->AddRef();
}
_variant_t::_variant_t(IDispatch* p, bool fAddRef) noexcept : _variant_t(AsUnknown(p), fAddRef) { vt = VT_DISPATCH; }
_variant_t::_variant_t(bool b) noexcept { Store(this, VT_BOOL, &VARIANT::boolVal, b ? VARIANT_TRUE : VARIANT_FALSE); }
_variant_t::_variant_t(BYTE b) noexcept { Store(this, VT_UI1, &VARIANT::bVal, b); }
_variant_t::_variant_t(CHAR c) noexcept { Store(this, VT_I1, &VARIANT::cVal, c); }
_variant_t::_variant_t(USHORT u) noexcept { Store(this, VT_UI2, &VARIANT::uiVal, u); }
_variant_t::_variant_t(ULONG u, VARTYPE vt) {
  VariantInit(this);
  if (vt != VT_UI4 && vt != VT_UINT) _com_issue_error(E_INVALIDARG);
  this->vt = vt;
  ulVal = u;
}
_variant_t::_variant_t(LONGLONG i) noexcept { Store(this, VT_I8, &VARIANT::llVal, i); }
_variant_t::_variant_t(ULONGLONG u) noexcept { Store(this, VT_UI8, &VARIANT::ullVal, u); }
_variant_t::~_variant_t() { VariantClear(this); }

_variant_t _variant_t::Converted(VARTYPE to) const {
  _variant_t out;
  Check(VariantChangeType(&out, this, 0, to));
  return out;
}

_variant_t::operator SHORT() const { return vt == VT_I2 ? iVal : Converted(VT_I2).iVal; }
_variant_t::operator LONG() const { return vt == VT_I4 ? lVal : Converted(VT_I4).lVal; }
_variant_t::operator FLOAT() const { return vt == VT_R4 ? fltVal : Converted(VT_R4).fltVal; }
_variant_t::operator DOUBLE() const { return vt == VT_R8 ? dblVal : Converted(VT_R8).dblVal; }
_variant_t::operator bool() const { return (vt == VT_BOOL ? boolVal : Converted(VT_BOOL).boolVal) != VARIANT_FALSE; }
_variant_t::operator BYTE() const { return vt == VT_UI1 ? bVal : Converted(VT_UI1).bVal; }
_variant_t::operator CHAR() const { return vt == VT_I1 ? cVal : Converted(VT_I1).cVal; }
_variant_t::operator USHORT() const { return vt == VT_UI2 ? uiVal : Converted(VT_UI2).uiVal; }
_variant_t::operator ULONG() const { return vt == VT_UI4 ? ulVal : Converted(VT_UI4).ulVal; }
_variant_t::operator LONGLONG() const { return vt == VT_I8 ? llVal : Converted(VT_I8).llVal; }
_variant_t::operator ULONGLONG() const { return vt == VT_UI8 ? ullVal : Converted(VT_UI8).ullVal; }
_variant_t::operator _bstr_t() const { return _bstr_t(*this); }

_variant_t::operator IUnknown*() const {
  _variant_t v = vt == VT_UNKNOWN ? *this : Converted(VT_UNKNOWN);
  return std::exchange(v.punkVal, nullptr);  // the reference taken by the copy is the caller's
}
_variant_t::operator IDispatch*() const {
  _variant_t v = vt == VT_DISPATCH ? *this : Converted(VT_DISPATCH);
  return std::exchange(v.pdispVal, nullptr);
}

_variant_t& _variant_t::operator=(const VARIANT& v) {
  if (&v != this) {
    _variant_t copy(v);
    Check(VariantClear(this));
    std::memcpy(static_cast<VARIANT*>(this), static_cast<VARIANT*>(&copy), sizeof(VARIANT));
    VariantInit(&copy);
  }
  return *this;
}
_variant_t& _variant_t::operator=(const _variant_t& v) { return *this = static_cast<const VARIANT&>(v); }
_variant_t& _variant_t::operator=(_variant_t&& v) noexcept {
  if (&v != this && SUCCEEDED(VariantClear(this))) {
    std::memcpy(static_cast<VARIANT*>(this), static_cast<VARIANT*>(&v), sizeof(VARIANT));
    VariantInit(&v);
  }
  return *this;
}

bool _variant_t::operator==(const VARIANT& v) const noexcept {
  if (v.vt != vt) return false;
  switch (vt) {
    case VT_EMPTY: case VT_NULL: return true;
    case VT_BSTR:
      return std::u16string_view(bstrVal ? bstrVal : u"", SysStringLen(bstrVal)) ==
             std::u16string_view(v.bstrVal ? v.bstrVal : u"", SysStringLen(v.bstrVal));
    case VT_I1: case VT_UI1: return bVal == v.bVal;
    case VT_I2: case VT_UI2: case VT_BOOL: return iVal == v.iVal;
    case VT_I4: case VT_UI4: case VT_INT: case VT_UINT: case VT_ERROR: return lVal == v.lVal;
    case VT_R4: return fltVal == v.fltVal;
    case VT_R8: case VT_DATE: return dblVal == v.dblVal;
    default: return llVal == v.llVal;  // 64-bit values, CY, pointers
  }
}

void _variant_t::ChangeType(VARTYPE to, const _variant_t* src) {
  Check(VariantChangeType(this, src ? src : this, 0, to));
}
void _variant_t::Clear() { Check(VariantClear(this)); }
void _variant_t::Attach(VARIANT& v) {
  Clear();
  std::memcpy(static_cast<VARIANT*>(this), &v, sizeof(VARIANT));
  VariantInit(&v);
}
VARIANT _variant_t::Detach() {
  VARIANT out = *this;
  VariantInit(this);
  return out;
}
void _variant_t::SetString(const char* s) { *this = _variant_t(s); }
