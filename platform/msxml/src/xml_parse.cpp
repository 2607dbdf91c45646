#include <libxml/parser.h>

#include <algorithm>

#include "xml_tree.h"

namespace kp::msxml {
namespace {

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

}  // namespace

TreeRef ParseText(std::string_view utf8, bool keepWhitespace, ParseError& error) {
  xmlsetup::ParseFailure failure;
  xmlsetup::DocPtr doc = xmlsetup::ParseDocument(utf8, failure);
  if (!doc) {
    if (failure.outOfMemory) throw std::bad_alloc();
    error = ParseError{};
    error.code = failure.code;
    error.reason = failure.reason;
    error.line = failure.line;
    error.column = failure.column;
    error.tooLarge = failure.tooLarge;
    error.sourceLine = LineOf(utf8, error.line);
    return nullptr;
  }
  DropBlankText(reinterpret_cast<xmlNodePtr>(doc.get()), keepWhitespace);
  error = ParseError{};
  return std::make_shared<Tree>(std::move(doc));
}

}  // namespace kp::msxml
