// Feeds arbitrary text to the XML parser and to CKException::LoadXML: nothing may crash or
// hang, positions stay inside the text, and a document written after LoadXML reads back to
// the same text.
#include <kutilitylib/kexception.h>
#include <kutilitylib/kxmlnode.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

void Require(bool condition, const char* what) {
  if (!condition) {
    __builtin_printf("xml_fuzz: %s\n", what);
    std::abort();
  }
}

// Names the writer reproduces exactly: none of the characters that end a name, start markup
// or belong to an attribute's syntax.
bool PlainName(const CStringW& name) {
  if (name.IsEmpty()) return false;
  for (char16_t c : name.View()) {
    if (c == u' ' || (c >= u'\t' && c <= u'\r') || std::u16string_view(u"<>/?!=\"'&").find(c) != std::u16string_view::npos) {
      return false;
    }
  }
  return true;
}

bool Blank(const CStringW& text) {
  for (char16_t c : text.View())
    if (c != u' ' && (c < u'\t' || c > u'\r')) return false;
  return true;
}

// Trees the writer reproduces exactly: plain names, and no text beside children but white
// space (text there is data, written as it stands, and reads back with the layout around it).
bool PlainTree(const CKXmlNode& root) {
  std::vector<const CKXmlNode*> work{&root};
  while (!work.empty()) {
    const CKXmlNode* node = work.back();
    work.pop_back();
    if (node->m_nKind == KXML_ELEMENT && !PlainName(node->m_strName)) return false;
    if (node->ChildCount() > 0 && !Blank(node->m_strValue)) return false;
    for (const CKXmlAttribute* attribute : node->GetAttributes()) {
      if (!PlainName(attribute->m_strName)) return false;
    }
    for (const CKXmlNode* child : node->GetChildren()) work.push_back(child);
  }
  return true;
}

void ParseWithOptions(std::u16string_view text) {
  const char16_t* begin = text.data();
  const char16_t* end = begin + text.size();
  for (int variant = 0; variant < 4; ++variant) {
    SKXmlParseInfo info;
    info.trim = variant & 1;
    info.escape = (variant & 2) ? u'\\' : 0;
    info.acceptMismatchedEndTags = variant == 3;
    CKXmlNode node;
    const char16_t* after = node.Parse(begin, end, info);
    Require(!after || (after >= begin && after <= end), "result outside the text");
    if (info.errorOccurred) {
      Require(info.errorPosition >= begin && info.errorPosition <= end, "error position outside the text");
      Require(info.errorCode >= 1 && info.errorCode <= KXML_ERROR_TOO_DEEP, "unknown error code");
    }
    SKXmlDisplayOptions options;
    options.newline = variant & 1;
    (void)node.ToText(options);
  }
}

void LoadAndWrite(std::u16string_view text) {
  CKException loaded;
  loaded.LoadXML(CStringW(text));
  const CStringW first = loaded.GetXML();
  (void)loaded.GetText();
  (void)loaded.GetHRESULT();
  CKException copy(loaded);
  (void)copy.GetXML();

  CKException again;
  again.LoadXML(first);
  if (PlainTree(loaded.GetRoot())) Require(again.GetXML() == first, "GetXML after LoadXML is not a fixed point");
}

void Check(std::u16string_view text) {
  ParseWithOptions(text);
  LoadAndWrite(text);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::u16string units(size / 2, u'\0');
  if (!units.empty()) std::memcpy(units.data(), data, units.size() * 2);
  Check(units);
  const CStringW decoded(reinterpret_cast<const char*>(data), static_cast<int>(size));
  Check(decoded.View());
  return 0;
}
