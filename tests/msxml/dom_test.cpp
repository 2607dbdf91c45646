// DOMDocument30 through COM, the way the property-set reader uses it.
#include <gtest/gtest.h>

#include <platform/win32/textutil.h>

#include <platform/com/errorinfo.h>
#include <platform/msxml/msxml.h>

#include <atomic>
#include <cstdlib>
#include <string>
#include <thread>

#include "tempstateroot.h"

_COM_SMARTPTR_TYPEDEF(IUnknown, __uuidof(IUnknown));

namespace {

class Dom : public TempStateRoot {
 protected:
  void SetUp() override {
    TempStateRoot::SetUp();
    ASSERT_FALSE(HasFatalFailure());
    ASSERT_EQ(doc_.CreateInstance(CLSID_DOMDocument30, nullptr, CLSCTX_INPROC_SERVER), S_OK);
  }
  void TearDown() override {
    doc_ = nullptr;
    TempStateRoot::TearDown();
  }

  HRESULT Load(const char16_t* text, VARIANT_BOOL* ok = nullptr) {
    _bstr_t b(text);
    VARIANT_BOOL dummy;
    return doc_->loadXML(b, ok != nullptr ? ok : &dummy);
  }

  IXMLDOMNodeListPtr Select(IXMLDOMNode* context, const char16_t* xpath) {
    IXMLDOMNodeListPtr list;
    EXPECT_EQ(context->selectNodes(_bstr_t(xpath), &list), S_OK);
    return list;
  }

  static std::u16string Text(BSTR b) {
    std::u16string s = b != nullptr ? std::u16string(b, SysStringLen(b)) : u"";
    SysFreeString(b);
    return s;
  }

  IXMLDOMDocument2Ptr doc_;
};

constexpr const char16_t* kSets =
    u"<?xml version='1.0' encoding='utf-8'?>\n"
    u"<propertysets>\n"
    u"  <!-- sets -->\n"
    u"  <objectpropertyset name='A' namespace='urn:a'>\n"
    u"    <property WPDpropertykey_pid='4' name='Title'/>\n"
    u"    <group><property name='nested'/></group>\n"
    u"    <property WPDpropertykey_pid='11' name='Size' namespace=''/>\n"
    u"  </objectpropertyset>\n"
    u"  <configurationpropertyset name='C'><property name='Model'/></configurationpropertyset>\n"
    u"  <objectpropertyset name='B'/>\n"
    u"  <other><objectpropertyset name='ignored'/></other>\n"
    u"</propertysets>";

TEST_F(Dom, CreatedByClassIdLikeTheReader) {
  IUnknown* unknown = nullptr;
  ASSERT_EQ(CoCreateInstance(CLSID_DOMDocument30, nullptr, CLSCTX_ALL, IID_IUnknown,
                             reinterpret_cast<void**>(&unknown)),
            S_OK);
  EXPECT_EQ(OleRun(unknown), S_OK);
  IXMLDOMDocument2* doc = nullptr;
  ASSERT_EQ(unknown->QueryInterface(IID_IXMLDOMDocument2, reinterpret_cast<void**>(&doc)), S_OK);
  IXMLDOMElement* notElement = nullptr;
  EXPECT_EQ(unknown->QueryInterface(IID_IXMLDOMElement, reinterpret_cast<void**>(&notElement)), E_NOINTERFACE);
  EXPECT_EQ(notElement, nullptr);
  UINT count = 7;
  EXPECT_EQ(doc->GetTypeInfoCount(&count), S_OK);
  EXPECT_EQ(count, 0u);
  doc->Release();
  unknown->Release();
  EXPECT_EQ(kp::msxml::RegisterClasses(), S_OK);  // already there: harmless

  IClassFactory* factory = nullptr;
  ASSERT_EQ(CoGetClassObject(CLSID_DOMDocument30, CLSCTX_ALL, nullptr, IID_IClassFactory,
                             reinterpret_cast<void**>(&factory)),
            S_OK);
  IUnknown* outer = doc_;
  EXPECT_EQ(factory->CreateInstance(outer, IID_IUnknown, reinterpret_cast<void**>(&unknown)),
            CLASS_E_NOAGGREGATION);
  factory->Release();
}

TEST_F(Dom, SelectionLanguageProperty) {
  _variant_t value;
  ASSERT_EQ(doc_->getProperty(_bstr_t(u"SelectionLanguage"), &value), S_OK);
  EXPECT_EQ(_bstr_t(value), _bstr_t(u"XSLPattern"));
  EXPECT_EQ(doc_->setProperty(_bstr_t(u"SelectionLanguage"), _variant_t(u"XPath")), S_OK);
  value.Clear();
  ASSERT_EQ(doc_->getProperty(_bstr_t(u"SelectionLanguage"), &value), S_OK);
  EXPECT_EQ(_bstr_t(value), _bstr_t(u"XPath"));

  EXPECT_EQ(doc_->setProperty(_bstr_t(u"SelectionLanguage"), _variant_t(u"Regex")), E_INVALIDARG);
  EXPECT_EQ(doc_->setProperty(_bstr_t(u"SelectionLanguage"), _variant_t(int32_t{1})), E_INVALIDARG);
  EXPECT_EQ(doc_->setProperty(_bstr_t(u"ProhibitDTD"), _variant_t(u"XPath")), E_INVALIDARG);
  value.Clear();
  EXPECT_EQ(doc_->getProperty(_bstr_t(u"NoSuchProperty"), &value), E_INVALIDARG);
}

TEST_F(Dom, TextThatDoesNotLoadLeavesAnEmptyDocumentAndAReason) {
  ASSERT_EQ(Load(u"<a/>"), S_OK);
  std::u16string deep;
  for (int i = 0; i < 300; ++i) deep += u"<e>";
  for (int i = 0; i < 300; ++i) deep += u"</e>";
  struct Case {
    std::u16string text;
    LONG line;
  } cases[] = {
      {u"<a>\n  <b>\n</a>", 3},
      {u"", 0},
      {u"<a>\xD800</a>", 0},  // a lone surrogate is no text at all
      {deep, 1},             // nesting beyond the limit
  };
  for (const Case& c : cases) {
    VARIANT_BOOL ok = VARIANT_TRUE;
    EXPECT_EQ(Load(c.text.c_str(), &ok), S_FALSE);
    EXPECT_EQ(ok, VARIANT_FALSE);
    IXMLDOMElement* root = reinterpret_cast<IXMLDOMElement*>(1);
    EXPECT_EQ(doc_->get_documentElement(&root), S_FALSE);
    EXPECT_EQ(root, nullptr);
    IXMLDOMParseErrorPtr error;
    ASSERT_EQ(doc_->get_parseError(&error), S_OK);
    LONG code = 0, line = -1;
    error->get_errorCode(&code);
    error->get_line(&line);
    EXPECT_EQ(code, E_FAIL);
    EXPECT_EQ(line, c.line);
    BSTR reason = nullptr;
    error->get_reason(&reason);
    EXPECT_FALSE(Text(reason).empty());
  }
  IXMLDOMParseErrorPtr error;
  ASSERT_EQ(Load(u"<r>\n<b></c>\n</r>"), S_FALSE);
  ASSERT_EQ(doc_->get_parseError(&error), S_OK);
  BSTR src = nullptr;
  error->get_srcText(&src);
  EXPECT_EQ(Text(src), u"<b></c>");

  ASSERT_EQ(Load(u"<ok/>"), S_OK);  // a good load clears the error
  error = nullptr;
  ASSERT_EQ(doc_->get_parseError(&error), S_OK);
  LONG code = -1;
  error->get_errorCode(&code);
  EXPECT_EQ(code, S_OK);
}

TEST_F(Dom, PropertySetsAreSelectedAndWalked) {
  ASSERT_EQ(doc_->setProperty(_bstr_t(u"SelectionLanguage"), _variant_t(u"XPath")), S_OK);
  ASSERT_EQ(Load(kSets), S_OK);

  IXMLDOMNodeListPtr sets = Select(doc_, u"/propertysets/objectpropertyset");
  LONG length = 0;
  ASSERT_EQ(sets->get_length(&length), S_OK);
  ASSERT_EQ(length, 2);
  IXMLDOMNodePtr node;
  ASSERT_EQ(sets->get_item(0, &node), S_OK);
  IXMLDOMElementPtr set = node;
  ASSERT_TRUE(set);
  _variant_t ns;
  ASSERT_EQ(set->getAttribute(_bstr_t(u"namespace"), &ns), S_OK);
  EXPECT_EQ(_bstr_t(ns), _bstr_t(u"urn:a"));

  IXMLDOMNodeListPtr props = Select(set, u"property");
  ASSERT_EQ(props->get_length(&length), S_OK);
  ASSERT_EQ(length, 2);  // the nested one is not a child
  std::u16string names;
  IXMLDOMNodePtr p;
  while (props->nextNode(&p) == S_OK) {
    _variant_t name;
    IXMLDOMElementPtr(p)->getAttribute(_bstr_t(u"name"), &name);
    names += std::u16string(static_cast<const char16_t*>(_bstr_t(name))) + u";";
    p = nullptr;
  }
  EXPECT_EQ(names, u"Title;Size;");
  EXPECT_EQ(p, nullptr);
  EXPECT_EQ(props->reset(), S_OK);
  EXPECT_EQ(props->nextNode(&p), S_OK);
  EXPECT_TRUE(p);

  for (LONG index : {LONG{2}, LONG{-1}, LONG{1000}}) {
    IXMLDOMNode* past = reinterpret_cast<IXMLDOMNode*>(1);
    EXPECT_EQ(props->get_item(index, &past), S_FALSE) << index;
    EXPECT_EQ(past, nullptr);
  }

  IXMLDOMNodeListPtr config = Select(doc_, u"/propertysets/configurationpropertyset");
  ASSERT_EQ(config->get_length(&length), S_OK);
  EXPECT_EQ(length, 1);
  IXMLDOMNodeListPtr none = Select(set, u"/propertysets/nothing");
  ASSERT_EQ(none->get_length(&length), S_OK);
  EXPECT_EQ(length, 0);
}

TEST_F(Dom, AttributeMissingOrEmpty) {
  ASSERT_EQ(Load(u"<e empty='' full='x&amp;y'/>"), S_OK);
  IXMLDOMElementPtr e;
  ASSERT_EQ(doc_->get_documentElement(&e), S_OK);
  struct Case {
    const char16_t* name;
    HRESULT hr;
    VARTYPE vt;
    const char16_t* value;
  } cases[] = {
      {u"missing", S_FALSE, VT_NULL, nullptr},
      {u"EMPTY", S_FALSE, VT_NULL, nullptr},  // names are case-sensitive
      {u"empty", S_OK, VT_BSTR, u""},
      {u"full", S_OK, VT_BSTR, u"x&y"},
  };
  for (const Case& c : cases) {
    VARIANT v;
    v.vt = VT_I4;
    EXPECT_EQ(e->getAttribute(_bstr_t(c.name), &v), c.hr);
    EXPECT_EQ(v.vt, c.vt);
    if (c.value != nullptr) {
      EXPECT_EQ(Text(v.bstrVal), c.value);
    }
  }
  IXMLDOMAttributePtr attr;
  EXPECT_EQ(e->getAttributeNode(_bstr_t(u"missing"), &attr), S_FALSE);
  ASSERT_EQ(e->getAttributeNode(_bstr_t(u"full"), &attr), S_OK);
  _variant_t value;
  ASSERT_EQ(attr->get_value(&value), S_OK);
  EXPECT_EQ(_bstr_t(value), _bstr_t(u"x&y"));
  IXMLDOMNode* parent = reinterpret_cast<IXMLDOMNode*>(1);
  EXPECT_EQ(attr->get_parentNode(&parent), S_FALSE);
  EXPECT_EQ(parent, nullptr);
}

TEST_F(Dom, Navigation) {
  ASSERT_EQ(Load(u"<r a='1' b='2'>\n  <x>one<y>two</y></x>\n  <!--c-->\n</r>"), S_OK);
  IXMLDOMElementPtr r;
  ASSERT_EQ(doc_->get_documentElement(&r), S_OK);
  IXMLDOMNodeListPtr children;
  ASSERT_EQ(r->get_childNodes(&children), S_OK);
  LONG length = 0;
  children->get_length(&length);
  EXPECT_EQ(length, 2);  // blank text between elements is not a node

  IXMLDOMNodePtr x, comment, none;
  ASSERT_EQ(r->get_firstChild(&x), S_OK);
  ASSERT_EQ(x->get_nextSibling(&comment), S_OK);
  EXPECT_EQ(comment->get_nextSibling(&none), S_FALSE);
  DOMNodeType type;
  comment->get_nodeType(&type);
  EXPECT_EQ(type, NODE_COMMENT);
  BSTR b = nullptr;
  x->get_text(&b);
  EXPECT_EQ(Text(b), u"onetwo");
  x->get_xml(&b);
  EXPECT_EQ(Text(b), u"<x>one<y>two</y></x>");
  x->get_nodeName(&b);
  EXPECT_EQ(Text(b), u"x");
  _variant_t value;
  EXPECT_EQ(x->get_nodeValue(&value), S_FALSE);
  EXPECT_EQ(value.vt, VT_NULL);

  // The root's parent is the document object itself.
  IXMLDOMNodePtr parent;
  ASSERT_EQ(r->get_parentNode(&parent), S_OK);
  EXPECT_EQ(IUnknownPtr(parent), IUnknownPtr(doc_));
  IXMLDOMNodePtr docParent;
  EXPECT_EQ(doc_->get_parentNode(&docParent), S_FALSE);
  IXMLDOMDocumentPtr owner;
  ASSERT_EQ(x->get_ownerDocument(&owner), S_OK);
  EXPECT_EQ(IUnknownPtr(owner), IUnknownPtr(doc_));

  IXMLDOMNamedNodeMapPtr attrs;
  ASSERT_EQ(r->get_attributes(&attrs), S_OK);
  attrs->get_length(&length);
  EXPECT_EQ(length, 2);
  IXMLDOMNodePtr b2;
  ASSERT_EQ(attrs->getNamedItem(_bstr_t(u"b"), &b2), S_OK);
  b2->get_text(&b);
  EXPECT_EQ(Text(b), u"2");
  IXMLDOMNamedNodeMapPtr noAttrs;
  EXPECT_EQ(comment->get_attributes(&noAttrs), S_FALSE);

  IXMLDOMNodePtr y;
  ASSERT_EQ(doc_->selectSingleNode(_bstr_t(u"//y"), &y), S_OK);
  y->get_text(&b);
  EXPECT_EQ(Text(b), u"two");
  EXPECT_EQ(doc_->selectSingleNode(_bstr_t(u"//z"), &none), S_FALSE);
}

TEST_F(Dom, InvalidXPathFailsWithErrorInfo) {
  ASSERT_EQ(Load(u"<a/>"), S_OK);
  IXMLDOMNodeList* list = reinterpret_cast<IXMLDOMNodeList*>(1);
  EXPECT_EQ(doc_->selectNodes(_bstr_t(u"/a[@"), &list), E_FAIL);
  EXPECT_EQ(list, nullptr);
  IErrorInfo* info = nullptr;
  ASSERT_EQ(GetErrorInfo(0, &info), S_OK);
  BSTR description = nullptr;
  info->GetDescription(&description);
  EXPECT_NE(Text(description).find(u"/a[@"), std::u16string::npos);
  info->Release();
  ISupportErrorInfo* support = nullptr;
  ASSERT_EQ(doc_->QueryInterface(IID_ISupportErrorInfo, reinterpret_cast<void**>(&support)), S_OK);
  EXPECT_EQ(support->InterfaceSupportsErrorInfo(IID_IXMLDOMDocument2), S_OK);
  support->Release();
}

// Nodes and lists outlive the document pointer, and a reload leaves them on the old text.
TEST_F(Dom, NodesKeepTheirDocumentAlive) {
  ASSERT_EQ(Load(kSets), S_OK);
  IXMLDOMNodeListPtr props = Select(doc_, u"/propertysets/objectpropertyset/property");
  ASSERT_EQ(Load(u"<other/>"), S_OK);
  doc_ = nullptr;
  IXMLDOMNodePtr node;
  ASSERT_EQ(props->get_item(1, &node), S_OK);
  _variant_t name;
  ASSERT_EQ(IXMLDOMElementPtr(node)->getAttribute(_bstr_t(u"name"), &name), S_OK);
  EXPECT_EQ(_bstr_t(name), _bstr_t(u"Size"));
  IXMLDOMNodePtr set, root, top;
  ASSERT_EQ(node->get_parentNode(&set), S_OK);
  ASSERT_EQ(set->get_parentNode(&root), S_OK);
  ASSERT_EQ(root->get_parentNode(&top), S_OK);  // the old document node, not the reloaded one
  DOMNodeType type;
  top->get_nodeType(&type);
  EXPECT_EQ(type, NODE_DOCUMENT);
  IXMLDOMDocumentPtr owner;
  ASSERT_EQ(node->get_ownerDocument(&owner), S_OK);
  IXMLDOMElementPtr reloaded;
  ASSERT_EQ(owner->get_documentElement(&reloaded), S_OK);
  BSTR b = nullptr;
  reloaded->get_nodeName(&b);
  EXPECT_EQ(Text(b), u"other");
}

// A document type declaration is refused outright: no entity it declares can read anything.
TEST_F(Dom, DocumentTypeDeclarationIsRefused) {
  ASSERT_EQ(Load(u"<!DOCTYPE r [<!ENTITY x SYSTEM 'file:///etc/passwd'>]><r>&x;</r>"), S_FALSE);
  BSTR b = nullptr;
  doc_->get_xml(&b);
  EXPECT_EQ(Text(b).find(u"root:"), std::u16string::npos);
  IXMLDOMParseErrorPtr error;
  ASSERT_EQ(doc_->get_parseError(&error), S_OK);
  BSTR reason = nullptr;
  error->get_reason(&reason);
  EXPECT_NE(Text(reason).find(u"document type declaration"), std::u16string::npos);
  LONG line = 0, column = 0;
  error->get_line(&line);
  error->get_linepos(&column);
  EXPECT_EQ(line, 1);
  EXPECT_EQ(column, 1);
}

// Attributes per element are bounded, so that many of them cannot make a load take time
// growing with their square; the bound itself is fine.
TEST_F(Dom, ElementWithTooManyAttributesIsRefused) {
  auto element = [](int attributes) {
    std::u16string text = u"<r>\n  <e";
    for (int i = 0; i < attributes; ++i) text += u" a" + kp::Utf8ToUtf16Lossy(std::to_string(i)) + u"='>'";
    return text + u"/>\n</r>";
  };
  EXPECT_EQ(Load(element(64).c_str()), S_OK);
  ASSERT_EQ(Load(element(65).c_str()), S_FALSE);
  IXMLDOMParseErrorPtr error;
  ASSERT_EQ(doc_->get_parseError(&error), S_OK);
  BSTR reason = nullptr;
  error->get_reason(&reason);
  EXPECT_NE(Text(reason).find(u"more than 64 attributes"), std::u16string::npos) << kp::Utf16ToUtf8Lossy(Text(reason));
  LONG line = 0, column = 0;
  error->get_line(&line);
  error->get_linepos(&column);
  EXPECT_EQ(line, 2);
  EXPECT_EQ(column, 3);
  // What only looks like attributes, in values, comments, CDATA and instructions, is none.
  const std::u16string many(70, u'=');
  EXPECT_EQ(Load((u"<r a='" + many + u"'><!-- <e " + many + u" --><![CDATA[<e " + many + u"]]><?pi " + many + u"?></r>")
                     .c_str()),
            S_OK);
}

class DomThreads : public Dom {};

TEST_F(DomThreads, SelectsFromManyThreads) {
  ASSERT_EQ(Load(kSets), S_OK);
  IXMLDOMNodeListPtr sets = Select(doc_, u"/propertysets/objectpropertyset");
  std::vector<std::thread> threads;
  std::atomic<int> found{0};
  for (int i = 0; i < 4; ++i) {
    threads.emplace_back([&] {
      for (int n = 0; n < 50; ++n) {
        IXMLDOMNodePtr set;
        if (sets->get_item(0, &set) != S_OK) continue;
        IXMLDOMNodeListPtr props;
        LONG length = 0;
        if (set->selectNodes(_bstr_t(u"property"), &props) == S_OK && props->get_length(&length) == S_OK)
          found += length;
        IXMLDOMNodePtr any;
        sets->nextNode(&any);
      }
    });
  }
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(found.load(), 4 * 50 * 2);
}

}  // namespace
