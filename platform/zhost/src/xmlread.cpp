// Reading the XML form with the stand-ins' one libxml2 set-up (kp::xmlparse: no network, no
// DTD, bounded nesting, attributes and size).  Everything is built aside and handed over only
// when the whole text was read.
#include <libxml/tree.h>
#include <platform/xmlparse/xmlparse.h>

#include <charconv>
#include <cstring>
#include <set>
#include <utility>

#include <platform/win32/textutil.h>

#include "comhelp.h"
#include "objects.h"
#include "xmltext.h"

namespace kp::zhost {
namespace {

struct BadXml {
  std::u16string why;
};
[[noreturn]] void Fail(std::u16string why) { throw BadXml{std::move(why)}; }

std::u16string Wide(const char* utf8) { return kp::Utf8ToUtf16Lossy(utf8 ? utf8 : ""); }

bool Is(xmlNodePtr n, const char* name) {
  return n->type == XML_ELEMENT_NODE && std::strcmp(reinterpret_cast<const char*>(n->name), name) == 0;
}

std::u16string FromHex(std::string_view s, std::u16string_view what) {
  if (s.size() % 4 != 0) Fail(std::u16string(what) + u": hexadecimal text of a wrong length");
  std::u16string out;
  for (size_t i = 0; i < s.size(); i += 4) {
    unsigned v = 0;
    auto [p, ec] = std::from_chars(s.data() + i, s.data() + i + 4, v, 16);
    if (ec != std::errc() || p != s.data() + i + 4) Fail(std::u16string(what) + u": bad hexadecimal text");
    out += static_cast<char16_t>(v);
  }
  return out;
}

// A libxml2 string, freed when it goes.
struct XmlString {
  xmlChar* p = nullptr;
  ~XmlString() { xmlFree(p); }
  const char* c() const { return reinterpret_cast<const char*>(p); }
};

bool GetAttr(xmlNodePtr n, const char* name, std::string& out) {
  XmlString v{xmlGetNoNsProp(n, reinterpret_cast<const xmlChar*>(name))};
  if (!v.p) return false;
  out = v.c();
  return true;
}

// A text attribute, plain or as "<name>-hex"; fallback when absent and not required.
std::u16string TextAttr(xmlNodePtr n, const char* name, bool required) {
  std::string v;
  if (GetAttr(n, name, v)) {
    std::u16string out;
    if (!kp::Utf8ToUtf16(v, out)) Fail(Wide(name) + u": not valid UTF-8");
    return out;
  }
  if (GetAttr(n, (std::string(name) + "-hex").c_str(), v)) return FromHex(v, Wide(name));
  if (required) Fail(u"<" + Wide(reinterpret_cast<const char*>(n->name)) + u"> without " + Wide(name));
  return {};
}

std::string ElementText(xmlNodePtr n) {
  std::string s;
  for (xmlNodePtr c = n->children; c; c = c->next) {
    if (c->type == XML_TEXT_NODE || c->type == XML_CDATA_SECTION_NODE) {
      if (c->content) s += reinterpret_cast<const char*>(c->content);
    } else if (c->type == XML_ELEMENT_NODE || c->type == XML_ENTITY_REF_NODE) {
      Fail(u"<" + Wide(reinterpret_cast<const char*>(n->name)) + u"> holds markup where a value belongs");
    }
  }
  return s;
}

template <class T>
T ParseNumber(const std::string& s, const char16_t* type) {
  T v{};
  auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (s.empty() || ec != std::errc() || p != s.data() + s.size())
    Fail(u"\"" + Wide(s.c_str()) + u"\" is not a value of type " + type);
  return v;
}

VARTYPE TypeOf(const std::string& name) {
  for (VARTYPE vt : {VT_EMPTY, VT_NULL, VT_I1, VT_I2, VT_I4, VT_I8, VT_UI1, VT_UI2, VT_UI4, VT_UI8, VT_INT, VT_UINT,
                     VT_R4, VT_R8, VT_BOOL, VT_DATE, VT_CY, VT_ERROR, VT_BSTR, VT_VARIANT, VT_DISPATCH, VT_UNKNOWN}) {
    std::string n;
    kp::Utf16ToUtf8(TypeName(vt), n);
    if (n == name) return vt;
  }
  return VT_ILLEGAL;
}

void Check(HRESULT hr) {
  if (hr == E_OUTOFMEMORY) throw std::bad_alloc();
  if (FAILED(hr)) Fail(u"the value could not be stored");
}

class Reader {
 public:
  // <item> or <properties> into c.
  void Content(xmlNodePtr n, bool withIds, ItemContent& c, int depth) {
    if (depth > kMaxDepth) Fail(u"objects nest too deep");
    if (withIds) {
      c.id = TextAttr(n, "id", false);
      c.text2 = TextAttr(n, "text2", false);
    }
    std::set<std::pair<std::u16string, std::u16string>> seen;  // one lookup per property: texts may be long
    for (xmlNodePtr p = n->children; p; p = p->next) {
      if (Skippable(p)) continue;
      if (!Is(p, "property")) Fail(u"unexpected <" + Wide(reinterpret_cast<const char*>(p->name)) + u">");
      Property prop;
      prop.name = TextAttr(p, "name", true);
      prop.ns = TextAttr(p, "ns", false);
      prop.nsId = NamespaceIdFromUri(prop.ns);
      if (prop.nsId < 0) throw std::bad_alloc();
      Value(p, prop.value, depth + 1);
      if (!seen.emplace(prop.name, prop.ns).second) Fail(u"property \"" + prop.name + u"\" appears twice");
      c.props.push_back(std::move(prop));
    }
  }

 private:
  static bool Skippable(xmlNodePtr n) {
    if (n->type == XML_COMMENT_NODE || n->type == XML_PI_NODE) return true;
    if (n->type == XML_TEXT_NODE) {
      for (const xmlChar* s = n->content; s && *s; ++s)
        if (*s != ' ' && *s != '\t' && *s != '\n' && *s != '\r') Fail(u"unexpected text");
      return true;
    }
    return false;
  }

  void Value(xmlNodePtr n, CComVariant& out, int depth) {
    if (depth > kMaxDepth) Fail(u"objects nest too deep");
    std::string type;
    if (!GetAttr(n, "type", type)) Fail(u"a value without type");
    out.Clear();
    if (type == "object") return Object(n, out, depth);
    if (type == "bytes") return Bytes(n, out);
    if (type == "array") return Array(n, out, depth);
    if (type == "unsupported") return;
    const VARTYPE vt = TypeOf(type);
    const std::string s = ElementText(n);
    const char16_t* tn = TypeName(vt);
    switch (vt) {
      case VT_EMPTY:
      case VT_NULL: break;
      case VT_I1: out.cVal = static_cast<CHAR>(ParseNumber<signed char>(s, tn)); break;
      case VT_I2: out.iVal = ParseNumber<SHORT>(s, tn); break;
      case VT_I4: out.lVal = ParseNumber<LONG>(s, tn); break;
      case VT_INT: out.intVal = ParseNumber<INT>(s, tn); break;
      case VT_I8: out.llVal = ParseNumber<LONGLONG>(s, tn); break;
      case VT_UI1: out.bVal = ParseNumber<BYTE>(s, tn); break;
      case VT_UI2: out.uiVal = ParseNumber<USHORT>(s, tn); break;
      case VT_UI4: out.ulVal = ParseNumber<ULONG>(s, tn); break;
      case VT_UINT: out.uintVal = ParseNumber<UINT>(s, tn); break;
      case VT_UI8: out.ullVal = ParseNumber<ULONGLONG>(s, tn); break;
      case VT_R4: out.fltVal = ParseNumber<FLOAT>(s, tn); break;
      case VT_R8: out.dblVal = ParseNumber<DOUBLE>(s, tn); break;
      case VT_DATE: out.date = ParseNumber<DOUBLE>(s, tn); break;
      case VT_CY: out.cyVal.int64 = ParseNumber<LONGLONG>(s, tn); break;
      case VT_ERROR: out.scode = ParseNumber<SCODE>(s, tn); break;
      case VT_BOOL:
        if (s != "true" && s != "false") Fail(u"\"" + Wide(s.c_str()) + u"\" is not a value of type bool");
        out.boolVal = s == "true" ? VARIANT_TRUE : VARIANT_FALSE;
        break;
      case VT_BSTR: {
        std::string enc;
        std::u16string text;
        if (GetAttr(n, "enc", enc)) {
          if (enc != "hex") Fail(u"unknown encoding " + Wide(enc.c_str()));
          text = FromHex(s, u"text");
        } else if (!kp::Utf8ToUtf16(s, text)) {
          Fail(u"text that is not valid UTF-8");
        }
        out.bstrVal = ::SysAllocStringLen(text.data(), static_cast<UINT>(text.size()));
        if (!out.bstrVal) throw std::bad_alloc();
        break;
      }
      default: Fail(u"unknown type \"" + Wide(type.c_str()) + u"\"");
    }
    out.vt = vt;
  }

  static LONG LowerBound(xmlNodePtr n) {
    std::string lb;
    return GetAttr(n, "lbound", lb) ? ParseNumber<LONG>(lb, u"lbound") : 0;
  }

  static SAFEARRAY* NewArray(VARTYPE vt, LONG lo, size_t count) {
    if (count > 0x7fffffff) Fail(u"an array too large");
    if (count > 0 && static_cast<LONGLONG>(lo) + static_cast<LONGLONG>(count) - 1 > INT32_MAX)
      Fail(u"an array reaching past the largest index");
    SAFEARRAY* sa = ::SafeArrayCreateVector(vt, lo, static_cast<ULONG>(count));
    if (!sa) throw std::bad_alloc();
    return sa;
  }

  static void Bytes(xmlNodePtr n, CComVariant& out) {
    const std::string s = ElementText(n);
    if (s.size() % 2 != 0) Fail(u"bytes: hexadecimal text of a wrong length");
    SAFEARRAY* sa = NewArray(VT_UI1, LowerBound(n), s.size() / 2);
    out.vt = VT_ARRAY | VT_UI1;
    out.parray = sa;
    BYTE* data = static_cast<BYTE*>(sa->pvData);
    for (size_t i = 0; i < s.size(); i += 2) {
      auto [p, ec] = std::from_chars(s.data() + i, s.data() + i + 2, data[i / 2], 16);
      if (ec != std::errc() || p != s.data() + i + 2) Fail(u"bytes: bad hexadecimal text");
    }
  }

  void Array(xmlNodePtr n, CComVariant& out, int depth) {
    std::string elemName;
    if (!GetAttr(n, "elem", elemName)) Fail(u"an array without elem");
    const VARTYPE elem = TypeOf(elemName);
    if (elem == VT_ILLEGAL || elem == VT_EMPTY || elem == VT_NULL) Fail(u"unknown array type " + Wide(elemName.c_str()));
    std::vector<xmlNodePtr> items;
    for (xmlNodePtr c = n->children; c; c = c->next) {
      if (Skippable(c)) continue;
      if (!Is(c, "e")) Fail(u"unexpected <" + Wide(reinterpret_cast<const char*>(c->name)) + u"> in an array");
      items.push_back(c);
    }
    const LONG lo = LowerBound(n);
    SAFEARRAY* sa = NewArray(elem, lo, items.size());
    out.vt = VT_ARRAY | elem;
    out.parray = sa;
    for (size_t i = 0; i < items.size(); ++i) {
      CComVariant e;
      Value(items[i], e, depth + 1);
      if (elem != VT_VARIANT && e.vt != elem) Fail(u"an array element of another type");
      Check(PutArrayElement(sa, elem, ArrayIndex(lo, static_cast<ULONG>(i)), e));
    }
  }

  // type="object": at most one child element, the object.
  void Object(xmlNodePtr n, CComVariant& out, int depth) {
    std::string vt;
    const bool unknown = GetAttr(n, "vt", vt) && vt == "unknown";
    xmlNodePtr child = nullptr;
    for (xmlNodePtr c = n->children; c; c = c->next) {
      if (Skippable(c)) continue;
      if (child) Fail(u"an object value holds more than one object");
      child = c;
    }
    CComPtr<IUnknown> obj;
    if (child) obj = NewObject(child, depth + 1);
    out.vt = unknown ? VT_UNKNOWN : VT_DISPATCH;
    out.punkVal = nullptr;
    if (obj) Check(obj->QueryInterface(unknown ? IID_IUnknown : IID_IDispatch, reinterpret_cast<void**>(&out.punkVal)));
  }

  CComPtr<IUnknown> NewObject(xmlNodePtr n, int depth) {
    if (depth > kMaxDepth) Fail(u"objects nest too deep");
    CComPtr<IUnknown> obj;
    if (Is(n, "item") || Is(n, "properties")) {
      const bool isItem = Is(n, "item");
      ItemContent c;
      Content(n, isItem, c, depth);
      if (isItem) {
        CComPtr<IZItem> item;
        Check(NewItem(std::move(c), &item));
        obj = item;
      } else {
        CComPtr<IZProperties> props;
        Check(NewFilterElement(std::move(c.props), &props));
        obj = props;
      }
    } else if (Is(n, "list")) {
      std::vector<CComVariant> elements;
      for (xmlNodePtr c = n->children; c; c = c->next) {
        if (Skippable(c)) continue;
        CComVariant e;
        std::string vt;
        const bool unknown = GetAttr(c, "vt", vt) && vt == "unknown";
        CComPtr<IUnknown> element = NewObject(c, depth + 1);
        e.vt = unknown ? VT_UNKNOWN : VT_DISPATCH;
        e.punkVal = nullptr;
        Check(element->QueryInterface(unknown ? IID_IUnknown : IID_IDispatch, reinterpret_cast<void**>(&e.punkVal)));
        elements.push_back(std::move(e));
      }
      CComPtr<IZEnum> list;
      Check(NewList(std::move(elements), &list));
      obj = list;
    } else {
      Fail(u"unexpected <" + Wide(reinterpret_cast<const char*>(n->name)) + u">");
    }
    return obj;
  }
};

}  // namespace

HRESULT ContentFromXml(std::u16string_view xml, bool withIds, ItemContent& out, std::u16string& error) {
  try {
    std::string utf8;
    if (!kp::Utf16ToUtf8(xml, utf8)) Fail(u"the text is not valid UTF-16");
    if (utf8.empty()) Fail(u"the text is empty");
    kp::xmlparse::Failure failure;
    kp::xmlparse::DocPtr doc = kp::xmlparse::Parse(utf8, failure);
    if (!doc) {
      std::u16string msg = Wide(failure.message.c_str());
      while (!msg.empty() && msg.back() == u' ') msg.pop_back();
      Fail(failure.line > 0 ? u"line " + Wide(std::to_string(failure.line).c_str()) + u": " + msg : msg);
    }
    xmlNodePtr root = xmlDocGetRootElement(doc.get());
    const char* want = withIds ? "item" : "properties";
    if (!root || !Is(root, want)) Fail(u"the root element is not <" + Wide(want) + u">");
    ItemContent c;
    Reader().Content(root, withIds, c, 0);
    out = std::move(c);
    return S_OK;
  } catch (const BadXml& e) {
    error = e.why;
    return E_ZITEMS_BADXML;
  }
}

}  // namespace kp::zhost
