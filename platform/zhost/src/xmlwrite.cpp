// Writing the XML form.  The text is built as UTF-8 and widened once at the end.
#include <charconv>
#include <cstring>

#include <platform/win32/textutil.h>

#include "comhelp.h"
#include "objects.h"
#include "xmltext.h"

namespace kp::zhost {
namespace {

struct TypeRow {
  VARTYPE vt;
  const char16_t* name;
};
constexpr TypeRow kTypes[] = {
    {VT_EMPTY, u"empty"}, {VT_NULL, u"null"},   {VT_I1, u"i1"},         {VT_I2, u"i2"},
    {VT_I4, u"i4"},       {VT_I8, u"i8"},       {VT_UI1, u"ui1"},       {VT_UI2, u"ui2"},
    {VT_UI4, u"ui4"},     {VT_UI8, u"ui8"},     {VT_INT, u"int"},       {VT_UINT, u"uint"},
    {VT_R4, u"r4"},       {VT_R8, u"r8"},       {VT_BOOL, u"bool"},     {VT_DATE, u"date"},
    {VT_CY, u"cy"},       {VT_ERROR, u"error"}, {VT_BSTR, u"bstr"},     {VT_VARIANT, u"variant"},
    {VT_DISPATCH, u"dispatch"}, {VT_UNKNOWN, u"unknown"},
};

template <class T>
std::u16string Number(T value) {
  char buf[64];
  auto [end, ec] = std::to_chars(buf, buf + sizeof(buf), value);
  return ec == std::errc() ? std::u16string(buf, end) : std::u16string();
}

// XML 1.0 can carry the text (tab, line feed and carriage return as character references).
bool XmlClean(std::u16string_view s) {
  for (size_t i = 0; i < s.size(); ++i) {
    const char16_t c = s[i];
    if (c < 0x20 && c != 0x09 && c != 0x0A && c != 0x0D) return false;
    if (c == 0xFFFE || c == 0xFFFF) return false;
    if (c >= 0xD800 && c <= 0xDBFF) {
      if (i + 1 >= s.size() || s[i + 1] < 0xDC00 || s[i + 1] > 0xDFFF) return false;
      ++i;
    } else if (c >= 0xDC00 && c <= 0xDFFF) {
      return false;
    }
  }
  return true;
}

void Hex(std::u16string_view s, std::string& out) {
  static const char kDigits[] = "0123456789abcdef";
  for (char16_t c : s)
    for (int shift = 12; shift >= 0; shift -= 4) out += kDigits[(c >> shift) & 0xF];
}

class Writer {
 public:
  std::string out;

  // Escaped for an attribute (inAttr) or element content; the text is XML-clean.
  void Escaped(std::u16string_view s, bool inAttr) {
    std::string utf8;
    kp::Utf16ToUtf8(s, utf8);
    for (char c : utf8) {
      switch (c) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '"': out += inAttr ? "&quot;" : "\""; break;
        case '\r': out += "&#13;"; break;
        case '\n': out += inAttr ? "&#10;" : "\n"; break;
        case '\t': out += inAttr ? "&#9;" : "\t"; break;
        default: out += c;
      }
    }
  }
  void Attr(const char* name, std::u16string_view value) {
    out += ' ';
    out += name;
    if (XmlClean(value)) {
      out += "=\"";
      Escaped(value, true);
    } else {
      out += "-hex=\"";
      Hex(value, out);
    }
    out += '"';
  }
  // Opens <tag type=...> for v and writes its content; the caller closes the tag.
  HRESULT Value(const char* tag, const VARIANT& v, int depth) {
    if (depth > kMaxDepth) return E_ZITEMS_TOODEEP;
    std::u16string scalar;
    if (v.vt == VT_BSTR) {
      std::u16string_view s = Text(v.bstrVal);
      out += " type=\"bstr\"";
      if (XmlClean(s)) {
        out += '>';
        Escaped(s, false);
      } else {
        out += " enc=\"hex\">";
        Hex(s, out);
      }
    } else if (ScalarText(v, scalar)) {
      out += " type=\"";
      Escaped(TypeName(v.vt), true);
      out += "\">";
      Escaped(scalar, false);
    } else if (v.vt == VT_DISPATCH || v.vt == VT_UNKNOWN) {
      out += v.vt == VT_UNKNOWN ? " type=\"object\" vt=\"unknown\">" : " type=\"object\">";
      HRESULT hr = Object(v.punkVal, VT_EMPTY, depth + 1);
      if (FAILED(hr)) return hr;
    } else if ((v.vt & VT_ARRAY) && !(v.vt & VT_BYREF) && v.parray && ::SafeArrayGetDim(v.parray) == 1 &&
               TypeName(v.vt & VT_TYPEMASK) && (v.vt & VT_TYPEMASK) > VT_NULL) {
      HRESULT hr = Array(v, depth);
      if (FAILED(hr)) return hr;
    } else {
      out += " type=\"unsupported\" vt=\"";
      out += std::to_string(v.vt);
      out += "\">";
    }
    out += "</";
    out += tag;
    out += '>';
    return S_OK;
  }

  HRESULT Array(const VARIANT& v, int depth) {
    const VARTYPE elem = v.vt & VT_TYPEMASK;
    LONG lo = 0;
    ULONG count = 0;
    if (!ArrayBounds(v.parray, lo, count)) return DISP_E_BADINDEX;
    if (elem == VT_UI1) {
      out += " type=\"bytes\"";
      if (lo != 0) out += " lbound=\"" + std::to_string(lo) + "\"";
      out += '>';
      const BYTE* data = static_cast<const BYTE*>(v.parray->pvData);
      static const char kDigits[] = "0123456789abcdef";
      for (ULONG i = 0; i < count; ++i) {
        out += kDigits[data[i] >> 4];
        out += kDigits[data[i] & 0xF];
      }
      return S_OK;
    }
    out += " type=\"array\" elem=\"";
    Escaped(TypeName(elem), true);
    out += '"';
    if (lo != 0) out += " lbound=\"" + std::to_string(lo) + "\"";
    out += '>';
    for (ULONG k = 0; k < count; ++k) {
      CComVariant e;
      HRESULT hr = ArrayElement(v.parray, elem, ArrayIndex(lo, k), e);
      if (FAILED(hr)) return hr;
      out += "<e";
      if (FAILED(hr = Value("e", e, depth + 1))) return hr;
    }
    return S_OK;
  }

  // The element for an object (nothing for NULL or another library's object).  vt: the
  // attribute to add for a list element (VT_UNKNOWN), else VT_EMPTY.
  HRESULT Object(IUnknown* p, VARTYPE vt, int depth) {
    if (depth > kMaxDepth) return E_ZITEMS_TOODEEP;
    ObjectRef ref = Classify(p);
    const char* extra = vt == VT_UNKNOWN ? " vt=\"unknown\"" : "";
    HRESULT hr = S_OK;
    switch (ref.kind) {
      case ObjectKind::Item: {
        ItemContent c;
        if (FAILED(hr = ReadItem(ref.item, c))) return hr;
        return Content(c, true, extra, depth);
      }
      case ObjectKind::Properties: {
        ItemContent c;
        if (FAILED(hr = ReadProperties(ref.props, c.props))) return hr;
        return Content(c, false, extra, depth);
      }
      case ObjectKind::List: {
        std::vector<CComVariant> elements;
        if (FAILED(hr = ReadList(ref.list, elements))) return hr;
        out += "<list";
        out += extra;
        out += '>';
        for (const CComVariant& e : elements)
          if (FAILED(hr = Object(e.punkVal, e.vt, depth + 1))) return hr;
        out += "</list>";
        return S_OK;
      }
      case ObjectKind::Other: break;
    }
    return S_OK;
  }

  HRESULT Content(const ItemContent& c, bool withIds, const char* extra, int depth) {
    out += withIds ? "<item" : "<properties";
    out += extra;
    if (withIds) {
      Attr("id", c.id);
      Attr("text2", c.text2);
    }
    out += '>';
    for (const Property& p : c.props) {
      out += "<property";
      Attr("name", p.name);
      Attr("ns", p.ns);
      HRESULT hr = Value("property", p.value, depth + 1);
      if (FAILED(hr)) return hr;
    }
    out += withIds ? "</item>" : "</properties>";
    return S_OK;
  }
};

}  // namespace

const char16_t* TypeName(VARTYPE vt) {
  for (const TypeRow& r : kTypes)
    if (r.vt == vt) return r.name;
  return nullptr;
}

bool ScalarText(const VARIANT& v, std::u16string& out) {
  switch (v.vt) {
    case VT_EMPTY:
    case VT_NULL: out.clear(); return true;
    case VT_I1: out = Number(static_cast<int>(static_cast<signed char>(v.cVal))); return true;
    case VT_I2: out = Number(v.iVal); return true;
    case VT_I4: out = Number(v.lVal); return true;
    case VT_INT: out = Number(v.intVal); return true;
    case VT_I8: out = Number(v.llVal); return true;
    case VT_UI1: out = Number(static_cast<unsigned>(v.bVal)); return true;
    case VT_UI2: out = Number(v.uiVal); return true;
    case VT_UI4: out = Number(v.ulVal); return true;
    case VT_UINT: out = Number(v.uintVal); return true;
    case VT_UI8: out = Number(v.ullVal); return true;
    case VT_R4: out = Number(v.fltVal); return true;
    case VT_R8: out = Number(v.dblVal); return true;
    case VT_DATE: out = Number(v.date); return true;
    case VT_CY: out = Number(v.cyVal.int64); return true;
    case VT_ERROR: out = Number(v.scode); return true;
    case VT_BOOL: out = v.boolVal ? u"true" : u"false"; return true;
    default: return false;
  }
}

bool ArrayBounds(SAFEARRAY* sa, LONG& lo, ULONG& count) {
  lo = sa->rgsabound[0].lLbound;
  count = sa->rgsabound[0].cElements;
  return count == 0 || static_cast<LONGLONG>(lo) + count - 1 <= INT32_MAX;
}

HRESULT ArrayElement(SAFEARRAY* sa, VARTYPE vt, LONG i, CComVariant& out) {
  out.Clear();
  if (vt == VT_VARIANT) {
    VARIANT v;
    HRESULT hr = ::SafeArrayGetElement(sa, &i, &v);
    if (FAILED(hr)) return hr;
    out.Attach(&v);
    return S_OK;
  }
  VARIANT v;
  ::VariantInit(&v);
  HRESULT hr = ::SafeArrayGetElement(sa, &i, &v.llVal);
  if (FAILED(hr)) return hr;
  v.vt = vt;
  out.Attach(&v);
  return S_OK;
}

HRESULT PutArrayElement(SAFEARRAY* sa, VARTYPE vt, LONG i, const VARIANT& value) {
  if (vt == VT_VARIANT) return ::SafeArrayPutElement(sa, &i, const_cast<VARIANT*>(&value));
  if (value.vt != vt) return DISP_E_TYPEMISMATCH;
  if (vt == VT_BSTR || vt == VT_DISPATCH || vt == VT_UNKNOWN)
    return ::SafeArrayPutElement(sa, &i, value.byref);  // the pointer itself
  return ::SafeArrayPutElement(sa, &i, const_cast<LONGLONG*>(&value.llVal));
}

HRESULT ContentToXml(const ItemContent& c, bool withIds, std::u16string& out) {
  Writer w;
  HRESULT hr = w.Content(c, withIds, "", 0);
  if (FAILED(hr)) return hr;
  out.clear();
  return kp::Utf8ToUtf16(w.out, out) ? S_OK : E_UNEXPECTED;
}

}  // namespace kp::zhost
