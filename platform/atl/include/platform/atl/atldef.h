// Basic definitions of the ATL stand-in: visibility, assertions, tracing and CAtlException.
//
// Every library or program has its own module object, lock count and class objects, as each
// DLL has on the platform.  The classes and functions that reach that state are KP_ATL_LOCAL
// (hidden), so that same-named inline copies in other modules never stand in for them; the
// classes users derive from hold no per-module state.  Functions of libkp_atl are KP_ATL_API.
#pragma once

#include <cassert>

#include <platform/win32/basetypes.h>
#include <platform/win32/lasterror.h>
#include <platform/win32/winerror.h>

#define KP_ATL_API __attribute__((visibility("default")))
#define KP_ATL_LOCAL __attribute__((visibility("hidden")))

#define ATL_NO_VTABLE
#define ATLAPI HRESULT
#define ATLAPI_(x) x
#define ATLINLINE inline
#ifndef _ATL_FREE_THREADED
#define _ATL_FREE_THREADED
#endif

#ifdef NDEBUG
#define ATLASSERT(expr) ((void)0)
#else
#define ATLASSERT(expr) assert(expr)
#endif
#define ATLENSURE_RETURN_HR(expr, hr) \
  do {                                \
    if (!(expr)) return (hr);         \
  } while (0)

namespace kp::atl {
// Writes the formatted line to the debugger output (OutputDebugStringW).  The format takes
// the platform's conventions (%s wide, %hs narrow); a bad format traces the format itself.
KP_ATL_API void TraceText(const char16_t* text);
}  // namespace kp::atl

#if __has_include(<platform/win32/format.h>)
#include <platform/win32/format.h>
namespace kp::atl {
template <class... Args>
void Trace(const char16_t* fmt, const Args&... args) {
  std::u16string text;
  try {
    text = ::kp::Format(fmt, args...);
  } catch (...) {
    text = fmt;
  }
  TraceText(text.c_str());
}
}  // namespace kp::atl
#define ATLTRACE(...) ::kp::atl::Trace(__VA_ARGS__)
#define ATLTRACE2(category, level, ...) ::kp::atl::Trace(__VA_ARGS__)
#endif

// The exception ATL's throwing helpers raise: it carries an HRESULT and nothing else.
class KP_ATL_API CAtlException {
 public:
  CAtlException() noexcept : m_hr(E_FAIL) {}
  explicit CAtlException(HRESULT hr) noexcept : m_hr(hr) {}
  operator HRESULT() const noexcept { return m_hr; }

  HRESULT m_hr;
};

[[noreturn]] KP_ATL_API void AtlThrowImpl(HRESULT hr);
// The HRESULT of GetLastError(); E_FAIL when the last error is 0.
[[noreturn]] KP_ATL_API void AtlThrowLastWin32();
KP_ATL_API HRESULT AtlHresultFromLastError();
#define AtlThrow(hr) ::AtlThrowImpl(hr)
