#include <platform/win32/callguard.h>

#include <cerrno>
#include <exception>
#include <new>
#include <string>

#include <platform/win32/debugoutput.h>
#include <platform/win32/textutil.h>

namespace kp {
namespace {

// Names the function and the exception on the debugger output; nothing for bad_alloc (that
// has its own error and no memory to spare).  Returns whether it was bad_alloc.
bool Classify(const char* function) noexcept {
  try {
    throw;
  } catch (const std::bad_alloc&) {
    return true;
  } catch (const std::exception& e) {
    try {
      OutputDebugStringA((std::string("kp: exception in ") + function + ": " + e.what() + "\n").c_str());
    } catch (...) {
    }
  } catch (...) {
    try {
      OutputDebugStringA((std::string("kp: exception in ") + function + "\n").c_str());
    } catch (...) {
    }
  }
  return false;
}

}  // namespace

DWORD Win32ErrorFromCaughtException(const char* function) noexcept {
  return Classify(function) ? ERROR_NOT_ENOUGH_MEMORY : ERROR_INTERNAL_ERROR;
}

HRESULT HResultFromCaughtWin32Exception(const char* function) noexcept {
  return Classify(function) ? E_OUTOFMEMORY : HRESULT_FROM_WIN32(ERROR_INTERNAL_ERROR);
}

int ErrnoFromCaughtException(const char* function) noexcept { return Classify(function) ? ENOMEM : EIO; }

}  // namespace kp
