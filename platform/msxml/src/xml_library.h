// The process-wide libxml2 set-up and the per-call error capture.
#pragma once

#include <string>

namespace kp::msxml {

// Initialises libxml2 once (thread-safe) and installs an entity loader that refuses every
// file and URL, so that no text can make the parser read anything outside itself.
void EnsureLibxml();

// The first error libxml2 reports while one of these lives on the calling thread; nothing
// reaches stderr (the few unstructured messages count as errors too).  libxml2 keeps its error handler per thread, so parses on other threads
// are unaffected.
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

  // Called from the libxml2 handler (a void* context carries the capture).
  void Record(int code, const char* message, int line, int column, bool fatal);
  static void Handler(void* self, void* error);
  void RecordGeneric(const char* text);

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

}  // namespace kp::msxml
