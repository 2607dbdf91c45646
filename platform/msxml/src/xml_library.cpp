#include "xml_library.h"

#include <libxml/globals.h>
#include <libxml/parser.h>
#include <libxml/xmlerror.h>

#include <cstdarg>
#include <cstdio>
#include <mutex>

namespace kp::msxml {
namespace {

// Behaves like a resource that does not exist: the parse goes on without its content.
xmlParserInputPtr RefuseEntity(const char*, const char*, xmlParserCtxtPtr) { return nullptr; }

void GenericHandler(void* self, const char* format, ...) {
  char text[512];
  va_list args;
  va_start(args, format);
  std::vsnprintf(text, sizeof text, format, args);
  va_end(args);
  if (self != nullptr) static_cast<ErrorCapture*>(self)->RecordGeneric(text);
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
  xmlSetStructuredErrorFunc(this, [](void* self, xmlErrorPtr error) { Handler(self, error); });
  xmlSetGenericErrorFunc(this, GenericHandler);
}

ErrorCapture::~ErrorCapture() {
  xmlSetGenericErrorFunc(savedGenericContext_, reinterpret_cast<xmlGenericErrorFunc>(savedGeneric_));
  xmlSetStructuredErrorFunc(savedContext_, reinterpret_cast<xmlStructuredErrorFunc>(savedHandler_));
}

void ErrorCapture::Handler(void* self, void* error) {
  auto* e = static_cast<xmlErrorPtr>(error);
  if (self == nullptr || e == nullptr) return;
  // Columns of parser errors are in int2; other domains leave it 0.
  static_cast<ErrorCapture*>(self)->Record(e->code, e->message, e->line, e->int2,
                                           e->level >= XML_ERR_ERROR);
}

void ErrorCapture::RecordGeneric(const char* text) { Record(0, text, 0, 0, true); }

void ErrorCapture::Record(int code, const char* message, int line, int column, bool fatal) {
  if (!fatal || failed_) return;
  failed_ = true;
  code_ = code;
  message_ = message != nullptr ? message : "";
  while (!message_.empty() && (message_.back() == '\n' || message_.back() == '\r')) message_.pop_back();
  line_ = line;
  column_ = column;
}

}  // namespace kp::msxml
