#include <libxml/xpath.h>

#include <platform/xmlparse/xmlparse.h>

#include "xml_tree.h"

namespace kp::msxml {

bool SelectNodes(xmlNodePtr context, std::string_view xpath, std::vector<xmlNodePtr>& out,
                 std::string& error) {
  out.clear();
  error.clear();
  kp::xmlparse::ErrorCapture capture;
  std::string expr(xpath);
  kp::xmlparse::XPathContextPtr ctx(xmlXPathNewContext(context->doc));
  if (!ctx) {
    error = "Out of memory.";
    return false;
  }
  ctx->node = context;
  kp::xmlparse::XPathObjectPtr result(
      xmlXPathEvalExpression(reinterpret_cast<const xmlChar*>(expr.c_str()), ctx.get()));
  bool ok = result && result->type == XPATH_NODESET && !capture.failed();
  if (ok && result->nodesetval != nullptr) {
    for (int i = 0; i < result->nodesetval->nodeNr; ++i) {
      xmlNodePtr node = result->nodesetval->nodeTab[i];
      // Namespace nodes are copies owned by the result; the DOM has no such node.
      if (node->type != XML_NAMESPACE_DECL) out.push_back(node);
    }
  }
  if (!ok) {
    if (capture.failed())
      error = capture.message();
    else if (result)
      error = "The expression does not give a node set.";
    else
      error = "Invalid XPath expression.";
    error += ": " + expr;
    out.clear();
  }
  return ok;
}

}  // namespace kp::msxml
