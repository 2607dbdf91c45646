#include <pthread.h>

#include <string>

#include <platform/win32/callguard.h>
#include <platform/win32/lasterror.h>
#include <platform/win32/textutil.h>
#include <platform/win32/thread.h>
#include <platform/win32/winerror.h>

#include "thread_object.h"

namespace {

// Linux keeps 15 bytes of a thread's name; cut before a UTF-8 continuation byte, never in one.
std::string LinuxThreadName(std::u16string_view name) {
  std::string utf8 = kp::Utf16ToUtf8Lossy(name);
  if (utf8.size() > 15) {
    size_t cut = 15;
    while (cut > 0 && (static_cast<unsigned char>(utf8[cut]) & 0xC0) == 0x80) --cut;
    utf8.resize(cut);
  }
  return utf8;
}

}  // namespace

namespace kp {
void SetCurrentThreadName(std::u16string_view name) {
  pthread_setname_np(pthread_self(), LinuxThreadName(name).c_str());
}
}  // namespace kp

HRESULT SetThreadDescription(HANDLE hThread, PCWSTR lpThreadDescription) try {
  if (!lpThreadDescription) return E_POINTER;
  auto t = kp::win32::LookupThread(hThread);
  if (!t) return HRESULT_FROM_WIN32(ERROR_INVALID_HANDLE);
  const std::string name = LinuxThreadName(lpThreadDescription);
  // Under the dispatcher mutex a thread not yet ended is still alive, so its pthread_t holds.
  std::lock_guard lock(kp::win32::Dispatcher().mutex);
  if (t->ended) return S_OK;
  const int rc = pthread_setname_np(t->native, name.c_str());
  return rc == 0 ? S_OK : HRESULT_FROM_WIN32(kp::Win32ErrorFromErrno(rc));
} KP_WIN32_CATCH_HRESULT()
