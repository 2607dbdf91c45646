// A small XML tree with its own parser and writer; it holds the error documents of
// CKException.  Not a validating parser: elements, attributes, text, comments, CDATA and
// processing instructions, the five predefined entity references, and the first syntax
// error met.
//
// Parse works on an explicit [begin, end): no scan runs past `end`, and nesting deeper than
// KXML_MAX_DEPTH elements fails with KXML_ERROR_TOO_DEEP.  The writer, DeepCopy and the
// destructor walk the tree without recursion, so any tree is safe to write, copy and free.
#pragma once

#include <platform/atl/atlstr.h>

#include <memory>
#include <span>
#include <string_view>
#include <vector>

// Node kinds.
inline constexpr int KXML_ELEMENT = 0;
inline constexpr int KXML_PROCESSING_INSTRUCTION = 1;
inline constexpr int KXML_COMMENT = 2;
inline constexpr int KXML_CDATA = 3;
inline constexpr int KXML_DOCUMENT = 4;

// Parse error codes.
inline constexpr int KXML_ERROR_NOT_CLOSED = 1;        // "Element must be closed."
inline constexpr int KXML_ERROR_MISSING_END_TAG = 2;   // "%s must be closed with </%s>"
inline constexpr int KXML_ERROR_OTHER_END_TAG = 3;     // "'<%s> ... </%s>' is not wel-formed."
inline constexpr int KXML_ERROR_ATTRIBUTE = 4;         // "<%s> attribute has error "
inline constexpr int KXML_ERROR_TOO_DEEP = 5;          // "<%s> is nested deeper than %d elements."

// Elements nested deeper than this are refused by Parse.
inline constexpr int KXML_MAX_DEPTH = 256;

struct SKXmlEntity {
  char16_t ch;
  char16_t reference[10];
  int length;
};

// The library's entity table: & " ' < >, in this order.
std::span<const SKXmlEntity> KXmlEntities();

// Every character the table lists replaced by its reference.
CStringW KXmlEncodeEntities(std::u16string_view text, std::span<const SKXmlEntity> entities);
// Every reference of the table replaced by its character; other references stay.
CStringW KXmlDecodeEntities(std::u16string_view text, std::span<const SKXmlEntity> entities);

struct SKXmlParseInfo {
  bool trim = false;
  bool decodeEntities = true;
  std::span<const SKXmlEntity> entities = KXmlEntities();  // empty: no table
  char16_t escape = 0;                                      // 0: none
  bool acceptMismatchedEndTags = false;

  // The first error; later errors change nothing.
  bool errorOccurred = false;
  const char16_t* errorPosition = nullptr;
  int errorCode = 0;
  CStringW errorText;
};

struct SKXmlDisplayOptions {
  bool newline = true;
  bool encodeEntities = true;
  char16_t quote = u'"';
  std::span<const SKXmlEntity> entities = KXmlEntities();
  int depth = 0;
};

class CKXmlNode;

class CKXmlAttribute {
 public:
  CKXmlAttribute() = default;
  CKXmlAttribute(const CStringW& name, const CStringW& value) : m_strName(name), m_strValue(value) {}

  // name, "=", the quoted (encoded) value and one blank.
  CStringW ToText(const SKXmlDisplayOptions& options) const;

  CStringW m_strName;
  CStringW m_strValue;
  CKXmlNode* m_pParent = nullptr;  // not owning
};

class CKXmlNode {
 public:
  CKXmlNode() = default;
  CKXmlNode(const CKXmlNode&) = delete;
  CKXmlNode& operator=(const CKXmlNode&) = delete;
  ~CKXmlNode();

  static std::unique_ptr<CKXmlNode> NewElement(const CStringW& name, const CStringW& text);

  // Takes ownership; the child's parent becomes this node, its document this node's
  // document.  Returns the child.
  CKXmlNode* AddChild(std::unique_ptr<CKXmlNode> child);
  CKXmlAttribute* AddAttribute(std::unique_ptr<CKXmlAttribute> attribute);

  // Children whose name equals `name` exactly, in order.
  std::vector<CKXmlNode*> FindChildren(std::u16string_view name) const;
  std::vector<CKXmlNode*> GetChildren() const;
  std::vector<CKXmlAttribute*> GetAttributes() const;
  size_t ChildCount() const { return m_children.size(); }
  size_t AttributeCount() const { return m_attributes.size(); }

  // Destroys every child and attribute; name, text, kind, parent and document stay.
  void RemoveAll();
  // This node becomes a copy of `source` and its subtree.  `source` may lie inside this
  // node's own tree.
  void DeepCopy(const CKXmlNode& source);

  // Reads one node with everything inside it from [begin, end).  Returns the position just
  // after what was read, or nullptr on failure or when the text holds no element; the first
  // error is recorded in `info`.  Never throws (except std::bad_alloc).
  const char16_t* Parse(const char16_t* begin, const char16_t* end, SKXmlParseInfo& info);
  const char16_t* Parse(std::u16string_view text, SKXmlParseInfo& info) {
    return Parse(text.data(), text.data() + text.size(), info);
  }

  // The node and its subtree as text.  With `newline`, every node starts on a new line
  // ("\r\n" and one tab a level) and the text of an element with children stands on its own
  // line after them, the end tag on the next.  The layout rule: such text that is white space
  // only is the layout's own and is left out (read back, it would grow by a line at every
  // round trip); any other text is written exactly as it stands, blanks included.  Leaf
  // elements keep their text on the line of their tags, exactly as it stands.
  CStringW ToText(const SKXmlDisplayOptions& options) const;

  CStringW m_strName;
  CStringW m_strValue;
  CKXmlNode* m_pParent = nullptr;    // not owning
  int m_nKind = KXML_ELEMENT;
  CKXmlNode* m_pDocument = nullptr;  // not owning

 private:
  class Parser;
  friend class Parser;

  std::vector<std::unique_ptr<CKXmlNode>> m_children;
  std::vector<std::unique_ptr<CKXmlAttribute>> m_attributes;
};
