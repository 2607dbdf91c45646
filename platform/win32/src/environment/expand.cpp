#include <string>

#include <platform/win32/callguard.h>
#include <platform/win32/environment.h>
#include <platform/win32/lasterror.h>
#include <platform/win32/textutil.h>
#include <platform/win32/winerror.h>

#include "environment/lookup.h"

namespace {

std::u16string Expand(std::u16string_view src) {
  std::u16string out;
  std::u16string value;
  size_t i = 0;
  while (i < src.size()) {
    const size_t open = src.find(u'%', i);
    if (open == src.npos) break;
    out.append(src.substr(i, open - i));
    const size_t close = src.find(u'%', open + 1);
    if (close == src.npos) {  // a lone '%' and what follows stay as written
      i = open;
      break;
    }
    if (kp::win32::LookUpVariable(src.substr(open + 1, close - open - 1), value))
      out += value;
    else
      out.append(src.substr(open, close - open + 1));
    i = close + 1;
  }
  out.append(src.substr(i < src.size() ? i : src.size()));
  return out;
}

}  // namespace

DWORD ExpandEnvironmentStringsW(LPCWSTR lpSrc, LPWSTR lpDst, DWORD nSize) try {
  if (!lpSrc) return kp::FailWith(ERROR_INVALID_PARAMETER);
  const std::u16string out = Expand(std::u16string_view(lpSrc, kp::Utf16Length(lpSrc)));
  if (out.size() >= 0xFFFFFFFFu) return kp::FailWith(ERROR_BUFFER_OVERFLOW);
  const auto needed = static_cast<DWORD>(out.size() + 1);
  if (!lpDst || nSize == 0) return needed;
  size_t n = needed <= nSize ? out.size() : nSize - 1;
  if (n < out.size() && n > 0 && out[n - 1] >= 0xD800 && out[n - 1] <= 0xDBFF) --n;  // keep pairs whole
  out.copy(lpDst, n);
  lpDst[n] = 0;
  return needed;
} KP_WIN32_CATCH_RETURN(0)
