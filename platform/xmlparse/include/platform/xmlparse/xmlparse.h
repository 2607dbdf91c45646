// The one way the stand-ins read XML with libxml2 (MSXML and the host's item library): no
// network, no document type declaration (refused, so no entity but the five predefined ones
// and character references exists, and nothing outside the text is ever read), no XInclude,
// nesting at most 256 deep (libxml2's own limit, kept), at most kMaxAttributes attributes on
// one element and at most kMaxTextBytes of text.  The two bounds keep every document within
// the size limit to a parse linear in its size: libxml2 compares each attribute of an element
// with all the ones before it.
#pragma once

#include <libxml/tree.h>
#include <libxml/xpath.h>

#include <memory>
#include <string>
#include <string_view>

namespace kp::xmlparse {

inline constexpr size_t kMaxTextBytes = size_t{64} << 20;
inline constexpr int kMaxAttributes = 64;

struct Failure {
  int code = 0;  // libxml2's error number (XML_ERR_USER_STOP for the refusals of our own)
  std::string message;
  int line = 0;    // 1-based; 0 when unknown
  int column = 0;  // in bytes, 1-based; 0 when unknown
  bool tooLarge = false;  // refused for its size, before parsing
};

struct DocFree {
  void operator()(xmlDoc* doc) const { xmlFreeDoc(doc); }
};
using DocPtr = std::unique_ptr<xmlDoc, DocFree>;

// Owners of the other libxml2 objects the stand-ins make, so that no path that throws
// leaks one.
struct BufferFree {
  void operator()(xmlBuffer* buffer) const { xmlBufferFree(buffer); }
};
using BufferPtr = std::unique_ptr<xmlBuffer, BufferFree>;
struct XPathContextFree {
  void operator()(xmlXPathContext* ctx) const { xmlXPathFreeContext(ctx); }
};
using XPathContextPtr = std::unique_ptr<xmlXPathContext, XPathContextFree>;
struct XPathObjectFree {
  void operator()(xmlXPathObject* obj) const { xmlXPathFreeObject(obj); }
};
using XPathObjectPtr = std::unique_ptr<xmlXPathObject, XPathObjectFree>;

// Initialises libxml2 once for the process (thread-safe).
void EnsureInitialized();

// The document of well-formed, namespace-well-formed UTF-8 text (whatever encoding it
// declares); null with `failure` saying why.  Never throws.
DocPtr Parse(std::string_view utf8, Failure& failure);

// The first error libxml2 reports on the calling thread while one of these lives; nothing
// reaches stderr.  libxml2 keeps its error handlers per thread, so other threads are unaffected.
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

}  // namespace kp::xmlparse
