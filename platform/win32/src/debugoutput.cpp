#include <platform/win32/callguard.h>
#include <platform/win32/debugoutput.h>
#include <platform/win32/testing/captures.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include <fcntl.h>
#include <unistd.h>

#include <platform/win32/textutil.h>

#include "environment/envlock.h"
#include "capture.h"
#include "fdutil.h"

namespace {

constexpr size_t kCaptureLimit = 1000;

// Never destroyed: output may come during exit.
auto& TheCapture() {
  static auto* capture = new kp::win32::BoundedCapture<std::u16string>(kCaptureLimit);
  return *capture;
}

// The environment is read at every call, so a test or a person can turn the mirror on and off.
void Mirror(std::u16string_view text) {
  const std::string target = kp::win32::EnvText("KPLATFORM_DEBUG_OUTPUT");
  if (target.empty()) return;
  const std::string utf8 = kp::Utf16ToUtf8Lossy(text);
  if (target == "stderr") {
    kp::win32::WriteAll(STDERR_FILENO, utf8);
    return;
  }
  const int fd = open(target.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) return;
  kp::win32::WriteAll(fd, utf8);
  close(fd);
}

void Output(std::u16string text) {
  Mirror(text);
  TheCapture().Add(std::move(text));
}

}  // namespace

void OutputDebugStringW(LPCWSTR lpOutputString) try {
  if (lpOutputString) Output(std::u16string(lpOutputString));
} KP_WIN32_CATCH_VOID()

void OutputDebugStringA(LPCSTR lpOutputString) try {
  if (lpOutputString) Output(kp::Utf8ToUtf16Lossy(lpOutputString));
} KP_WIN32_CATCH_VOID()

BOOL IsDebuggerPresent() { return FALSE; }

namespace kp::testing {

std::vector<std::u16string> DebugOutputCapture() { return TheCapture().Snapshot(); }
void ClearDebugOutputCapture() { TheCapture().Clear(); }

}  // namespace kp::testing
