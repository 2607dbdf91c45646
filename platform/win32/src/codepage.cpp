#include <cstring>
#include <string>

#include <platform/win32/callguard.h>
#include <platform/win32/codepage.h>
#include <platform/win32/lasterror.h>
#include <platform/win32/textutil.h>
#include <platform/win32/winerror.h>

namespace {

enum class Page { Utf8, Cp1252, Latin1, Ascii, Unknown };

Page PageOf(UINT cp) {
  switch (cp) {
    case CP_ACP: case CP_OEMCP: case CP_THREAD_ACP: case 1252: return Page::Cp1252;
    case CP_UTF8: return Page::Utf8;
    case 28591: return Page::Latin1;
    case 20127: return Page::Ascii;
    default: return Page::Unknown;
  }
}

// 0x80..0x9F of Windows-1252.  The five bytes the page leaves undefined map to the C1
// controls of the same value, as the platform's table does.
constexpr char16_t k1252High[32] = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};

// One byte of a single-byte page; false for a byte the page does not define.
bool DecodeByte(Page page, unsigned char b, char16_t& out) {
  if (page == Page::Ascii && b >= 0x80) return false;
  out = (page == Page::Cp1252 && b >= 0x80 && b <= 0x9F) ? k1252High[b - 0x80] : b;
  return true;
}

bool EncodeUnit(Page page, char16_t c, unsigned char& out) {
  const char16_t limit = page == Page::Ascii ? 0x80 : 0x100;
  if (page == Page::Cp1252) {
    for (int i = 0; i < 32; ++i) {
      if (k1252High[i] == c) {
        out = static_cast<unsigned char>(0x80 + i);
        return true;
      }
    }
    if (c >= 0x80 && c <= 0x9F) return false;
  }
  if (c >= limit) return false;
  out = static_cast<unsigned char>(c);
  return true;
}

// Copies a finished conversion out by the size-query rules.
template <class Char, class Text>
int Deliver(const Text& text, Char* out, int outSize) {
  if (text.size() > static_cast<size_t>(INT32_MAX)) return kp::FailWith(ERROR_INVALID_PARAMETER);
  const int n = static_cast<int>(text.size());
  if (outSize == 0) return n;
  if (n > outSize) return kp::FailWith(ERROR_INSUFFICIENT_BUFFER);
  if (n) std::memcpy(out, text.data(), n * sizeof(Char));
  return n;
}

// The checks both directions share: input present and sized (-1 or more than 0), output
// sized 0 (a query) or present, the two buffers distinct, and a page we have.
bool BadCall(UINT cp, const void* in, int inSize, const void* out, int outSize) {
  return !in || inSize == 0 || inSize < -1 || outSize < 0 || (outSize > 0 && !out) || in == out ||
         PageOf(cp) == Page::Unknown;
}

}  // namespace

int MultiByteToWideChar(UINT CodePage, DWORD dwFlags, LPCSTR lpMultiByteStr, int cbMultiByte,
                        LPWSTR lpWideCharStr, int cchWideChar) try {
  if (BadCall(CodePage, lpMultiByteStr, cbMultiByte, lpWideCharStr, cchWideChar))
    return kp::FailWith(ERROR_INVALID_PARAMETER);
  const Page page = PageOf(CodePage);
  const bool strict = dwFlags & MB_ERR_INVALID_CHARS;
  if (page == Page::Utf8 ? (dwFlags & ~MB_ERR_INVALID_CHARS) != 0
                         : (dwFlags & ~(MB_PRECOMPOSED | MB_COMPOSITE | MB_USEGLYPHCHARS | MB_ERR_INVALID_CHARS)) != 0 ||
                               (dwFlags & (MB_PRECOMPOSED | MB_COMPOSITE)) == (MB_PRECOMPOSED | MB_COMPOSITE))
    return kp::FailWith(ERROR_INVALID_FLAGS);

  const std::string_view in(lpMultiByteStr, cbMultiByte == -1 ? std::strlen(lpMultiByteStr) + 1 : size_t(cbMultiByte));
  std::u16string text;
  if (page == Page::Utf8) {
    if (!strict) text = kp::Utf8ToUtf16Lossy(in);
    else if (!kp::Utf8ToUtf16(in, text)) return kp::FailWith(ERROR_NO_UNICODE_TRANSLATION);
  } else {
    text.reserve(in.size());
    for (const char ch : in) {
      char16_t c;
      if (!DecodeByte(page, static_cast<unsigned char>(ch), c)) {
        if (strict) return kp::FailWith(ERROR_NO_UNICODE_TRANSLATION);
        c = 0xFFFD;
      }
      text.push_back(c);
    }
  }
  return Deliver(text, lpWideCharStr, cchWideChar);
} KP_WIN32_CATCH_RETURN(0)

int WideCharToMultiByte(UINT CodePage, DWORD dwFlags, LPCWSTR lpWideCharStr, int cchWideChar,
                        LPSTR lpMultiByteStr, int cbMultiByte, LPCSTR lpDefaultChar, LPBOOL lpUsedDefaultChar) try {
  if (BadCall(CodePage, lpWideCharStr, cchWideChar, lpMultiByteStr, cbMultiByte))
    return kp::FailWith(ERROR_INVALID_PARAMETER);
  const Page page = PageOf(CodePage);
  if (page == Page::Utf8 && (lpDefaultChar || lpUsedDefaultChar)) return kp::FailWith(ERROR_INVALID_PARAMETER);
  constexpr DWORD kSingleByteFlags = WC_COMPOSITECHECK | WC_DISCARDNS | WC_SEPCHARS | WC_DEFAULTCHAR | WC_NO_BEST_FIT_CHARS;
  if ((dwFlags & ~(page == Page::Utf8 ? WC_ERR_INVALID_CHARS : kSingleByteFlags)) != 0)
    return kp::FailWith(ERROR_INVALID_FLAGS);

  const std::u16string_view in(lpWideCharStr, cchWideChar == -1 ? kp::Utf16Length(lpWideCharStr) + 1 : size_t(cchWideChar));
  std::string text;
  if (page == Page::Utf8) {
    if (!(dwFlags & WC_ERR_INVALID_CHARS)) text = kp::Utf16ToUtf8Lossy(in);
    else if (!kp::Utf16ToUtf8(in, text)) return kp::FailWith(ERROR_NO_UNICODE_TRANSLATION);
  } else {
    const char fallback = lpDefaultChar ? *lpDefaultChar : '?';
    bool usedDefault = false;
    text.reserve(in.size());
    for (size_t i = 0; i < in.size(); ++i) {
      unsigned char b;
      if (EncodeUnit(page, in[i], b)) {
        text.push_back(static_cast<char>(b));
        continue;
      }
      // A surrogate pair is one character and gets one default character.
      if (in[i] >= 0xD800 && in[i] < 0xDC00 && i + 1 < in.size() && in[i + 1] >= 0xDC00 && in[i + 1] <= 0xDFFF) ++i;
      text.push_back(fallback);
      usedDefault = true;
    }
    if (lpUsedDefaultChar) *lpUsedDefaultChar = usedDefault ? TRUE : FALSE;
  }
  return Deliver(text, lpMultiByteStr, cbMultiByte);
} KP_WIN32_CATCH_RETURN(0)

UINT GetACP() { return 1252; }
UINT GetOEMCP() { return 1252; }
BOOL IsValidCodePage(UINT CodePage) {
  return CodePage != CP_ACP && CodePage != CP_OEMCP && CodePage != CP_THREAD_ACP && PageOf(CodePage) != Page::Unknown;
}
