#include <platform/xmlparse/xmlparse.h>

#include <libxml/globals.h>
#include <libxml/parser.h>
#include <libxml/xmlerror.h>

#include <cstdarg>
#include <cstdio>
#include <mutex>

namespace kp::xmlparse {
namespace {

void StructuredHandler(void* self, xmlErrorPtr e) {
  if (self == nullptr || e == nullptr) return;
  // Columns of parser errors are in int2; other domains leave it 0.
  static_cast<ErrorCapture*>(self)->Record(e->code, e->message, e->line, e->int2, e->level >= XML_ERR_ERROR);
}

// The few unstructured messages count as errors too.
void GenericHandler(void* self, const char* format, ...) {
  char text[512];
  va_list args;
  va_start(args, format);
  std::vsnprintf(text, sizeof text, format, args);
  va_end(args);
  if (self != nullptr) static_cast<ErrorCapture*>(self)->Record(0, text, 0, 0, true);
}

}  // namespace

void EnsureInitialized() {
  static std::once_flag once;
  std::call_once(once, [] { xmlInitParser(); });
}

ErrorCapture::ErrorCapture() {
  EnsureInitialized();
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

}  // namespace kp::xmlparse
