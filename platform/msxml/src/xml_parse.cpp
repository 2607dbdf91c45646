#include <libxml/parser.h>

#include <algorithm>

#include "xml_library.h"
#include "xml_tree.h"

namespace kp::msxml {
namespace {

// Deliberately absent: XML_PARSE_NOENT, DTDLOAD, DTDATTR, DTDVALID, XINCLUDE and HUGE (which
// would lift the depth limit of 256).  The text is already UTF-8, whatever it declares.
constexpr int kParseOptions = XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING |
                              XML_PARSE_IGNORE_ENC;

bool IsBlank(const xmlChar* s) {
  if (s == nullptr) return true;
  for (; *s != 0; ++s)
    if (*s != ' ' && *s != '\t' && *s != '\n' && *s != '\r') return false;
  return true;
}

// What the DOM shows by default: markup whitespace between elements is not a node.
void DropBlankText(xmlNodePtr parent, bool preserve) {
  xmlNodePtr child = parent->children;
  while (child != nullptr) {
    xmlNodePtr next = child->next;
    if (child->type == XML_TEXT_NODE && !preserve && IsBlank(child->content)) {
      xmlUnlinkNode(child);
      xmlFreeNode(child);
    } else if (child->type == XML_ELEMENT_NODE) {
      int space = xmlNodeGetSpacePreserve(child);
      DropBlankText(child, space == 1 || (space == -1 && preserve));
    }
    child = next;
  }
}

std::string LineOf(std::string_view text, int line) {
  size_t start = 0;
  for (int i = 1; i < line && start != std::string_view::npos; ++i) {
    start = text.find('\n', start);
    if (start != std::string_view::npos) ++start;
  }
  if (line < 1 || start == std::string_view::npos) return {};
  std::string_view rest = text.substr(start, std::min<size_t>(text.size() - start, 4096));
  std::string_view out = rest.substr(0, rest.find('\n'));
  if (!out.empty() && out.back() == '\r') out.remove_suffix(1);
  return std::string(out);
}

void SetError(ParseError& error, const char* reason) {
  error = ParseError{};
  error.reason = reason;
}

}  // namespace

Tree::~Tree() { xmlFreeDoc(doc_); }

TreeRef ParseText(std::string_view utf8, bool keepWhitespace, ParseError& error) {
  if (utf8.size() > kMaxTextBytes) {
    SetError(error, "The text is larger than the 64 MiB an XML document may have.");
    error.tooLarge = true;
    return nullptr;
  }
  if (utf8.empty()) {
    SetError(error, "The document is empty.");
    return nullptr;
  }
  ErrorCapture capture;
  xmlParserCtxtPtr ctxt = xmlNewParserCtxt();
  if (ctxt == nullptr) {
    SetError(error, "Out of memory.");
    return nullptr;
  }
  xmlDocPtr doc = xmlCtxtReadMemory(ctxt, utf8.data(), static_cast<int>(utf8.size()), nullptr,
                                    "UTF-8", kParseOptions);
  // Namespace errors (an undeclared prefix) leave wellFormed set but make nsWellFormed 0.
  bool wellFormed = ctxt->wellFormed != 0 && ctxt->nsWellFormed != 0;
  xmlFreeParserCtxt(ctxt);
  if (doc == nullptr || !wellFormed) {
    if (doc != nullptr) xmlFreeDoc(doc);
    error = ParseError{};
    error.code = capture.failed() ? capture.code() : XML_ERR_INTERNAL_ERROR;
    error.reason = capture.failed() ? capture.message() : "The document is not well-formed.";
    error.line = capture.line();
    error.column = capture.column();
    error.sourceLine = LineOf(utf8, error.line);
    return nullptr;
  }
  DropBlankText(reinterpret_cast<xmlNodePtr>(doc), keepWhitespace);
  error = ParseError{};
  return std::make_shared<Tree>(doc);
}

}  // namespace kp::msxml
