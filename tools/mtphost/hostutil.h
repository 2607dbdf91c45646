// What every part of mtphost shares: its failures, readable COM errors, text conversions
// and reading values out of host items.
#pragma once

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

#include <platform/com/comdef.h>
#include <platform/zhost/zitems.h>

namespace mtphost {

inline constexpr int kExitOk = 0;
inline constexpr int kExitFailed = 1;
inline constexpr int kExitUsage = 2;

// A failure the program reports in one line and ends with (exit code 1, or 2 for usage).
class HostError : public std::runtime_error {
 public:
  explicit HostError(const std::string& message, int exitCode = kExitFailed)
      : std::runtime_error(message), exitCode_(exitCode) {}
  int ExitCode() const { return exitCode_; }

 private:
  int exitCode_;
};

inline HostError UsageError(const std::string& message) { return HostError(message, kExitUsage); }

std::string U8(std::u16string_view text);
std::u16string U16(std::string_view text);

// The readable text of an error document (the component's error information): its error
// entries, newest first, each as "description [code]" with its infos; empty when the text is
// not such a document.
std::string ErrorDocumentText(std::u16string_view xml);
// "what: <text> (HRESULT 0x........)": the text from the error information's description
// (an error document, or plain text), else the system text of the HRESULT.
std::string ComErrorText(const std::string& what, HRESULT hr, IErrorInfo* info);
// Throws HostError for a failed HRESULT, taking the thread's error information now.
void Check(HRESULT hr, const std::string& what);
// The same text for a _com_error the item helpers threw.
std::string ComErrorText(const std::string& what, const _com_error& e);

// ---- values of items ----
std::u16string VariantText(const VARIANT& v);
std::optional<int64_t> VariantInteger(const VARIANT& v);
std::optional<double> VariantDouble(const VARIANT& v);

std::u16string PropText(IZProperties* props, const char16_t* name, const char16_t* ns);
std::u16string PropTextById(IZProperties* props, const char16_t* name, LONG nsId);
std::optional<int64_t> PropInteger(IZProperties* props, const char16_t* name, const char16_t* ns);
std::optional<int64_t> PropIntegerById(IZProperties* props, const char16_t* name, LONG nsId);
// The item (or list) an object-valued property holds; NULL when none.
IUnknownPtr PropObject(IZProperties* props, const char16_t* name, const char16_t* ns);

// A missing optional VARIANT argument.
VARIANT Missing();
// The elements of a list, each as given (VT_DISPATCH or VT_UNKNOWN).
template <class F>
void ForEachElement(IZEnum* list, F&& f) {
  const LONG n = kp::zhost::Count(list);
  for (LONG i = 0; i < n; ++i) {
    _variant_t element = kp::zhost::Item(list, i);
    if ((element.vt == VT_DISPATCH || element.vt == VT_UNKNOWN) && element.punkVal) f(IUnknownPtr(element.punkVal));
  }
}

// "1.5 MiB"
std::string ByteText(uint64_t bytes);
// The Linux path of a Windows path text the platform gives (C:\tmp\x -> /tmp/x).
std::string LinuxPath(std::u16string_view windowsPath);
std::u16string WindowsPath(const std::string& linuxPath);
// The text after the last "\" or "/".
std::u16string LastComponent(std::u16string_view path);

}  // namespace mtphost
