#include <platform/xmlparse/xmlparse.h>

#include <libxml/parser.h>

#include <new>

#include "prescan.h"

namespace kp::xmlparse {
namespace {

// Deliberately absent: XML_PARSE_NOENT, DTDLOAD, DTDATTR, DTDVALID, XINCLUDE and HUGE (which
// would lift the depth limit of 256).  The text is already UTF-8, whatever it declares.
constexpr int kParseOptions = XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING | XML_PARSE_IGNORE_ENC;

DocPtr Refused(Failure& failure, std::string message, bool tooLarge = false) {
  failure = Failure{};
  failure.code = XML_ERR_USER_STOP;
  failure.message = std::move(message);
  failure.tooLarge = tooLarge;
  return nullptr;
}

}  // namespace

DocPtr Parse(std::string_view utf8, Failure& failure) {
  try {
    if (utf8.size() > kMaxTextBytes)
      return Refused(failure, "The text is larger than the 64 MiB an XML document may have.", true);
    if (utf8.empty()) return Refused(failure, "The document is empty.");
    if (!detail::Prescan(utf8, failure)) return nullptr;
    ErrorCapture capture;
    xmlParserCtxtPtr ctxt = xmlNewParserCtxt();
    if (ctxt == nullptr) return Refused(failure, "Out of memory.");
    DocPtr doc(xmlCtxtReadMemory(ctxt, utf8.data(), static_cast<int>(utf8.size()), nullptr, "UTF-8", kParseOptions));
    // Namespace errors (an undeclared prefix) leave wellFormed set but make nsWellFormed 0.
    const bool wellFormed = ctxt->wellFormed != 0 && ctxt->nsWellFormed != 0;
    xmlFreeParserCtxt(ctxt);
    if (!doc || !wellFormed) {
      failure = Failure{};
      failure.code = capture.failed() ? capture.code() : XML_ERR_INTERNAL_ERROR;
      failure.message = capture.failed() ? capture.message() : "The document is not well-formed.";
      failure.line = capture.line();
      failure.column = capture.column();
      return nullptr;
    }
    if (doc->intSubset || doc->extSubset) return Refused(failure, "A document type declaration is not accepted.");
    failure = Failure{};
    return doc;
  } catch (const std::bad_alloc&) {
    return Refused(failure, "Out of memory.");
  }
}

}  // namespace kp::xmlparse
