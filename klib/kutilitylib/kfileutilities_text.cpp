// CKFileUtilities: text from file bytes and file bytes from text.
#include <kutilitylib/kfileutilities.h>

#include <kutilitylib/kexception.h>

#include <platform/win32/codepage.h>
#include <platform/win32/lasterror.h>

#include <algorithm>
#include <cstring>
#include <climits>

namespace {

using Encoding = CKFileUtilities::TextEncoding;

// The characters of m bytes taken two at a time, a last odd byte ignored.
CStringW Utf16FromBytes(const BYTE* p, size_t m, bool bigEndian) {
  std::u16string text(m / 2, u'\0');
  for (size_t i = 0; i < text.size(); ++i) {
    const BYTE first = p[2 * i];
    const BYTE second = p[2 * i + 1];
    text[i] = bigEndian ? char16_t((first << 8) | second) : char16_t((second << 8) | first);
  }
  return CStringW(std::move(text));
}

// Strict UTF-8: any invalid sequence gives the empty text.
CStringW Utf8FromBytes(const BYTE* p, size_t m) {
  if (m == 0 || m > INT_MAX) return CStringW();
  const auto* bytes = reinterpret_cast<LPCSTR>(p);
  const int n = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, bytes, static_cast<int>(m), nullptr, 0);
  if (n <= 0) return CStringW();
  std::u16string text(static_cast<size_t>(n), u'\0');
  MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, bytes, static_cast<int>(m), text.data(), n);
  return CStringW(std::move(text));
}

// The ANSI code page; the text ends at the first NUL byte.
CStringW AnsiFromBytes(const BYTE* p, size_t m) {
  size_t length = 0;
  while (length < m && p[length] != 0) ++length;
  if (length == 0 || length > INT_MAX) return CStringW();
  const auto* bytes = reinterpret_cast<LPCSTR>(p);
  const int n = MultiByteToWideChar(CP_ACP, 0, bytes, static_cast<int>(length), nullptr, 0);
  if (n <= 0) return CStringW();
  std::u16string text(static_cast<size_t>(n), u'\0');
  MultiByteToWideChar(CP_ACP, 0, bytes, static_cast<int>(length), text.data(), n);
  return CStringW(std::move(text));
}

void AppendMultiByte(const CStringW& text, UINT codePage, std::vector<BYTE>& out) {
  KFUNCTION(u"CKFileUtilities::StringToFileContent");
  if (text.IsEmpty()) return;
  const int n = WideCharToMultiByte(codePage, 0, text, text.GetLength(), nullptr, 0, nullptr, nullptr);
  if (n <= 0) KTHROW_LASTERROR();
  const size_t at = out.size();
  out.resize(at + static_cast<size_t>(n));
  if (WideCharToMultiByte(codePage, 0, text, text.GetLength(), reinterpret_cast<LPSTR>(out.data() + at), n, nullptr,
                          nullptr) != n) {
    out.resize(at);
    KTHROW_LASTERROR();
  }
}

}  // namespace

CStringW CKFileUtilities::FileContentToString(const void* data, size_t size) {
  KCATCH_BEGIN(u"CKFileUtilities::FileContentToString")
    const auto* p = static_cast<const BYTE*>(data);
    if (!p) size = 0;
    Encoding encoding = TEXT_ENCODING_ANSI;
    size_t skip = 0;
    if (size >= 2 && p[0] == 0xFF && p[1] == 0xFE) {
      encoding = TEXT_ENCODING_UTF16LE;
      skip = 2;
    } else if (size >= 2 && p[0] == 0xFE && p[1] == 0xFF) {
      encoding = TEXT_ENCODING_UTF16BE;
      skip = 2;
    } else if (size >= 3 && p[0] == 0xEF && p[1] == 0xBB && p[2] == 0xBF) {
      encoding = TEXT_ENCODING_UTF8;
      skip = 3;
    } else if (size > 0) {
      const int tested = static_cast<int>(std::min<size_t>(size, INT_MAX));
      int tests = IS_TEXT_UNICODE_UNICODE_MASK;
      if (IsTextUnicode(p, tested, &tests)) {
        encoding = TEXT_ENCODING_UTF16LE;
      } else {
        tests = IS_TEXT_UNICODE_REVERSE_MASK;
        if (IsTextUnicode(p, tested, &tests)) encoding = TEXT_ENCODING_UTF16BE;
      }
    }
    const BYTE* rest = p + skip;
    const size_t m = size - skip;
    switch (encoding) {
      case TEXT_ENCODING_UTF16LE:
        return Utf16FromBytes(rest, m, false);
      case TEXT_ENCODING_UTF16BE:
        // Read swapped, never swapped in place: the caller's bytes stay as they are.
        return Utf16FromBytes(rest, m, true);
      case TEXT_ENCODING_UTF8:
        return Utf8FromBytes(rest, m);
      default:
        return AnsiFromBytes(rest, m);
    }
  KCATCH_END_RETHROW
}

void CKFileUtilities::StringToFileContent(const CStringW& text, TextEncoding encoding, bool withByteOrderMark,
                                          std::vector<BYTE>& buffer) {
  KCATCH_BEGIN(u"CKFileUtilities::StringToFileContent")
    if (withByteOrderMark) {
      switch (encoding) {
        case TEXT_ENCODING_UTF16LE:
          buffer.insert(buffer.end(), {0xFF, 0xFE});
          break;
        case TEXT_ENCODING_UTF16BE:
          buffer.insert(buffer.end(), {0xFE, 0xFF});
          break;
        case TEXT_ENCODING_UTF8:
          buffer.insert(buffer.end(), {0xEF, 0xBB, 0xBF});
          break;
        default:
          break;
      }
    }
    switch (encoding) {
      case TEXT_ENCODING_UTF16LE:
      case TEXT_ENCODING_UTF16BE: {
        const bool big = encoding == TEXT_ENCODING_UTF16BE;
        buffer.reserve(buffer.size() + 2 * static_cast<size_t>(text.GetLength()));
        for (const char16_t c : text.View()) {
          const BYTE low = static_cast<BYTE>(c & 0xFF);
          const BYTE high = static_cast<BYTE>(c >> 8);
          buffer.push_back(big ? high : low);
          buffer.push_back(big ? low : high);
        }
        break;
      }
      case TEXT_ENCODING_UTF8:
        AppendMultiByte(text, CP_UTF8, buffer);
        break;
      case TEXT_ENCODING_ANSI:
        AppendMultiByte(text, CP_ACP, buffer);
        break;
      default:
        KTHROW_ERROR(KERR_INVALID_PARAMETER);
    }
  KCATCH_END_RETHROW
}

CStringW CKFileUtilities::FileContentToString(CKBuf& buffer) {
  KCATCH_BEGIN(u"CKFileUtilities::FileContentToString")
    CKLockHolder hold(buffer);
    const LONGLONG size = buffer.GetSize();
    return size > 0 ? FileContentToString(buffer.GetBuf(), static_cast<size_t>(size)) : CStringW();
  KCATCH_END_RETHROW
}

void CKFileUtilities::StringToFileContent(const CStringW& text, TextEncoding encoding, bool withByteOrderMark,
                                          CKBuf& buffer) {
  KCATCH_BEGIN(u"CKFileUtilities::StringToFileContent")
    std::vector<BYTE> bytes;
    StringToFileContent(text, encoding, withByteOrderMark, bytes);
    if (bytes.empty()) return;
    const LONGLONG old = buffer.GetSize();
    if (old == 0) {
      buffer.Alloc(static_cast<LONGLONG>(bytes.size()));
    } else {
      buffer.Realloc(old + static_cast<LONGLONG>(bytes.size()));
    }
    CKLockHolder hold(buffer);
    std::memcpy(buffer.GetBuf() + old, bytes.data(), bytes.size());
  KCATCH_END_RETHROW
}
