#include <platform/xmlsetup/xmlsetup.h>

#include <libxml/globals.h>
#include <libxml/xmlerror.h>

#include <climits>
#include <cstdarg>
#include <cstdio>
#include <mutex>

namespace kp::xmlsetup {
namespace {

// Behaves like a resource that does not exist: the parse goes on without its content.
xmlParserInputPtr RefuseEntity(const char*, const char*, xmlParserCtxtPtr) { return nullptr; }

void StructuredHandler(void* self, xmlErrorPtr e) {
  if (self == nullptr || e == nullptr) return;
  // Columns of parser errors are in int2; other domains leave it 0.
  static_cast<ErrorCapture*>(self)->Record(e->code, e->message, e->line, e->int2, e->level >= XML_ERR_ERROR);
}

void GenericHandler(void* self, const char* format, ...) {
  char text[512];
  va_list args;
  va_start(args, format);
  std::vsnprintf(text, sizeof text, format, args);
  va_end(args);
  if (self != nullptr) static_cast<ErrorCapture*>(self)->Record(0, text, 0, 0, true);
}

}  // namespace

void EnsureLibxml() {
  static std::once_flag once;
  std::call_once(once, [] {
    xmlInitParser();
    xmlSetExternalEntityLoader(RefuseEntity);
  });
}

ErrorCapture::ErrorCapture() {
  EnsureLibxml();
  savedHandler_ = reinterpret_cast<void*>(xmlStructuredError);
  savedContext_ = xmlStructuredErrorContext;
  savedGeneric_ = reinterpret_cast<void*>(xmlGenericError);
  savedGenericContext_ = xmlGenericErrorContext;
  xmlSetStructuredErrorFunc(this, StructuredHandler);
  xmlSetGenericErrorFunc(this, GenericHandler);
}

ErrorCapture::~ErrorCapture() {
  xmlSetGenericErrorFunc(savedGenericContext_, reinterpret_cast<xmlGenericErrorFunc>(savedGeneric_));
  xmlSetStructuredErrorFunc(savedContext_, reinterpret_cast<xmlStructuredErrorFunc>(savedHandler_));
}

void ErrorCapture::Record(int code, const char* message, int line, int column, bool fatal) {
  if (!fatal || failed_) return;
  failed_ = true;
  code_ = code;
  message_ = message != nullptr ? message : "";
  while (!message_.empty() && (message_.back() == '\n' || message_.back() == '\r')) message_.pop_back();
  line_ = line;
  column_ = column;
}

DocPtr ParseDocument(std::string_view utf8, ParseFailure& failure) {
  failure = ParseFailure{};
  if (utf8.size() > kMaxTextBytes || utf8.size() > static_cast<size_t>(INT_MAX)) {
    failure.tooLarge = true;
    failure.reason = "The text is larger than the 64 MiB an XML document may have.";
    return nullptr;
  }
  if (utf8.empty()) {
    failure.reason = "The document is empty.";
    return nullptr;
  }
  ErrorCapture capture;
  ContextPtr ctxt(xmlNewParserCtxt());
  if (!ctxt) {
    failure.outOfMemory = true;
    failure.reason = "Out of memory.";
    return nullptr;
  }
  DocPtr doc(xmlCtxtReadMemory(ctxt.get(), utf8.data(), static_cast<int>(utf8.size()), nullptr, "UTF-8",
                               kParseOptions));
  // Namespace errors (an undeclared prefix) leave wellFormed set but make nsWellFormed 0.
  if (doc && ctxt->wellFormed != 0 && ctxt->nsWellFormed != 0) return doc;
  if (capture.failed()) {
    failure.code = capture.code();
    failure.reason = capture.message();
    failure.line = capture.line();
    failure.column = capture.column();
    failure.outOfMemory = capture.code() == XML_ERR_NO_MEMORY;
  } else {
    failure.code = XML_ERR_INTERNAL_ERROR;
    failure.reason = "The document is not well-formed.";
  }
  return nullptr;
}

bool HasDoctype(const xmlDoc* doc) { return doc && (doc->intSubset || doc->extSubset); }

}  // namespace kp::xmlsetup
