// The libxml2 layer under the DOM objects: parse safety, errors, XPath and node questions.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "tempstateroot.h"
#include "xml_tree.h"

namespace kp::msxml {
namespace {

TreeRef Parse(const std::string& text) {
  ParseError error;
  TreeRef tree = ParseText(text, false, error);
  EXPECT_TRUE(tree) << error.reason;
  return tree;
}

xmlNodePtr Root(const TreeRef& tree) { return xmlDocGetRootElement(tree->doc()); }

TEST(XmlParse, MalformedTextGivesReasonAndLine) {
  struct Case {
    const char* text;
    int line;
  } cases[] = {
      {"<a>\n<b>\n</a>", 3},            // mismatched end tag
      {"<a x='1' x='2'/>", 1},         // repeated attribute
      {"<a/>\n<b/>", 2},               // second root
      {"<a>\n\n&undeclared;</a>", 3},  // undeclared entity
      {"<a>\n", 2},                    // unclosed
      {"<a>\n<p:b/></a>", 2},          // undeclared prefix
  };
  for (const Case& c : cases) {
    ParseError error;
    EXPECT_FALSE(ParseText(c.text, false, error)) << c.text;
    EXPECT_FALSE(error.reason.empty()) << c.text;
    EXPECT_EQ(error.line, c.line) << c.text << ": " << error.reason;
    EXPECT_NE(error.reason.back(), '\n');
  }
  ParseError error;
  EXPECT_FALSE(ParseText("", false, error));
  EXPECT_FALSE(error.reason.empty());
}

TEST(XmlParse, DeclaredEncodingIsIgnoredForUtf8Text) {
  TreeRef tree = Parse("<?xml version='1.0' encoding='ISO-8859-1'?><a>\xC3\xA9</a>");
  EXPECT_EQ(NodeText(Root(tree)), "\xC3\xA9");
}

TEST(XmlParse, DepthIsBounded) {
  auto nested = [](int depth) {
    std::string s;
    for (int i = 0; i < depth; ++i) s += "<e>";
    for (int i = 0; i < depth; ++i) s += "</e>";
    return s;
  };
  ParseError error;
  EXPECT_TRUE(ParseText(nested(200), false, error)) << error.reason;
  EXPECT_FALSE(ParseText(nested(300), false, error));
  EXPECT_NE(error.reason.find("depth"), std::string::npos) << error.reason;
}

TEST(XmlParse, TextAboveTheLimitIsRefused) {
  std::string text = "<a>" + std::string(kMaxTextBytes, 'x') + "</a>";
  ParseError error;
  EXPECT_FALSE(ParseText(text, false, error));
  EXPECT_NE(error.reason.find("64 MiB"), std::string::npos);
}

// Entities that point outside the text are never read: their content appears nowhere.
class XmlEntities : public TempStateRoot {
 protected:
  void SetUp() override {
    TempStateRoot::SetUp();
    ASSERT_FALSE(HasFatalFailure());
    path_ = root_ + "/secret.txt";
    dtd_ = root_ + "/evil.dtd";
    ASSERT_TRUE(Write(path_, "SECRET-MARKER"));
    ASSERT_TRUE(Write(dtd_, "<!ENTITY leak 'DTD-MARKER'>"));
  }
  static bool Write(const std::string& path, const char* text) {
    FILE* f = std::fopen(path.c_str(), "w");
    if (f == nullptr) return false;
    std::fputs(text, f);
    return std::fclose(f) == 0;
  }
  std::string path_, dtd_;
};

TEST_F(XmlEntities, ExternalEntitiesAreNotResolved) {
  const std::string texts[] = {
      "<!DOCTYPE r [<!ENTITY x SYSTEM 'file://" + path_ + "'>]><r a='1'>&x;</r>",
      "<!DOCTYPE r [<!ENTITY x SYSTEM 'file:///etc/passwd'>]><r>&x;</r>",
      "<!DOCTYPE r [<!ENTITY % p SYSTEM 'file://" + dtd_ + "'> %p;]><r>&leak;</r>",
      "<!DOCTYPE r SYSTEM 'file://" + dtd_ + "'><r>&leak;</r>",
      "<!DOCTYPE r [<!ENTITY % p SYSTEM 'file://" + path_ + "'>]><r/>",
      "<r xmlns:xi='http://www.w3.org/2001/XInclude'><xi:include href='file://" + path_ +
          "' parse='text'/></r>",
  };
  for (const std::string& text : texts) {
    ParseError error;
    TreeRef tree = ParseText(text, false, error);
    if (!tree) continue;  // refusing the text outright is as safe
    std::string everything = NodeXml(reinterpret_cast<xmlNodePtr>(tree->doc())) + NodeText(Root(tree));
    std::vector<xmlNodePtr> nodes;
    std::string xpathError;
    ASSERT_TRUE(SelectNodes(Root(tree), "//node()", nodes, xpathError));
    for (xmlNodePtr n : nodes) everything += NodeText(n);
    EXPECT_EQ(everything.find("SECRET-MARKER"), std::string::npos) << text;
    EXPECT_EQ(everything.find("DTD-MARKER"), std::string::npos) << text;
    EXPECT_EQ(everything.find("root:"), std::string::npos) << text;
  }
}

// Ten levels of ten references each: either refused or left unexpanded, never a 10^10 text.
TEST(XmlParse, EntityExpansionBombIsHarmless) {
  std::string text = "<!DOCTYPE r [<!ENTITY e0 'xxxxxxxxxx'>";
  for (int i = 1; i <= 9; ++i) {
    text += "<!ENTITY e" + std::to_string(i) + " '";
    for (int j = 0; j < 10; ++j) text += "&e" + std::to_string(i - 1) + ";";
    text += "'>";
  }
  text += "]><r a='&e9;'>&e9;</r>";
  ParseError error;
  TreeRef tree = ParseText(text, false, error);
  if (!tree) return;
  EXPECT_LT(NodeText(Root(tree)).size(), 1000u);
  xmlAttrPtr a = FindAttribute(Root(tree), "a");
  if (a != nullptr) {
    EXPECT_LT(NodeText(reinterpret_cast<xmlNodePtr>(a)).size(), 1000u);
  }
}

TEST(XmlXPath, AbsoluteAndRelativeSelections) {
  TreeRef tree = Parse(
      "<propertysets>\n"
      "  <objectpropertyset name='o1'><property name='p1'/><x><property name='deep'/></x>"
      "<property name='p2'/></objectpropertyset>\n"
      "  <configurationpropertyset name='c1'/>\n"
      "  <objectpropertyset name='o2'/>\n"
      "  <x><objectpropertyset name='nested'/></x>\n"
      "</propertysets>");
  std::vector<xmlNodePtr> sets, props;
  std::string error;
  ASSERT_TRUE(SelectNodes(Root(tree), "/propertysets/objectpropertyset", sets, error)) << error;
  ASSERT_EQ(sets.size(), 2u);
  EXPECT_EQ(NodeText(reinterpret_cast<xmlNodePtr>(FindAttribute(sets[1], "name"))), "o2");
  ASSERT_TRUE(SelectNodes(sets[0], "property", props, error)) << error;
  ASSERT_EQ(props.size(), 2u);
  EXPECT_EQ(NodeText(reinterpret_cast<xmlNodePtr>(FindAttribute(props[1], "name"))), "p2");
  ASSERT_TRUE(SelectNodes(sets[1], "property", props, error));
  EXPECT_TRUE(props.empty());
  ASSERT_TRUE(SelectNodes(Root(tree), "/propertysets/configurationpropertyset", sets, error));
  EXPECT_EQ(sets.size(), 1u);
}

TEST(XmlXPath, InvalidOrNonNodeSetExpressionsFail) {
  TreeRef tree = Parse("<a/>");
  for (const char* expr : {"/a[", "", "count(/a)", "foo()"}) {
    std::vector<xmlNodePtr> nodes;
    std::string error;
    EXPECT_FALSE(SelectNodes(Root(tree), expr, nodes, error)) << expr;
    EXPECT_FALSE(error.empty()) << expr;
    EXPECT_TRUE(nodes.empty());
  }
}

TEST(XmlNodes, NamesTextsAndWhitespace) {
  TreeRef tree = Parse(
      "<p:r xmlns:p='urn:p'>\n  <a>one<!--c--><b>two</b><![CDATA[<3>]]></a>\n"
      "  <s xml:space='preserve'> </s>\n</p:r>");
  xmlNodePtr root = Root(tree);
  EXPECT_EQ(NodeName(root), "p:r");
  EXPECT_EQ(NodeName(reinterpret_cast<xmlNodePtr>(tree->doc())), "#document");
  xmlNodePtr a = root->children;  // the blank text before <a> is gone
  ASSERT_EQ(a->type, XML_ELEMENT_NODE);
  EXPECT_EQ(NodeText(a), "onetwo<3>");
  EXPECT_EQ(NodeName(a->children->next), "#comment");
  EXPECT_EQ(DomNodeType(a->children->next), 8);
  EXPECT_EQ(NodeXml(a), "<a>one<!--c--><b>two</b><![CDATA[<3>]]></a>");
  xmlNodePtr s = a->next;
  ASSERT_NE(s->children, nullptr);
  EXPECT_EQ(NodeText(s), " ");
  EXPECT_EQ(s->next, nullptr);

  ParseError error;
  TreeRef kept = ParseText("<r> <a/> </r>", true, error);
  ASSERT_TRUE(kept);
  EXPECT_EQ(DomNodeType(Root(kept)->children), 3);
}

TEST(XmlNodes, AttributesMissingEmptyAndQualified) {
  TreeRef tree = Parse("<e xmlns:q='urn:q' empty='' q:n='v' amp='a&amp;b'/>");
  xmlNodePtr e = Root(tree);
  EXPECT_EQ(FindAttribute(e, "missing"), nullptr);
  ASSERT_NE(FindAttribute(e, "empty"), nullptr);
  EXPECT_EQ(NodeText(reinterpret_cast<xmlNodePtr>(FindAttribute(e, "empty"))), "");
  EXPECT_EQ(FindAttribute(e, "n"), nullptr);
  ASSERT_NE(FindAttribute(e, "q:n"), nullptr);
  EXPECT_EQ(NodeText(reinterpret_cast<xmlNodePtr>(FindAttribute(e, "amp"))), "a&b");
  EXPECT_EQ(NodeXml(reinterpret_cast<xmlNodePtr>(FindAttribute(e, "amp"))), "amp=\"a&amp;b\"");
}

}  // namespace
}  // namespace kp::msxml
