// A parsed document and the read-only questions the DOM objects ask of its nodes.  Node
// wrappers share the Tree, so a tree outlives the document object that parsed it.
#pragma once

#include <libxml/tree.h>
#include <platform/xmlparse/xmlparse.h>

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kp::msxml {

// Larger texts are refused before libxml2 sees them.
inline constexpr size_t kMaxTextBytes = kp::xmlparse::kMaxTextBytes;

class Tree {
 public:
  explicit Tree(xmlDocPtr doc) : doc_(doc) {}
  ~Tree();
  Tree(const Tree&) = delete;
  Tree& operator=(const Tree&) = delete;
  xmlDocPtr doc() const { return doc_; }

 private:
  xmlDocPtr doc_;
};
using TreeRef = std::shared_ptr<Tree>;

struct ParseError {
  int code = 0;  // libxml2's error number; 0 when none
  std::string reason;
  int line = 0;
  int column = 0;
  std::string sourceLine;  // the text of that line
  bool tooLarge = false;   // refused for its size before parsing
};

// Parses UTF-8 text as kp::xmlparse::Parse does (no network, no DTD, no XInclude, bounded
// depth, attributes per element and size).  Whitespace-only text nodes are dropped unless
// keepWhitespace (or xml:space="preserve" above them).  Null with the reason on failure.
TreeRef ParseText(std::string_view utf8, bool keepWhitespace, ParseError& error);

// XPath 1.0 from a context node; nodes in document order.  False with libxml2's reason when
// the expression is invalid or does not give a node set.
bool SelectNodes(xmlNodePtr context, std::string_view xpath, std::vector<xmlNodePtr>& out,
                 std::string& error);

// The DOM node type (1 element ... 12 notation) of a libxml2 node.
int DomNodeType(xmlNodePtr node);
// "tag", "prefix:tag", "#text", "#document" ...
std::string NodeName(xmlNodePtr node);
// Text of the node and its descendants in document order.  Entity references are not
// expanded: they add nothing.
std::string NodeText(xmlNodePtr node);
// The value of a text, comment, CDATA, PI or attribute node; nullopt for the others.
std::optional<std::string> NodeValue(xmlNodePtr node);
// The node written back as markup.
std::string NodeXml(xmlNodePtr node);
// The attribute of that qualified name; nullopt when the element has none.
xmlAttrPtr FindAttribute(xmlNodePtr element, std::string_view qualifiedName);

}  // namespace kp::msxml
