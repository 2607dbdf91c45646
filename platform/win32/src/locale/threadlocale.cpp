#include <platform/win32/callguard.h>
#include <platform/win32/environment.h>
#include <platform/win32/lasterror.h>
#include <platform/win32/winerror.h>

namespace {

constexpr LCID kDefaultLcid = MAKELCID(MAKELANGID(LANG_ENGLISH, SUBLANG_ENGLISH_US), SORT_DEFAULT);

thread_local LCID t_threadLocale = kDefaultLcid;

}  // namespace

LCID GetThreadLocale() { return t_threadLocale; }

BOOL SetThreadLocale(LCID Locale) try {
  const LANGID lang = LANGIDFROMLCID(Locale);
  if (lang == LANG_USER_DEFAULT || lang == LANG_SYSTEM_DEFAULT) {
    if (Locale != LOCALE_USER_DEFAULT && Locale != LOCALE_SYSTEM_DEFAULT) return kp::FailWith(ERROR_INVALID_PARAMETER);
    t_threadLocale = kDefaultLcid;
    return TRUE;
  }
  if ((Locale >> 20) != 0 || PRIMARYLANGID(lang) == LANG_NEUTRAL) return kp::FailWith(ERROR_INVALID_PARAMETER);
  t_threadLocale = Locale;
  return TRUE;
} KP_WIN32_CATCH_RETURN(FALSE)

LCID GetUserDefaultLCID() { return kDefaultLcid; }
LCID GetSystemDefaultLCID() { return kDefaultLcid; }
LANGID GetUserDefaultLangID() { return LANGIDFROMLCID(kDefaultLcid); }
LANGID GetSystemDefaultLangID() { return LANGIDFROMLCID(kDefaultLcid); }
