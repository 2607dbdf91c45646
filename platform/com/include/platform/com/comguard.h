// The guard at the entry of every COM method and COM call of the stand-ins: no C++ exception
// leaves one.  The body is a function-try-block and the macro its handler:
//   HRESULT STDMETHODCALLTYPE Read(void* pv, ULONG cb, ULONG* pcbRead) override try {
//     ...
//   } KP_COM_CATCH_RETURN()
// std::bad_alloc becomes E_OUTOFMEMORY, a _com_error its failure code, anything else
// E_UNEXPECTED with a debugger line naming the function.  Win32 calls have the same
// (platform/win32/callguard.h).
#pragma once

#include <platform/com/guid.h>
#include <platform/win32/callguard.h>

namespace kp::com {
// Inside a handler: the HRESULT the exception in flight stands for.
KP_COM_API HRESULT HResultFromCaughtException(const char* function) noexcept;
}  // namespace kp::com

#define KP_COM_CATCH_RETURN() \
  catch (...) {               \
    return ::kp::com::HResultFromCaughtException(__func__); \
  }
// For the few calls without a result (the exception is reported and dropped).
#define KP_COM_CATCH_VOID() \
  catch (...) {             \
    ::kp::com::HResultFromCaughtException(__func__); \
  }
