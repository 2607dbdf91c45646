// The one libxml2 set-up of the stand-ins: every text is parsed with the same options and
// limits, and nothing can make the parser reach outside the text.
//
// - No network, no external entity or DTD is ever read: the entity loader of the process
//   refuses every file and URL, and the options ask for no DTD loading, validation,
//   default attributes, entity substitution or XInclude.
// - Limits: texts above kMaxTextBytes are refused before libxml2 sees them, and nesting
//   stays within libxml2's own depth limit (256; XML_PARSE_HUGE is never given).
// - Nothing reaches stderr: errors are captured (ErrorCapture).
// - The text is UTF-8 whatever its declaration says.
// Contexts and documents are held by owners, so no path that throws leaks them.
#pragma once

#include <libxml/parser.h>
#include <libxml/tree.h>
#include <libxml/xpath.h>

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

namespace kp::xmlsetup {

inline constexpr size_t kMaxTextBytes = size_t{64} << 20;
inline constexpr int kParseOptions = XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING | XML_PARSE_IGNORE_ENC;

// Initialises libxml2 once (thread-safe) with the refusing entity loader.  Every parse calls
// it; code that makes documents without parsing calls it first.
void EnsureLibxml();

struct DocFree {
  void operator()(xmlDocPtr doc) const { xmlFreeDoc(doc); }
};
using DocPtr = std::unique_ptr<xmlDoc, DocFree>;

struct ContextFree {
  void operator()(xmlParserCtxtPtr ctxt) const { xmlFreeParserCtxt(ctxt); }
};
using ContextPtr = std::unique_ptr<xmlParserCtxt, ContextFree>;

struct XmlFree {
  void operator()(xmlChar* p) const { xmlFree(p); }
};
using XmlStringPtr = std::unique_ptr<xmlChar, XmlFree>;

struct BufferFree {
  void operator()(xmlBufferPtr buffer) const { xmlBufferFree(buffer); }
};
using BufferPtr = std::unique_ptr<xmlBuffer, BufferFree>;

struct XPathContextFree {
  void operator()(xmlXPathContextPtr ctx) const { xmlXPathFreeContext(ctx); }
};
using XPathContextPtr = std::unique_ptr<xmlXPathContext, XPathContextFree>;

struct XPathObjectFree {
  void operator()(xmlXPathObjectPtr obj) const { xmlXPathFreeObject(obj); }
};
using XPathObjectPtr = std::unique_ptr<xmlXPathObject, XPathObjectFree>;

// The first error libxml2 reports on the calling thread while one of these lives (libxml2
// keeps its error handlers per thread, so work on other threads is unaffected); nothing
// reaches stderr, and the few unstructured messages count as errors too.
class ErrorCapture {
 public:
  ErrorCapture();
  ~ErrorCapture();
  ErrorCapture(const ErrorCapture&) = delete;
  ErrorCapture& operator=(const ErrorCapture&) = delete;

  bool failed() const { return failed_; }
  int code() const { return code_; }
  const std::string& message() const { return message_; }
  int line() const { return line_; }
  int column() const { return column_; }

  // What the handlers record (fatal errors only, the first one).
  void Record(int code, const char* message, int line, int column, bool fatal);

 private:
  void* savedHandler_;
  void* savedContext_;
  void* savedGeneric_;
  void* savedGenericContext_;
  bool failed_ = false;
  int code_ = 0;
  std::string message_;
  int line_ = 0;
  int column_ = 0;
};

// Why a text was not parsed.
struct ParseFailure {
  int code = 0;  // libxml2's error number; 0 when none (size, emptiness, memory)
  std::string reason;
  int line = 0;
  int column = 0;
  bool tooLarge = false;  // refused for its size before parsing
  bool outOfMemory = false;
};

// The well-formed document of a UTF-8 text (namespaces checked too), or null and why not
// (libxml2's first error).
DocPtr ParseDocument(std::string_view utf8, ParseFailure& failure);

// True when the document has a document type declaration (internal or external subset).
bool HasDoctype(const xmlDoc* doc);

}  // namespace kp::xmlsetup
