#include <kutilitylib/kxmlnode.h>

#include <gtest/gtest.h>

#include <string>

namespace {

std::string Narrow(const CStringW& s) { return std::string(CW2A(s)); }

SKXmlDisplayOptions OneLine() {
  SKXmlDisplayOptions options;
  options.newline = false;
  return options;
}

struct ParseErrorCase {
  const char16_t* text;
  size_t end;  // characters of text given to Parse; npos: all
  int code;
  size_t position;
  const char16_t* message;
};

TEST(KXmlParse, ErrorsCarryCodePositionAndText) {
  const std::u16string deep = [] {
    std::u16string s;
    for (int i = 0; i < KXML_MAX_DEPTH + 1; ++i) s += u"<a>";
    return s;
  }();
  const ParseErrorCase cases[] = {
      {u"<a>", std::u16string::npos, 2, 3, u"a must be closed with </a>"},
      {u"<a></b>", std::u16string::npos, 3, 5, u"'<a> ... </b>' is not wel-formed."},
      {u"<a x>", std::u16string::npos, 4, 3, u"<a> attribute has error "},
      {u"<a/x>", std::u16string::npos, 1, 2, u"Element must be closed."},
      {u"<a", std::u16string::npos, 1, 2, u"Element must be closed."},
      {u"<a><b/>x", std::u16string::npos, 2, 7, u"it must be closed with </a>"},
      {u"<a></a", std::u16string::npos, 2, 5, u"it must be closed with </a>"},
      // The closing quote lies past the end given to Parse.
      {u"<a b=\"x\"/>", 7, 4, 5, u"<a> attribute has error "},
      {u"<a b='x/>", std::u16string::npos, 4, 5, u"<a> attribute has error "},
      // "</a>" lies past the end.
      {u"<a>x</a>", 6, 2, 6, u"it must be closed with </a>"},
      {deep.c_str(), std::u16string::npos, KXML_ERROR_TOO_DEEP, 3 * KXML_MAX_DEPTH,
       u"<a> is nested deeper than 256 elements."},
  };
  for (const ParseErrorCase& c : cases) {
    std::u16string_view text(c.text);
    if (c.end != std::u16string::npos) text = text.substr(0, c.end);
    SCOPED_TRACE(Narrow(CStringW(text)));
    CKXmlNode node;
    SKXmlParseInfo info;
    EXPECT_EQ(node.Parse(text, info), nullptr);
    EXPECT_TRUE(info.errorOccurred);
    EXPECT_EQ(info.errorCode, c.code);
    EXPECT_EQ(info.errorPosition - text.data(), static_cast<ptrdiff_t>(c.position));
    EXPECT_EQ(Narrow(info.errorText), Narrow(c.message));
  }
}

TEST(KXmlParse, FirstErrorStays) {
  SKXmlParseInfo info;
  CKXmlNode node;
  const std::u16string first = u"<a>";
  node.Parse(first, info);
  node.Parse(u"<c></d>", info);
  EXPECT_EQ(info.errorCode, 2);
  EXPECT_EQ(info.errorPosition, first.data() + 3);
  EXPECT_EQ(Narrow(info.errorText), "a must be closed with </a>");
}

TEST(KXmlParse, MismatchedEndTagsCanBeAccepted) {
  SKXmlParseInfo info;
  info.acceptMismatchedEndTags = true;
  CKXmlNode node;
  const std::u16string text = u"<a><b/></x></a>";
  EXPECT_EQ(node.Parse(text, info), text.data() + text.size());
  EXPECT_FALSE(info.errorOccurred);
  EXPECT_EQ(node.FindChildren(u"b").size(), 1u);
}

TEST(KXmlParse, NoElementLeavesTheNodeCleared) {
  CKXmlNode node;
  node.AddChild(CKXmlNode::NewElement(u"old", u"x"));
  SKXmlParseInfo info;
  EXPECT_EQ(node.Parse(u"just text", info), nullptr);
  EXPECT_FALSE(info.errorOccurred);
  EXPECT_EQ(node.ChildCount(), 0u);
}

TEST(KXmlParse, AttributesInAllForms) {
  CKXmlNode node;
  SKXmlParseInfo info;
  const std::u16string text = u"<a b='1' c=2 d e = \"&lt;q&gt;\">t</a>tail";
  const char16_t* after = node.Parse(text, info);
  ASSERT_NE(after, nullptr);
  EXPECT_EQ(std::u16string_view(after), u"tail");
  EXPECT_EQ(Narrow(node.m_strName), "a");
  EXPECT_EQ(Narrow(node.m_strValue), "t");
  std::vector<std::string> got;
  for (CKXmlAttribute* attribute : node.GetAttributes()) {
    got.push_back(Narrow(attribute->m_strName) + "=" + Narrow(attribute->m_strValue));
    EXPECT_EQ(attribute->m_pParent, &node);
  }
  EXPECT_EQ(got, (std::vector<std::string>{"b=1", "c=2", "d=", "e=<q>"}));
}

TEST(KXmlParse, TextRules) {
  struct Case {
    const char16_t* text;
    bool trim;
    bool decode;
    char16_t escape;
    const char* value;
  };
  const Case cases[] = {
      {u"<a>x&amp;y&lt;z&#65;&bogus;</a>", false, true, 0, "x&y<z&#65;&bogus;"},
      {u"<a>x&amp;y</a>", false, false, 0, "x&amp;y"},
      {u"<a>  x y \r\n</a>", false, true, 0, "  x y \r\n"},
      {u"<a>  x y \r\n</a>", true, true, 0, "x y"},
      {u"<a>x\\<y\\\\</a>", false, true, u'\\', "x<y\\"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(Narrow(c.text));
    SKXmlParseInfo info;
    info.trim = c.trim;
    info.decodeEntities = c.decode;
    info.escape = c.escape;
    CKXmlNode node;
    ASSERT_NE(node.Parse(c.text, info), nullptr);
    EXPECT_EQ(Narrow(node.m_strValue), c.value);
  }
}

TEST(KXmlParse, CommentsAndCDataBecomeChildrenInOrder) {
  CKXmlNode node;
  SKXmlParseInfo info;
  ASSERT_NE(node.Parse(u"<!--skipped--><a><!-- c --><b/><![cdata[<d>]]></a>", info), nullptr);
  std::vector<std::string> got;
  for (CKXmlNode* child : node.GetChildren()) {
    got.push_back(std::to_string(child->m_nKind) + Narrow(child->m_strName) + ":" + Narrow(child->m_strValue));
  }
  EXPECT_EQ(got, (std::vector<std::string>{"2#COMMENT: c ", "0b:", "3#CDATA:<d>"}));
}

TEST(KXmlParse, InstructionsGoToTheDocument) {
  CKXmlNode document;
  document.m_nKind = KXML_DOCUMENT;
  auto root = std::make_unique<CKXmlNode>();
  root->m_pDocument = &document;
  SKXmlParseInfo info;
  ASSERT_NE(root->Parse(u"<?xml version=\"1.0\"?>\r\n<!--c-->\r\n<r/>", info), nullptr);
  document.AddChild(std::move(root));
  const std::vector<CKXmlNode*> children = document.GetChildren();
  ASSERT_EQ(children.size(), 3u);
  EXPECT_EQ(children[0]->m_nKind, KXML_PROCESSING_INSTRUCTION);
  EXPECT_EQ(Narrow(children[0]->m_strName), "xml");
  ASSERT_EQ(children[0]->AttributeCount(), 1u);
  EXPECT_EQ(Narrow(children[0]->GetAttributes()[0]->m_strValue), "1.0");
  EXPECT_EQ(children[1]->m_nKind, KXML_COMMENT);
  EXPECT_EQ(Narrow(children[2]->m_strName), "r");
  EXPECT_EQ(Narrow(document.ToText(OneLine())), "<?xml version=\"1.0\" ?><!--c--><r/>");
}

TEST(KXmlWrite, ElementForms) {
  auto a = CKXmlNode::NewElement(u"a", u"");
  EXPECT_EQ(Narrow(a->ToText(OneLine())), "<a/>");
  a->AddAttribute(std::make_unique<CKXmlAttribute>(u"b", u"1"));
  EXPECT_EQ(Narrow(a->ToText(OneLine())), "<a b=\"1\" />");
  a->m_strValue = u"x&y<z\"";
  EXPECT_EQ(Narrow(a->ToText(OneLine())), "<a b=\"1\" >x&amp;y&lt;z&quot;</a>");
  SKXmlDisplayOptions raw = OneLine();
  raw.encodeEntities = false;
  raw.quote = u'\'';
  EXPECT_EQ(Narrow(a->ToText(raw)), "<a b='1' >x&y<z\"</a>");
}

TEST(KXmlWrite, NewLinesIndentChildren) {
  auto root = CKXmlNode::NewElement(u"r", u"");
  CKXmlNode* e = root->AddChild(CKXmlNode::NewElement(u"e", u""));
  e->AddChild(CKXmlNode::NewElement(u"leaf", u"v"));
  e->AddChild(CKXmlNode::NewElement(u"empty", u""));
  CKXmlNode* c = e->AddChild(CKXmlNode::NewElement(u"#COMMENT", u"note"));
  c->m_nKind = KXML_COMMENT;
  root->m_strValue = u"tail";
  EXPECT_EQ(Narrow(root->ToText(SKXmlDisplayOptions{})),
            "\r\n<r>"
            "\r\n\t<e>"
            "\r\n\t\t<leaf>v</leaf>"
            "\r\n\t\t<empty/>"
            "\r\n\t\t<!--note-->"
            "\r\n\t</e>"
            "\r\n\ttail"
            "\r\n</r>");
  SKXmlDisplayOptions deeper;
  deeper.depth = 2;
  EXPECT_EQ(Narrow(e->GetChildren()[0]->ToText(deeper)), "\r\n\t\t<leaf>v</leaf>");
}

// The text of an element with children is left out only when it is white space alone (the
// layout's own); text with any other character is data and keeps its blanks.
TEST(KXmlWrite, TextBesideChildrenIsLeftOutOnlyWhenBlank) {
  const struct {
    const char16_t* text;
    const char* written;
  } cases[] = {
      {u"", "\r\n<r>\r\n\t<c/>\r\n</r>"},
      {u" \r\n\t ", "\r\n<r>\r\n\t<c/>\r\n</r>"},
      {u" t ", "\r\n<r>\r\n\t<c/>\r\n\t t \r\n</r>"},
      {u"\ta b\n", "\r\n<r>\r\n\t<c/>\r\n\t\ta b\n\r\n</r>"},
  };
  for (const auto& c : cases) {
    auto root = CKXmlNode::NewElement(u"r", c.text);
    root->AddChild(CKXmlNode::NewElement(u"c", u""));
    EXPECT_EQ(Narrow(root->ToText(SKXmlDisplayOptions{})), c.written) << Narrow(CStringW(c.text));
  }
  auto leaf = CKXmlNode::NewElement(u"leaf", u"  spaced  ");
  EXPECT_EQ(Narrow(leaf->ToText(SKXmlDisplayOptions{})), "\r\n<leaf>  spaced  </leaf>");
}

TEST(KXmlWrite, ReadBackKeepsChildrenAndWritesTheSameText) {
  auto root = CKXmlNode::NewElement(u"r", u"");
  CKXmlNode* e = root->AddChild(CKXmlNode::NewElement(u"e", u""));
  e->AddChild(CKXmlNode::NewElement(u"leaf", u"a & b"));
  root->AddChild(CKXmlNode::NewElement(u"f", u""));
  const CStringW first = root->ToText(SKXmlDisplayOptions{});

  CKXmlNode back;
  SKXmlParseInfo info;
  ASSERT_NE(back.Parse(first.View(), info), nullptr);
  // The layout's white space is read as the enclosing elements' text.
  EXPECT_EQ(Narrow(back.m_strValue), "\r\n");
  ASSERT_EQ(back.ChildCount(), 2u);
  EXPECT_EQ(Narrow(back.GetChildren()[0]->m_strValue), "\r\n\t");
  EXPECT_EQ(Narrow(back.GetChildren()[0]->GetChildren()[0]->m_strValue), "a & b");
  EXPECT_EQ(Narrow(back.ToText(SKXmlDisplayOptions{})), Narrow(first));
}

TEST(KXmlTree, DeepCopyCopiesEverythingAndMayTakeItsOwnChild) {
  CKXmlNode document;
  auto root = CKXmlNode::NewElement(u"r", u"t");
  root->m_pDocument = &document;
  root->AddAttribute(std::make_unique<CKXmlAttribute>(u"k", u"v"));
  CKXmlNode* child = root->AddChild(CKXmlNode::NewElement(u"c", u"1"));
  child->AddChild(CKXmlNode::NewElement(u"g", u"2"));

  CKXmlNode copy;
  copy.DeepCopy(*root);
  EXPECT_EQ(Narrow(copy.ToText(OneLine())), Narrow(root->ToText(OneLine())));
  EXPECT_EQ(copy.m_pDocument, &document);
  EXPECT_EQ(copy.GetAttributes()[0]->m_pParent, &copy);
  CKXmlNode* copiedChild = copy.GetChildren()[0];
  EXPECT_NE(copiedChild, child);
  EXPECT_EQ(copiedChild->m_pParent, &copy);
  EXPECT_EQ(copiedChild->GetChildren()[0]->m_pParent, copiedChild);

  root->DeepCopy(*child);  // the source lies inside the target
  EXPECT_EQ(Narrow(root->ToText(OneLine())), "<c><g>2</g>1</c>");
  EXPECT_EQ(root->GetChildren()[0]->m_pParent, root.get());
}

TEST(KXmlTree, VeryDeepTreesAreWrittenCopiedAndFreed) {
  constexpr int kDepth = 200000;
  auto root = CKXmlNode::NewElement(u"a", u"");
  CKXmlNode* tip = root.get();
  for (int i = 0; i < kDepth; ++i) tip = tip->AddChild(CKXmlNode::NewElement(u"a", u""));
  const CStringW text = root->ToText(OneLine());
  EXPECT_EQ(text.GetLength(), kDepth * 7 + 4);
  CKXmlNode copy;
  copy.DeepCopy(*root);
  EXPECT_EQ(copy.ToText(OneLine()), text);
  root.reset();
}

TEST(KXmlEntities, TableAndRoundTrip) {
  ASSERT_EQ(KXmlEntities().size(), 5u);
  EXPECT_EQ(Narrow(KXmlEncodeEntities(u"&\"'<>", KXmlEntities())), "&amp;&quot;&apos;&lt;&gt;");
  EXPECT_EQ(Narrow(KXmlEncodeEntities(u"plain", KXmlEntities())), "plain");
  EXPECT_EQ(Narrow(KXmlDecodeEntities(u"&amp;lt;&#65;&apos", KXmlEntities())), "&lt;&#65;&apos");
}

}  // namespace
