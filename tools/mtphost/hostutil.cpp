#include "hostutil.h"

#include <cinttypes>
#include <cstdio>
#include <vector>

#include <platform/com/errorinfo.h>
#include <platform/com/oleauto.h>
#include <platform/msxml/msxml.h>
#include <platform/win32/fileapi.h>
#include <platform/win32/textutil.h>

namespace mtphost {

std::string U8(std::u16string_view text) { return kp::Utf16ToUtf8Lossy(text); }
std::u16string U16(std::string_view text) { return kp::Utf8ToUtf16Lossy(text); }

namespace {

// The component's HRESULT for an error document in the error information.
constexpr HRESULT kErrorXml = static_cast<HRESULT>(0x80045D53u);

std::string HresultText(HRESULT hr) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "0x%08" PRIX32, static_cast<uint32_t>(hr));
  return buf;
}

std::u16string NodeText(IXMLDOMNode* node) {
  BSTR text = nullptr;
  if (!node || node->get_text(&text) != S_OK) return {};
  std::u16string out = text ? text : u"";
  SysFreeString(text);
  return out;
}

std::u16string NodeName(IXMLDOMNode* node) {
  BSTR name = nullptr;
  if (node->get_nodeName(&name) != S_OK) return {};
  std::u16string out = name ? name : u"";
  SysFreeString(name);
  return out;
}

// The children of a node, in order.
std::vector<IXMLDOMNodePtr> Children(IXMLDOMNode* node) {
  std::vector<IXMLDOMNodePtr> out;
  IXMLDOMNodeListPtr list;
  if (node->get_childNodes(&list) != S_OK || !list) return out;
  LONG n = 0;
  list->get_length(&n);
  for (LONG i = 0; i < n; ++i) {
    IXMLDOMNodePtr child;
    if (list->get_item(i, &child) == S_OK && child) out.push_back(child);
  }
  return out;
}

// "59008" for a transfer code, "0x80070002" for an HRESULT.
std::string CodeText(const std::u16string& code) {
  const std::string text = U8(code);
  char* end = nullptr;
  const long long n = std::strtoll(text.c_str(), &end, 10);
  if (end == text.c_str()) return text;
  return n < 0 ? HresultText(static_cast<HRESULT>(n)) : text;
}

}  // namespace

std::string ErrorDocumentText(std::u16string_view xml) {
  IXMLDOMDocumentPtr doc;
  if (FAILED(doc.CreateInstance(CLSID_DOMDocument30))) return {};
  VARIANT_BOOL ok = VARIANT_FALSE;
  _bstr_t text(std::u16string(xml).c_str());
  if (doc->loadXML(text, &ok) != S_OK || ok != VARIANT_TRUE) return {};
  IXMLDOMNodeListPtr entries;
  if (doc->selectNodes(_bstr_t(u"/error/errorentry"), &entries) != S_OK || !entries) return {};
  LONG n = 0;
  entries->get_length(&n);
  std::string out;
  for (LONG i = n - 1; i >= 0; --i) {
    IXMLDOMNodePtr entry;
    if (entries->get_item(i, &entry) != S_OK || !entry) continue;
    std::u16string description, code;
    std::string infos;
    for (const IXMLDOMNodePtr& child : Children(entry)) {
      const std::u16string name = NodeName(child);
      if (name == u"description") {
        description = NodeText(child);
      } else if (name == u"errorcode") {
        code = NodeText(child);
      } else if (name != u"sourcefile" && name != u"sourceline" && name != u"sourcefunction" && name != u"ItemXML" &&
                 name != u"spItem" && name != u"#text") {
        const std::u16string value = NodeText(child);
        if (!value.empty()) infos += ", " + U8(name) + ": " + U8(value);
      }
    }
    if (code == u"1005") continue;  // a stack step, not an error
    if (!out.empty()) out += "; ";
    out += U8(description);
    if (!code.empty()) out += " [" + CodeText(code) + "]";
    if (!infos.empty()) out += " (" + infos.substr(2) + ")";
  }
  return out;
}

std::string ComErrorText(const std::string& what, HRESULT hr, IErrorInfo* info) {
  std::u16string description;
  if (info) {
    BSTR d = nullptr;
    if (SUCCEEDED(info->GetDescription(&d)) && d) description = d;
    SysFreeString(d);
  }
  std::string text;
  if (!description.empty()) {
    text = hr == kErrorXml ? ErrorDocumentText(description) : std::string();
    if (text.empty()) text = U8(description);
  } else {
    text = U8(_com_error(hr).ErrorMessage());
  }
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ')) text.pop_back();
  return what + ": " + text + " (HRESULT " + HresultText(hr) + ")";
}

void Check(HRESULT hr, const std::string& what) {
  if (SUCCEEDED(hr)) return;
  IErrorInfoPtr info;
  if (GetErrorInfo(0, &info) != S_OK) info = nullptr;
  throw HostError(ComErrorText(what, hr, info));
}

std::string ComErrorText(const std::string& what, const _com_error& e) {
  IErrorInfoPtr info(e.ErrorInfo(), false);
  return ComErrorText(what, e.Error(), info);
}

std::u16string VariantText(const VARIANT& v) {
  if (v.vt == VT_EMPTY || v.vt == VT_NULL) return {};
  if (v.vt == VT_BSTR) return v.bstrVal ? std::u16string(v.bstrVal) : std::u16string();
  VARIANT t;
  VariantInit(&t);
  std::u16string out;
  if (SUCCEEDED(VariantChangeType(&t, &v, 0, VT_BSTR)) && t.bstrVal) out = t.bstrVal;
  VariantClear(&t);
  return out;
}

std::optional<int64_t> VariantInteger(const VARIANT& v) {
  switch (v.vt) {
    case VT_I1: return v.cVal;
    case VT_I2: return v.iVal;
    case VT_I4: case VT_INT: return v.lVal;
    case VT_I8: return v.llVal;
    case VT_UI1: return v.bVal;
    case VT_UI2: return v.uiVal;
    case VT_UI4: case VT_UINT: return v.ulVal;
    case VT_UI8: return static_cast<int64_t>(v.ullVal);
    default: return std::nullopt;
  }
}

std::optional<double> VariantDouble(const VARIANT& v) {
  if (v.vt == VT_R8) return v.dblVal;
  if (v.vt == VT_R4) return v.fltVal;
  if (auto n = VariantInteger(v)) return static_cast<double>(*n);
  return std::nullopt;
}

std::u16string PropText(IZProperties* props, const char16_t* name, const char16_t* ns) {
  return VariantText(kp::zhost::GetValue(props, name, ns));
}
std::u16string PropTextById(IZProperties* props, const char16_t* name, LONG nsId) {
  return VariantText(kp::zhost::GetValueById(props, name, nsId));
}
std::optional<int64_t> PropInteger(IZProperties* props, const char16_t* name, const char16_t* ns) {
  return VariantInteger(kp::zhost::GetValue(props, name, ns));
}
std::optional<int64_t> PropIntegerById(IZProperties* props, const char16_t* name, LONG nsId) {
  return VariantInteger(kp::zhost::GetValueById(props, name, nsId));
}
IUnknownPtr PropObject(IZProperties* props, const char16_t* name, const char16_t* ns) {
  _variant_t v = kp::zhost::GetValue(props, name, ns);
  if ((v.vt == VT_DISPATCH || v.vt == VT_UNKNOWN) && v.punkVal) return IUnknownPtr(v.punkVal);
  return nullptr;
}

VARIANT Missing() {
  VARIANT v;
  VariantInit(&v);
  v.vt = VT_ERROR;
  v.scode = DISP_E_PARAMNOTFOUND;
  return v;
}

std::string ByteText(uint64_t bytes) {
  static const char* const units[] = {"B", "KiB", "MiB", "GiB", "TiB"};
  double value = static_cast<double>(bytes);
  int unit = 0;
  while (value >= 1024 && unit < 4) {
    value /= 1024;
    ++unit;
  }
  char buf[32];
  if (unit == 0)
    std::snprintf(buf, sizeof buf, "%" PRIu64 " B", bytes);
  else
    std::snprintf(buf, sizeof buf, "%.1f %s", value, units[unit]);
  return buf;
}

std::string LinuxPath(std::u16string_view windowsPath) {
  std::string out;
  if (kp::MapWindowsPath(windowsPath, out) != 0) return U8(windowsPath);
  return out;
}

std::u16string WindowsPath(const std::string& linuxPath) {
  std::u16string out;
  if (kp::LinuxToWindowsPath(linuxPath, out) != 0) return U16(linuxPath);
  return out;
}

std::u16string LastComponent(std::u16string_view path) {
  const size_t slash = path.find_last_of(u"\\/");
  return std::u16string(slash == std::u16string_view::npos ? path : path.substr(slash + 1));
}

}  // namespace mtphost
