#include <libxml/parser.h>

#include <algorithm>
#include <new>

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

Tree::~Tree() { xmlFreeDoc(doc_); }

TreeRef ParseText(std::string_view utf8, bool keepWhitespace, ParseError& error) {
  kp::xmlparse::Failure failure;
  kp::xmlparse::DocPtr doc = kp::xmlparse::Parse(utf8, failure);
  if (!doc) {
    error = ParseError{};
    error.code = failure.code;
    error.reason = failure.message;
    error.line = failure.line;
    error.column = failure.column;
    error.sourceLine = LineOf(utf8, error.line);
    error.tooLarge = failure.tooLarge;
    return nullptr;
  }
  DropBlankText(reinterpret_cast<xmlNodePtr>(doc.get()), keepWhitespace);
  error = ParseError{};
  auto tree = std::shared_ptr<Tree>(new (std::nothrow) Tree(doc.get()));
  if (!tree) {
    error.reason = "Out of memory.";
    return nullptr;
  }
  doc.release();
  return tree;
}

}  // namespace kp::msxml
