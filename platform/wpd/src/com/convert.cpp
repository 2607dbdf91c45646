// Between the phone's tagged values and PROPVARIANTs, and between its lists and WPD sets.
#include <cstring>

#include <platform/com/oleauto.h>
#include <platform/com/propvariant.h>
#include <platform/com/taskmem.h>
#include <platform/win32/textutil.h>
#include <platform/wpd/portabledeviceapi.h>

#include "objects.h"

namespace kp::wpd {

using wpdsim::Value;
using wpdsim::Vt;

LPWSTR TaskString(std::u16string_view text) {
  auto* p = static_cast<LPWSTR>(CoTaskMemAlloc((text.size() + 1) * sizeof(char16_t)));
  if (!p) return nullptr;
  if (!text.empty()) std::memcpy(p, text.data(), text.size() * sizeof(char16_t));
  p[text.size()] = 0;
  return p;
}

HRESULT ToPropVariant(const Value& v, PROPVARIANT& out) {
  PropVariantInit(&out);
  switch (v.type()) {
    case Vt::Empty: return S_OK;
    case Vt::I1: out.cVal = static_cast<CHAR>(v.AsSigned()); break;
    case Vt::I2: out.iVal = static_cast<SHORT>(v.AsSigned()); break;
    case Vt::I4: out.lVal = static_cast<LONG>(v.AsSigned()); break;
    case Vt::I8: out.llVal = v.AsSigned(); break;
    case Vt::UI1: out.bVal = static_cast<UCHAR>(v.AsUnsigned()); break;
    case Vt::UI2: out.uiVal = static_cast<USHORT>(v.AsUnsigned()); break;
    case Vt::UI4: out.ulVal = static_cast<ULONG>(v.AsUnsigned()); break;
    case Vt::UI8: out.ullVal = v.AsUnsigned(); break;
    case Vt::Bool: out.boolVal = v.AsBool() ? VARIANT_TRUE : VARIANT_FALSE; break;
    case Vt::Error: out.scode = v.AsError(); break;
    case Vt::R4: out.fltVal = static_cast<FLOAT>(v.AsDouble()); break;
    case Vt::R8: out.dblVal = v.AsDouble(); break;
    case Vt::Date: out.date = v.AsDouble(); break;
    case Vt::LpWStr:
      out.pwszVal = TaskString(v.AsString());
      if (!out.pwszVal) return E_OUTOFMEMORY;
      break;
    case Vt::Clsid:
      out.puuid = static_cast<CLSID*>(CoTaskMemAlloc(sizeof(CLSID)));
      if (!out.puuid) return E_OUTOFMEMORY;
      *out.puuid = v.AsGuid();
      break;
    case Vt::Buffer: {
      const auto& b = v.AsBuffer();
      out.caub.pElems = static_cast<UCHAR*>(CoTaskMemAlloc(b.empty() ? 1 : b.size()));
      if (!out.caub.pElems) return E_OUTOFMEMORY;
      if (!b.empty()) std::memcpy(out.caub.pElems, b.data(), b.size());
      out.caub.cElems = static_cast<ULONG>(b.size());
      break;
    }
    case Vt::IdList: {
      // References travel as a collection of object ids, as WPD clients read them.
      Ref<IPortableDevicePropVariantCollection> c = ToStrings(v.AsIds());
      if (!c) return E_OUTOFMEMORY;
      out.vt = VT_UNKNOWN;
      out.punkVal = c.detach();
      return S_OK;
    }
    case Vt::Unsupported: return E_INVALIDARG;  // never kept by the phone
  }
  out.vt = static_cast<VARTYPE>(v.type());
  return S_OK;
}

HRESULT FromPropVariant(const PROPVARIANT& pv, Value& out) {
  switch (pv.vt) {
    case VT_EMPTY:
    case VT_NULL: out = Value(); return S_OK;
    case VT_I1: out = Value::I1(static_cast<int8_t>(pv.cVal)); return S_OK;
    case VT_I2: out = Value::I2(pv.iVal); return S_OK;
    case VT_I4: out = Value::I4(pv.lVal); return S_OK;
    case VT_INT: out = Value::I4(pv.intVal); return S_OK;
    case VT_I8: out = Value::I8(pv.llVal); return S_OK;
    case VT_UI1: out = Value::UI1(pv.bVal); return S_OK;
    case VT_UI2: out = Value::UI2(pv.uiVal); return S_OK;
    case VT_UI4: out = Value::UI4(pv.ulVal); return S_OK;
    case VT_UINT: out = Value::UI4(pv.uintVal); return S_OK;
    case VT_UI8: out = Value::UI8(pv.ullVal); return S_OK;
    case VT_BOOL: out = Value::Bool(pv.boolVal != VARIANT_FALSE); return S_OK;
    case VT_ERROR: out = Value::Error(pv.scode); return S_OK;
    case VT_R4: out = Value::R4(pv.fltVal); return S_OK;
    case VT_R8: out = Value::R8(pv.dblVal); return S_OK;
    case VT_DATE: out = Value::Date(pv.date); return S_OK;
    case VT_FILETIME: {
      // 100-ns ticks since 1601-01-01; OLE dates count days from 1899-12-30.
      const uint64_t ticks = (uint64_t{pv.filetime.dwHighDateTime} << 32) | pv.filetime.dwLowDateTime;
      out = Value::Date(static_cast<double>(ticks) / 864000000000.0 - 109205.0);
      return S_OK;
    }
    case VT_LPWSTR: out = Value::Str(pv.pwszVal ? pv.pwszVal : u""); return S_OK;
    case VT_BSTR: out = Value::Str(pv.bstrVal ? std::u16string(pv.bstrVal, SysStringLen(pv.bstrVal)) : u""); return S_OK;
    case VT_LPSTR: out = Value::Str(kp::Utf8ToUtf16Lossy(pv.pszVal ? pv.pszVal : "")); return S_OK;
    case VT_CLSID:
      out = pv.puuid ? Value::Guid(*pv.puuid) : Value::Unsupported(pv.vt);
      return S_OK;
    case VT_VECTOR | VT_UI1:
      out = Value::Buffer(std::vector<uint8_t>(pv.caub.pElems, pv.caub.pElems + pv.caub.cElems));
      return S_OK;
    case VT_VECTOR | VT_LPWSTR: {
      std::vector<std::u16string> ids;
      for (ULONG i = 0; i < pv.calpwstr.cElems; ++i) ids.emplace_back(pv.calpwstr.pElems[i] ? pv.calpwstr.pElems[i] : u"");
      out = Value::Ids(std::move(ids));
      return S_OK;
    }
    case VT_ARRAY | VT_UI1: {
      const SAFEARRAY* a = pv.parray;
      if (!a || SafeArrayGetDim(const_cast<SAFEARRAY*>(a)) != 1) {
        out = Value::Unsupported(pv.vt);
        return S_OK;
      }
      const auto* p = static_cast<const uint8_t*>(a->pvData);
      out = Value::Buffer(std::vector<uint8_t>(p, p + a->rgsabound[0].cElements));
      return S_OK;
    }
    case VT_UNKNOWN: {
      // A collection of object ids, as WPD_OBJECT_REFERENCES travels; any other object is
      // nothing the phone keeps.
      Ref<IPortableDevicePropVariantCollection> c;
      std::vector<std::u16string> ids;
      if (!pv.punkVal || FAILED(pv.punkVal->QueryInterface(c.put()))) {
        out = Value::Unsupported(pv.vt);
        return S_OK;
      }
      HRESULT hr = FromStrings(c.get(), ids);
      if (hr == E_OUTOFMEMORY) return hr;
      out = SUCCEEDED(hr) ? Value::Ids(std::move(ids)) : Value::Unsupported(pv.vt);
      return S_OK;
    }
    default: out = Value::Unsupported(pv.vt); return S_OK;
  }
}

HRESULT FromValues(IPortableDeviceValues* values, wpdsim::PropertyList& out) {
  out.clear();
  if (!values) return E_POINTER;
  return ForEachValue(values, [&](const PROPERTYKEY& k, const PROPVARIANT& pv) {
    Value v;
    HRESULT hr = FromPropVariant(pv, v);
    if (SUCCEEDED(hr)) out.emplace_back(k, std::move(v));
    return hr;
  });
}

HRESULT FromKeys(IPortableDeviceKeyCollection* keys, std::vector<PROPERTYKEY>& out) {
  out.clear();
  if (!keys) return E_POINTER;
  DWORD n = 0;
  HRESULT hr = keys->GetCount(&n);
  for (DWORD i = 0; SUCCEEDED(hr) && i < n; ++i) {
    PROPERTYKEY k{};
    hr = keys->GetAt(i, &k);
    if (SUCCEEDED(hr)) out.push_back(k);
  }
  return hr;
}

HRESULT FromStrings(IPortableDevicePropVariantCollection* c, std::vector<std::u16string>& out) {
  out.clear();
  if (!c) return E_POINTER;
  DWORD n = 0;
  HRESULT hr = c->GetCount(&n);
  for (DWORD i = 0; SUCCEEDED(hr) && i < n; ++i) {
    PROPVARIANT pv;
    PropVariantInit(&pv);
    hr = c->GetAt(i, &pv);
    if (SUCCEEDED(hr) && pv.vt != VT_LPWSTR) hr = E_INVALIDARG;
    if (SUCCEEDED(hr)) out.emplace_back(pv.pwszVal ? pv.pwszVal : u"");
    PropVariantClear(&pv);
  }
  return hr;
}

Ref<IPortableDevicePropVariantCollection> ToStrings(const std::vector<std::u16string>& items) {
  Ref<IPortableDevicePropVariantCollection> c = NewPropVariants();
  for (const auto& s : items) {
    if (!c) break;
    PROPVARIANT pv;
    if (FAILED(ToPropVariant(Value::Str(s), pv)) || FAILED(c->Add(&pv))) c = {};
    PropVariantClear(&pv);
  }
  return c;
}

Ref<IPortableDevicePropVariantCollection> ToGuids(const std::vector<GUID>& items) {
  Ref<IPortableDevicePropVariantCollection> c = NewPropVariants();
  for (const auto& g : items) {
    if (!c) break;
    PROPVARIANT pv{};
    pv.vt = VT_CLSID;
    CLSID copy = g;
    pv.puuid = &copy;  // Add copies it
    if (FAILED(c->Add(&pv))) c = {};
  }
  return c;
}

}  // namespace kp::wpd
