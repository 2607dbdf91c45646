#include <kutilitylib/kxmlnode.h>

#include <platform/win32/textutil.h>

#include <utility>

namespace {

constexpr SKXmlEntity kEntities[] = {
    {u'&', u"&amp;", 5}, {u'"', u"&quot;", 6}, {u'\'', u"&apos;", 6}, {u'<', u"&lt;", 4}, {u'>', u"&gt;", 4},
};

// The C library's white space.
bool IsSpace(char16_t c) { return c == u' ' || (c >= u'\t' && c <= u'\r'); }

bool IsBlank(const CStringW& text) {
  for (char16_t c : text.View()) {
    if (!IsSpace(c)) return false;
  }
  return true;
}

std::u16string_view Reference(const SKXmlEntity& row) {
  // A malformed row (no reference, or longer than its buffer) never matches.
  if (row.length <= 0 || row.length > 9) return {};
  return std::u16string_view(row.reference, static_cast<size_t>(row.length));
}

std::u16string_view Trimmed(std::u16string_view s) {
  while (!s.empty() && IsSpace(s.front())) s.remove_prefix(1);
  while (!s.empty() && IsSpace(s.back())) s.remove_suffix(1);
  return s;
}

void AppendTabs(std::u16string& out, int depth) {
  out.push_back(u'\r');
  out.push_back(u'\n');
  if (depth > 0) out.append(static_cast<size_t>(depth), u'\t');
}

}  // namespace

std::span<const SKXmlEntity> KXmlEntities() { return kEntities; }

CStringW KXmlEncodeEntities(std::u16string_view text, std::span<const SKXmlEntity> entities) {
  std::u16string out;
  out.reserve(text.size());
  for (char16_t c : text) {
    const SKXmlEntity* row = nullptr;
    for (const SKXmlEntity& e : entities) {
      if (e.ch == c && !Reference(e).empty()) {
        row = &e;
        break;
      }
    }
    if (row) {
      out.append(Reference(*row));
    } else {
      out.push_back(c);
    }
  }
  return CStringW(std::move(out));
}

CStringW KXmlDecodeEntities(std::u16string_view text, std::span<const SKXmlEntity> entities) {
  std::u16string out;
  out.reserve(text.size());
  size_t i = 0;
  while (i < text.size()) {
    bool matched = false;
    for (const SKXmlEntity& e : entities) {
      std::u16string_view ref = Reference(e);
      if (!ref.empty() && text.substr(i).starts_with(ref)) {
        out.push_back(e.ch);
        i += ref.size();
        matched = true;
        break;
      }
    }
    if (!matched) out.push_back(text[i++]);
  }
  return CStringW(std::move(out));
}

CStringW CKXmlAttribute::ToText(const SKXmlDisplayOptions& options) const {
  CStringW text = m_strName;
  text += u'=';
  text += options.quote;
  if (options.encodeEntities && !options.entities.empty()) {
    text += KXmlEncodeEntities(m_strValue.View(), options.entities);
  } else {
    text += m_strValue;
  }
  text += options.quote;
  text += u' ';
  return text;
}

// ---- the tree ----

class CKXmlNode::Parser {
 public:
  Parser(const char16_t* end, SKXmlParseInfo& info) : end_(end), info_(info) {}

  const char16_t* ParseNode(CKXmlNode& node, const char16_t* begin, int depth);

 private:
  enum Marker { kInstruction, kComment, kCData, kMarkers };

  const char16_t* ReadAttributes(CKXmlNode& node, const char16_t* p, const char16_t* limit, const CStringW& owner);
  // Appends a comment or CDATA node where it belongs; true when the current node's parse
  // ends with it.
  bool AppendMarkup(CKXmlNode& node, int kind, const char16_t* name, const char16_t* b, const char16_t* e);
  void StoreText(CStringW& target, const char16_t* b, const char16_t* e) const;
  void Fail(const char16_t* position, int code, CStringW text);

  const char16_t* SkipSpace(const char16_t* p, const char16_t* limit) const {
    while (p < limit && IsSpace(*p)) ++p;
    return p;
  }
  // The first character of `set` in [p, limit), passing over escaped characters.
  const char16_t* FindAny(const char16_t* p, const char16_t* limit, std::u16string_view set) const {
    while (p < limit) {
      if (info_.escape && *p == info_.escape) {
        p = limit - p > 2 ? p + 2 : limit;  // never a pointer past the end
        continue;
      }
      if (set.find(*p) != std::u16string_view::npos) return p;
      ++p;
    }
    return nullptr;
  }
  const char16_t* Find(const char16_t* p, char16_t c) const { return FindAny(p, end_, std::u16string_view(&c, 1)); }
  bool StartsWithNoCase(const char16_t* p, std::u16string_view marker) const {
    if (static_cast<size_t>(end_ - p) < marker.size()) return false;
    return kp::EqualsNoCase(std::u16string_view(p, marker.size()), marker);
  }
  // The terminator of a marker from p on, ignoring case and escaped characters.  A search
  // that failed once fails from every later position too (without an escape character), so
  // it is not repeated.
  const char16_t* FindTerminator(Marker m, const char16_t* p, std::u16string_view terminator) {
    if (!info_.escape && missFrom_[m] && p >= missFrom_[m]) return nullptr;
    for (const char16_t* q = p; q < end_;) {
      if (info_.escape && *q == info_.escape) {
        q = end_ - q > 2 ? q + 2 : end_;
        continue;
      }
      if (StartsWithNoCase(q, terminator)) return q;
      ++q;
    }
    if (!missFrom_[m] || p < missFrom_[m]) missFrom_[m] = p;
    return nullptr;
  }

  const char16_t* end_;
  SKXmlParseInfo& info_;
  const char16_t* missFrom_[kMarkers] = {};
};

void CKXmlNode::Parser::Fail(const char16_t* position, int code, CStringW text) {
  if (info_.errorOccurred) return;
  info_.errorOccurred = true;
  info_.errorPosition = position;
  info_.errorCode = code;
  info_.errorText = std::move(text);
}

void CKXmlNode::Parser::StoreText(CStringW& target, const char16_t* b, const char16_t* e) const {
  std::u16string_view range(b, static_cast<size_t>(e - b));
  if (info_.trim) range = Trimmed(range);
  if (range.empty()) return;
  std::u16string text;
  if (info_.escape) {
    text.reserve(range.size());
    for (size_t i = 0; i < range.size(); ++i) {
      if (range[i] == info_.escape) {
        if (++i == range.size()) break;
      }
      text.push_back(range[i]);
    }
  } else {
    text.assign(range);
  }
  if (info_.decodeEntities && !info_.entities.empty()) {
    target = KXmlDecodeEntities(text, info_.entities);
  } else {
    target = CStringW(std::move(text));
  }
}

bool CKXmlNode::Parser::AppendMarkup(CKXmlNode& node, int kind, const char16_t* name, const char16_t* b,
                                     const char16_t* e) {
  CKXmlNode* owner = node.m_pParent ? node.m_pParent : node.m_pDocument;
  if (!owner) return false;
  auto markup = NewElement(name, CStringW(std::u16string_view(b, static_cast<size_t>(e - b))));
  markup->m_nKind = kind;
  owner->AddChild(std::move(markup));
  return node.m_pParent && node.m_pParent->m_nKind != KXML_DOCUMENT;
}

const char16_t* CKXmlNode::Parser::ReadAttributes(CKXmlNode& node, const char16_t* p, const char16_t* limit,
                                                  const CStringW& owner) {
  for (;;) {
    p = SkipSpace(p, limit);
    if (p == limit || *p == u'>' || *p == u'/') return p;
    const char16_t* nameEnd = FindAny(p, limit, u" =");
    if (!nameEnd) {
      Fail(p, KXML_ERROR_ATTRIBUTE, kp::Format(u"<%s> attribute has error ", owner));
      return nullptr;
    }
    auto attribute = std::make_unique<CKXmlAttribute>();
    attribute->m_strName = std::u16string_view(p, static_cast<size_t>(nameEnd - p));
    CKXmlAttribute* added = node.AddAttribute(std::move(attribute));
    p = SkipSpace(nameEnd, limit);
    if (p == limit || *p != u'=') continue;  // no value: the next attribute starts here
    p = SkipSpace(p + 1, limit);
    if (p < limit && (*p == u'"' || *p == u'\'')) {
      const char16_t* close = FindAny(p + 1, limit, std::u16string_view(p, 1));
      if (!close) {
        Fail(p, KXML_ERROR_ATTRIBUTE, kp::Format(u"<%s> attribute has error ", owner));
        return nullptr;
      }
      StoreText(added->m_strValue, p + 1, close);
      p = close + 1;
    } else {
      const char16_t* stop = FindAny(p, limit, u" >");
      if (!stop) stop = limit;
      StoreText(added->m_strValue, p, stop);
      p = stop;
    }
  }
}

const char16_t* CKXmlNode::Parser::ParseNode(CKXmlNode& node, const char16_t* begin, int depth) {
  node.RemoveAll();
  node.m_strName.Empty();
  node.m_strValue.Empty();
  const char16_t* p = Find(begin, u'<');
  if (!p) return nullptr;
  if (p + 1 < end_ && p[1] == u'/') return p;

  // Instructions, comments and CDATA sections before the element.
  const char16_t* const first = p;
  for (;;) {
    const char16_t* q = SkipSpace(p, end_);
    if (StartsWithNoCase(q, u"<?")) {
      const char16_t* close = FindTerminator(kInstruction, q + 2, u"?>");
      if (!close) break;
      if (node.m_pDocument) {
        const char16_t* nameEnd = FindAny(q + 2, close, u" ?>");
        if (!nameEnd) nameEnd = close;
        auto instruction = NewElement(CStringW(std::u16string_view(q + 2, static_cast<size_t>(nameEnd - q - 2))), u"");
        instruction->m_nKind = KXML_PROCESSING_INSTRUCTION;
        if (!ReadAttributes(*instruction, nameEnd, close, instruction->m_strName)) return nullptr;
        node.m_pDocument->AddChild(std::move(instruction));
      }
      p = close + 2;
    } else if (StartsWithNoCase(q, u"<!--")) {
      const char16_t* close = FindTerminator(kComment, q + 4, u"-->");
      if (!close) break;
      p = close + 3;
      if (AppendMarkup(node, KXML_COMMENT, u"#COMMENT", q + 4, close)) return p;
    } else if (StartsWithNoCase(q, u"<![CDATA[")) {
      const char16_t* close = FindTerminator(kCData, q + 9, u"]]>");
      if (!close) break;
      p = close + 3;
      if (AppendMarkup(node, KXML_CDATA, u"#CDATA", q + 9, close)) return p;
    } else {
      break;
    }
  }
  if (p != first) {
    p = Find(p, u'<');
    if (!p) return nullptr;
    if (p + 1 < end_ && p[1] == u'/') return p;
  }

  // The start tag.
  const char16_t* nameEnd = FindAny(p + 1, end_, u" />\t\r\n");
  if (!nameEnd) nameEnd = end_;
  node.m_strName = std::u16string_view(p + 1, static_cast<size_t>(nameEnd - p - 1));
  const CStringW name = node.m_strName;
  if (depth > KXML_MAX_DEPTH) {
    Fail(p, KXML_ERROR_TOO_DEEP, kp::Format(u"<%s> is nested deeper than %d elements.", name, KXML_MAX_DEPTH));
    return nullptr;
  }
  p = ReadAttributes(node, nameEnd, end_, name);
  if (!p) return nullptr;
  if (p == end_) {
    Fail(p, KXML_ERROR_NOT_CLOSED, u"Element must be closed.");
    return nullptr;
  }
  if (*p == u'/') {
    if (p + 1 < end_ && p[1] == u'>') return p + 2;
    Fail(p, KXML_ERROR_NOT_CLOSED, u"Element must be closed.");
    return nullptr;
  }
  ++p;  // past '>'
  if (IsBlank(node.m_strValue)) {
    const char16_t* next = Find(p, u'<');
    if (!next) {
      Fail(p, KXML_ERROR_MISSING_END_TAG, kp::Format(u"%s must be closed with </%s>", name, name));
      return nullptr;
    }
    StoreText(node.m_strValue, p, next);
    p = next;
  }

  // Children, text and the end tag.
  while (p != end_) {
    auto child = std::make_unique<CKXmlNode>();
    child->m_pParent = &node;
    child->m_pDocument = node.m_pDocument;
    child->m_nKind = node.m_nKind;
    const char16_t* after = ParseNode(*child, p, depth + 1);
    if (!after) {
      Fail(p, KXML_ERROR_MISSING_END_TAG, kp::Format(u"it must be closed with </%s>", name));
      return nullptr;
    }
    if (!child->m_strName.IsEmpty()) node.AddChild(std::move(child));
    p = after;
    if (p + 1 < end_ && p[0] == u'<' && p[1] == u'/') {
      const char16_t* tag = SkipSpace(p + 2, end_);
      const char16_t* tagEnd = FindAny(tag, end_, u" >");
      if (!tagEnd) {
        Fail(tag, KXML_ERROR_MISSING_END_TAG, kp::Format(u"it must be closed with </%s>", name));
        return nullptr;
      }
      std::u16string_view endName(tag, static_cast<size_t>(tagEnd - tag));
      if (endName == name.View()) return tagEnd + 1;
      if (!info_.acceptMismatchedEndTags) {
        Fail(tag, KXML_ERROR_OTHER_END_TAG, kp::Format(u"'<%s> ... </%s>' is not wel-formed.", name, endName));
        return nullptr;
      }
      p = tagEnd + 1;
    } else if (p != end_ && *p != u'<' && IsBlank(node.m_strValue)) {
      const char16_t* next = Find(p, u'<');
      if (!next) {
        Fail(p, KXML_ERROR_MISSING_END_TAG, kp::Format(u"it must be closed with </%s>", name));
        return nullptr;
      }
      node.m_strValue.Empty();
      StoreText(node.m_strValue, p, next);
      p = next;
    }
  }
  return p;
}

CKXmlNode::~CKXmlNode() { RemoveAll(); }

std::unique_ptr<CKXmlNode> CKXmlNode::NewElement(const CStringW& name, const CStringW& text) {
  auto node = std::make_unique<CKXmlNode>();
  node->m_strName = name;
  node->m_strValue = text;
  return node;
}

CKXmlNode* CKXmlNode::AddChild(std::unique_ptr<CKXmlNode> child) {
  child->m_pParent = this;
  child->m_pDocument = m_pDocument;
  m_children.push_back(std::move(child));
  return m_children.back().get();
}

CKXmlAttribute* CKXmlNode::AddAttribute(std::unique_ptr<CKXmlAttribute> attribute) {
  attribute->m_pParent = this;
  m_attributes.push_back(std::move(attribute));
  return m_attributes.back().get();
}

std::vector<CKXmlNode*> CKXmlNode::FindChildren(std::u16string_view name) const {
  std::vector<CKXmlNode*> found;
  for (const auto& child : m_children) {
    if (child->m_strName.View() == name) found.push_back(child.get());
  }
  return found;
}

std::vector<CKXmlNode*> CKXmlNode::GetChildren() const {
  std::vector<CKXmlNode*> all;
  all.reserve(m_children.size());
  for (const auto& child : m_children) all.push_back(child.get());
  return all;
}

std::vector<CKXmlAttribute*> CKXmlNode::GetAttributes() const {
  std::vector<CKXmlAttribute*> all;
  all.reserve(m_attributes.size());
  for (const auto& attribute : m_attributes) all.push_back(attribute.get());
  return all;
}

void CKXmlNode::RemoveAll() {
  m_attributes.clear();
  // Without recursion: a node's children join the work list before the node itself goes.
  std::vector<std::unique_ptr<CKXmlNode>> work = std::exchange(m_children, {});
  while (!work.empty()) {
    std::unique_ptr<CKXmlNode> node = std::move(work.back());
    work.pop_back();
    for (auto& child : node->m_children) work.push_back(std::move(child));
    node->m_children.clear();
  }
}

void CKXmlNode::DeepCopy(const CKXmlNode& source) {
  // Built apart first: the source may be this node or lie below it.
  CKXmlNode copy;
  auto copyFields = [](const CKXmlNode& from, CKXmlNode& to) {
    to.m_strName = from.m_strName;
    to.m_strValue = from.m_strValue;
    to.m_nKind = from.m_nKind;
    to.m_pDocument = from.m_pDocument;
    for (const auto& attribute : from.m_attributes) {
      to.AddAttribute(std::make_unique<CKXmlAttribute>(attribute->m_strName, attribute->m_strValue));
    }
  };
  copyFields(source, copy);
  std::vector<std::pair<const CKXmlNode*, CKXmlNode*>> work{{&source, &copy}};
  while (!work.empty()) {
    auto [from, to] = work.back();
    work.pop_back();
    for (const auto& child : from->m_children) {
      auto node = std::make_unique<CKXmlNode>();
      copyFields(*child, *node);
      work.emplace_back(child.get(), to->AddChild(std::move(node)));
    }
  }

  RemoveAll();
  m_strName = std::move(copy.m_strName);
  m_strValue = std::move(copy.m_strValue);
  m_nKind = copy.m_nKind;
  m_pDocument = copy.m_pDocument;
  m_attributes = std::move(copy.m_attributes);
  m_children = std::move(copy.m_children);
  for (auto& attribute : m_attributes) attribute->m_pParent = this;
  for (auto& child : m_children) child->m_pParent = this;
}

const char16_t* CKXmlNode::Parse(const char16_t* begin, const char16_t* end, SKXmlParseInfo& info) {
  if (!begin || end < begin) {
    RemoveAll();
    return nullptr;
  }
  Parser parser(end, info);
  return parser.ParseNode(*this, begin, 1);
}

CStringW CKXmlNode::ToText(const SKXmlDisplayOptions& options) const {
  const bool encode = options.encodeEntities && !options.entities.empty();
  std::u16string out;

  struct Frame {
    const CKXmlNode* node;
    int depth;
    size_t next;
  };
  std::vector<Frame> stack;

  // Writes the node up to its children; true when it has children or text to close.
  auto open = [&](const CKXmlNode& node, int depth) {
    if (options.newline) AppendTabs(out, depth);
    auto attributes = [&] {
      if (!node.m_attributes.empty()) out.push_back(u' ');
      for (const auto& attribute : node.m_attributes) out.append(attribute->ToText(options).View());
    };
    switch (node.m_nKind) {
      case KXML_DOCUMENT:
        stack.push_back({&node, depth, 0});
        return;
      case KXML_PROCESSING_INSTRUCTION:
        out.append(u"<?").append(node.m_strName.View());
        attributes();
        out.append(u"?>");
        return;
      case KXML_COMMENT:
        out.append(u"<!--").append(node.m_strValue.View()).append(u"-->");
        return;
      case KXML_CDATA:
        out.append(u"<![CDATA[").append(node.m_strValue.View()).append(u"]]>");
        return;
      default:
        out.push_back(u'<');
        out.append(node.m_strName.View());
        attributes();
        if (node.m_children.empty() && node.m_strValue.IsEmpty()) {
          out.append(u"/>");
          return;
        }
        out.push_back(u'>');
        stack.push_back({&node, depth, 0});
        return;
    }
  };
  auto close = [&](const Frame& frame) {
    const CKXmlNode& node = *frame.node;
    if (node.m_nKind == KXML_DOCUMENT) return;
    const bool lines = options.newline && !node.m_children.empty();
    // With new lines, text of an element with children that is white space only is the
    // layout's own (read back, it would grow by a line at every round trip): it is left out.
    // Any other text is data and is written exactly as it stands, blanks included.
    std::u16string_view text = node.m_strValue.View();
    if (lines && IsBlank(node.m_strValue)) text = {};
    if (!text.empty()) {
      if (lines) AppendTabs(out, frame.depth + 1);
      if (encode) {
        out.append(KXmlEncodeEntities(text, options.entities).View());
      } else {
        out.append(text);
      }
    }
    if (lines) AppendTabs(out, frame.depth);
    out.append(u"</").append(node.m_strName.View()).push_back(u'>');
  };

  open(*this, options.depth);
  while (!stack.empty()) {
    Frame& top = stack.back();
    if (top.next < top.node->m_children.size()) {
      const CKXmlNode& child = *top.node->m_children[top.next++];
      const bool document = top.node->m_nKind == KXML_DOCUMENT;
      open(child, document || !options.newline ? top.depth : top.depth + 1);
    } else {
      Frame done = top;
      stack.pop_back();
      close(done);
    }
  }
  return CStringW(std::move(out));
}
