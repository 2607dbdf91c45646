#include "valueops.h"

#include <platform/win32/format.h>

#include "comhelp.h"
#include "objects.h"
#include "xmltext.h"

namespace kp::zhost {
namespace {

bool ArraysEqual(SAFEARRAY* a, SAFEARRAY* b, VARTYPE vt) {
  if (a == b) return true;
  if (!a || !b || ::SafeArrayGetDim(a) != 1 || ::SafeArrayGetDim(b) != 1) return false;
  LONG la = 0, lb = 0;
  ULONG na = 0, nb = 0;
  if (!ArrayBounds(a, la, na) || !ArrayBounds(b, lb, nb) || na != nb) return false;
  for (ULONG k = 0; k < na; ++k) {
    CComVariant ea, eb;
    if (FAILED(ArrayElement(a, vt, ArrayIndex(la, k), ea)) || FAILED(ArrayElement(b, vt, ArrayIndex(lb, k), eb)))
      return false;
    if (!ValuesEqual(ea, eb)) return false;
  }
  return true;
}

std::u16string ObjectLogText(IUnknown* p, int depth) {
  if (!p) return u"NULL";
  if (depth >= 4) return u"{...}";
  ObjectRef ref = Classify(p);
  switch (ref.kind) {
    case ObjectKind::Item: {
      ItemContent c;
      if (FAILED(ReadItem(ref.item, c))) return u"ZItem <unreadable>";
      return ContentLogText(u"ZItem", c, true, depth + 1);
    }
    case ObjectKind::Properties: {
      ItemContent c;
      if (FAILED(ReadProperties(ref.props, c.props))) return u"ZEnumProperty <unreadable>";
      return ContentLogText(u"ZEnumProperty", c, false, depth + 1);
    }
    case ObjectKind::List: {
      std::vector<CComVariant> elements;
      if (FAILED(ReadList(ref.list, elements))) return u"ZEnum <unreadable>";
      std::u16string s = u"ZEnum [";
      for (size_t i = 0; i < elements.size(); ++i) {
        if (i) s += u", ";
        s += ValueLogText(elements[i], depth + 1);
      }
      return s + u"]";
    }
    case ObjectKind::Other: break;
  }
  return u"<object>";
}

}  // namespace

bool ValuesEqual(const VARIANT& a0, const VARIANT& b0) {
  const VARIANT& a = Deref(a0);
  const VARIANT& b = Deref(b0);
  if (a.vt == b.vt) {
    if ((a.vt & VT_ARRAY) && !(a.vt & VT_BYREF)) return ArraysEqual(a.parray, b.parray, a.vt & VT_TYPEMASK);
    return static_cast<const CComVariant&>(a) == b;
  }
  if (a.vt != VT_BSTR && b.vt != VT_BSTR) return false;
  CComVariant ta, tb;
  if (FAILED(ta.ChangeType(VT_BSTR, &a)) || FAILED(tb.ChangeType(VT_BSTR, &b))) return false;
  return Text(ta.bstrVal) == Text(tb.bstrVal);
}

std::u16string ValueLogText(const VARIANT& v0, int depth) {
  const VARIANT& v = Deref(v0);
  if (v.vt == VT_BSTR) return u"\"" + std::u16string(Text(v.bstrVal)) + u"\"";
  if (v.vt == VT_DISPATCH || v.vt == VT_UNKNOWN) return ObjectLogText(v.punkVal, depth);
  if (v.vt & VT_ARRAY) {
    LONG lo = 0;
    ULONG count = 0;
    if (v.parray && ::SafeArrayGetDim(v.parray) == 1) ArrayBounds(v.parray, lo, count);
    return kp::Format(u"%s[%u]", TypeName(static_cast<VARTYPE>(v.vt & VT_TYPEMASK)), count);
  }
  std::u16string text;
  if (ScalarText(v, text)) return text;
  return kp::Format(u"<vt %d>", static_cast<int>(v.vt));
}

std::u16string ContentLogText(std::u16string_view className, const ItemContent& c, bool withIds, int depth) {
  std::u16string s(className);
  if (withIds) s += u" id=\"" + c.id + u"\" text2=\"" + c.text2 + u"\"";
  s += u" {";
  for (size_t i = 0; i < c.props.size(); ++i) {
    if (i) s += u", ";
    s += c.props[i].name + u"@" + c.props[i].ns + u"=" + ValueLogText(c.props[i].value, depth);
  }
  return s + u"}";
}

}  // namespace kp::zhost
