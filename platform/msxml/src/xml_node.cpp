#include <libxml/tree.h>
#include <libxml/xmlsave.h>

#include <platform/xmlparse/xmlparse.h>

#include "xml_tree.h"

namespace kp::msxml {
namespace {

std::string Chars(const xmlChar* s) { return s != nullptr ? reinterpret_cast<const char*>(s) : ""; }

std::string QualifiedName(const xmlChar* name, xmlNsPtr ns) {
  std::string out;
  if (ns != nullptr && ns->prefix != nullptr) out = Chars(ns->prefix) + ":";
  return out + Chars(name);
}

void AppendText(xmlNodePtr node, std::string& out) {
  for (xmlNodePtr child = node->children; child != nullptr; child = child->next) {
    switch (child->type) {
      case XML_TEXT_NODE:
      case XML_CDATA_SECTION_NODE:
        out += Chars(child->content);
        break;
      case XML_ELEMENT_NODE:
      case XML_DOCUMENT_FRAG_NODE:
        AppendText(child, out);
        break;
      default:  // comments, PIs, DTDs and unexpanded entity references carry no text
        break;
    }
  }
}

}  // namespace

int DomNodeType(xmlNodePtr node) {
  switch (node->type) {
    case XML_ELEMENT_NODE: return 1;
    case XML_ATTRIBUTE_NODE: return 2;
    case XML_TEXT_NODE: return 3;
    case XML_CDATA_SECTION_NODE: return 4;
    case XML_ENTITY_REF_NODE: return 5;
    case XML_ENTITY_NODE:
    case XML_ENTITY_DECL: return 6;
    case XML_PI_NODE: return 7;
    case XML_COMMENT_NODE: return 8;
    case XML_DOCUMENT_NODE:
    case XML_HTML_DOCUMENT_NODE: return 9;
    case XML_DOCUMENT_TYPE_NODE:
    case XML_DTD_NODE: return 10;
    case XML_DOCUMENT_FRAG_NODE: return 11;
    case XML_NOTATION_NODE: return 12;
    default: return 0;
  }
}

std::string NodeName(xmlNodePtr node) {
  switch (node->type) {
    case XML_ELEMENT_NODE: return QualifiedName(node->name, node->ns);
    case XML_ATTRIBUTE_NODE: return QualifiedName(node->name, reinterpret_cast<xmlAttrPtr>(node)->ns);
    case XML_TEXT_NODE: return "#text";
    case XML_CDATA_SECTION_NODE: return "#cdata-section";
    case XML_COMMENT_NODE: return "#comment";
    case XML_DOCUMENT_NODE:
    case XML_HTML_DOCUMENT_NODE: return "#document";
    case XML_DOCUMENT_FRAG_NODE: return "#document-fragment";
    default: return Chars(node->name);  // PI target, entity reference, doctype
  }
}

std::string NodeText(xmlNodePtr node) {
  switch (node->type) {
    case XML_TEXT_NODE:
    case XML_CDATA_SECTION_NODE:
    case XML_COMMENT_NODE:
    case XML_PI_NODE:
      return Chars(node->content);
    default: {
      std::string out;
      AppendText(node, out);
      return out;
    }
  }
}

std::optional<std::string> NodeValue(xmlNodePtr node) {
  switch (node->type) {
    case XML_TEXT_NODE:
    case XML_CDATA_SECTION_NODE:
    case XML_COMMENT_NODE:
    case XML_PI_NODE:
    case XML_ATTRIBUTE_NODE:
      return NodeText(node);
    default:
      return std::nullopt;
  }
}

std::string NodeXml(xmlNodePtr node) {
  kp::xmlparse::BufferPtr owner(xmlBufferCreate());
  if (!owner) throw std::bad_alloc();
  xmlBufferPtr buffer = owner.get();
  if (node->type == XML_DOCUMENT_NODE || node->type == XML_HTML_DOCUMENT_NODE) {
    for (xmlNodePtr child = node->children; child != nullptr; child = child->next) {
      xmlNodeDump(buffer, node->doc, child, 0, 0);
      xmlBufferAdd(buffer, reinterpret_cast<const xmlChar*>("\r\n"), 2);
    }
  } else if (node->type == XML_ATTRIBUTE_NODE) {
    std::string text = NodeName(node) + "=\"";
    xmlBufferAdd(buffer, reinterpret_cast<const xmlChar*>(text.data()), static_cast<int>(text.size()));
    xmlAttrSerializeTxtContent(buffer, node->doc, reinterpret_cast<xmlAttrPtr>(node),
                               reinterpret_cast<const xmlChar*>(NodeText(node).c_str()));
    xmlBufferAdd(buffer, reinterpret_cast<const xmlChar*>("\""), 1);
  } else {
    xmlNodeDump(buffer, node->doc, node, 0, 0);
  }
  return std::string(reinterpret_cast<const char*>(xmlBufferContent(buffer)),
                     static_cast<size_t>(xmlBufferLength(buffer)));
}

xmlAttrPtr FindAttribute(xmlNodePtr element, std::string_view qualifiedName) {
  if (element == nullptr || element->type != XML_ELEMENT_NODE) return nullptr;
  for (xmlAttrPtr attr = element->properties; attr != nullptr; attr = attr->next)
    if (QualifiedName(attr->name, attr->ns) == qualifiedName) return attr;
  return nullptr;
}

}  // namespace kp::msxml
