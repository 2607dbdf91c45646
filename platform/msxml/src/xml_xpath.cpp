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
  xmlXPathContextPtr ctx = xmlXPathNewContext(context->doc);
  if (ctx == nullptr) {
    error = "Out of memory.";
    return false;
  }
  ctx->node = context;
  xmlXPathObjectPtr result = xmlXPathEvalExpression(reinterpret_cast<const xmlChar*>(expr.c_str()), ctx);
  bool ok = result != nullptr && result->type == XPATH_NODESET && !capture.failed();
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
    else if (result != nullptr)
      error = "The expression does not give a node set.";
    else
      error = "Invalid XPath expression.";
    error += ": " + expr;
    out.clear();
  }
  xmlXPathFreeObject(result);
  xmlXPathFreeContext(ctx);
  return ok;
}

}  // namespace kp::msxml
