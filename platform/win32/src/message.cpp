#include <cstdio>
#include <cstring>
#include <string>

#include <platform/win32/callguard.h>
#include <platform/win32/lasterror.h>
#include <platform/win32/message.h>
#include <platform/win32/textutil.h>
#include <platform/win32/winerror.h>

#include "message_table.h"
#include "module_messages.h"

namespace {

bool EnglishLanguage(DWORD lang) {
  return lang == 0 || lang == MAKELANGID(LANG_NEUTRAL, SUBLANG_DEFAULT) ||
         lang == MAKELANGID(LANG_NEUTRAL, SUBLANG_SYS_DEFAULT) || lang == MAKELANGID(LANG_ENGLISH, SUBLANG_ENGLISH_US);
}

// One insert %n[!format!]: a wide string, or an integer in a printf form limited to
// [0][width][l|ll](d|i|u|x|X).  False for a form we do not know.
bool Insert(std::u16string& out, const std::u16string& form, DWORD_PTR arg) {
  if (form.empty() || form == u"s" || form == u"ls" || form == u"ws") {
    const auto* s = reinterpret_cast<const char16_t*>(arg);
    out += s ? s : u"(null)";
    return true;
  }
  std::string narrow = "%";
  size_t i = 0;
  while (i < form.size() && form[i] >= u'0' && form[i] <= u'9') narrow.push_back(static_cast<char>(form[i++]));
  while (i < form.size() && form[i] == u'l') ++i;
  if (i + 1 != form.size() || std::u16string_view(u"diuxX").find(form[i]) == std::u16string_view::npos) return false;
  const char conv = static_cast<char>(form[i]);
  char buf[64];
  if (conv == 'd' || conv == 'i') {
    narrow += "lld";
    std::snprintf(buf, sizeof buf, narrow.c_str(), static_cast<long long>(static_cast<LONG_PTR>(arg)));
  } else {
    narrow += "ll";
    narrow.push_back(conv);
    std::snprintf(buf, sizeof buf, narrow.c_str(), static_cast<unsigned long long>(arg));
  }
  for (const char* p = buf; *p; ++p) out.push_back(static_cast<char16_t>(*p));
  return true;
}

// Applies the escapes and inserts; false (ERROR_INVALID_PARAMETER) for an insert that has no
// argument or a form we do not know.
bool Expand(const std::u16string& text, const DWORD_PTR* args, std::u16string& out) {
  for (size_t i = 0; i < text.size(); ++i) {
    const char16_t c = text[i];
    if (c != u'%' || i + 1 == text.size()) {
      out.push_back(c);
      continue;
    }
    const char16_t e = text[++i];
    if (e == u'0') return true;  // end of message, no line break
    if (e == u'n') out += u"\r\n";
    else if (e == u'r') out.push_back(u'\r');
    else if (e == u't') out.push_back(u'\t');
    else if (e >= u'1' && e <= u'9') {
      size_t n = e - u'0';
      if (i + 1 < text.size() && text[i + 1] >= u'0' && text[i + 1] <= u'9') n = n * 10 + (text[++i] - u'0');
      std::u16string form;
      if (i + 1 < text.size() && text[i + 1] == u'!') {
        const size_t close = text.find(u'!', i + 2);
        if (close == std::u16string::npos) return false;
        form = text.substr(i + 2, close - i - 2);
        i = close;
      }
      if (!args || !Insert(out, form, args[n - 1])) return false;
    } else {
      out.push_back(e);  // %% %. %! and "% "
    }
  }
  return true;
}

bool HasInserts(const std::u16string& text) {
  for (size_t i = 0; i + 1 < text.size(); ++i) {
    if (text[i] != u'%') continue;
    if (text[i + 1] >= u'1' && text[i + 1] <= u'9') return true;
    ++i;
  }
  return false;
}

// FORMAT_MESSAGE_MAX_WIDTH_MASK: the text's own line breaks become spaces; a width below
// 0xFF then breaks lines at the last space that keeps them within it.
std::u16string Rewrap(const std::u16string& text, DWORD width) {
  std::u16string flat;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == u'\r' && i + 1 < text.size() && text[i + 1] == u'\n') {
      flat.push_back(u' ');
      ++i;
    } else {
      flat.push_back(text[i]);
    }
  }
  if (width >= 0xFF) return flat;
  std::u16string out;
  size_t lineStart = 0;
  while (flat.size() - lineStart > width) {
    size_t cut = flat.rfind(u' ', lineStart + width);
    const bool atSpace = cut != std::u16string::npos && cut > lineStart;
    if (!atSpace) cut = lineStart + width;
    out.append(flat, lineStart, cut - lineStart);
    out += u"\r\n";
    lineStart = atSpace ? cut + 1 : cut;
  }
  out.append(flat, lineStart);
  return out;
}

DWORD Fail(DWORD err) {
  SetLastError(err);
  return 0;
}

}  // namespace

DWORD FormatMessageW(DWORD dwFlags, LPCVOID lpSource, DWORD dwMessageId, DWORD dwLanguageId, LPWSTR lpBuffer,
                     DWORD nSize, const DWORD_PTR* Arguments) try {
  if (!lpBuffer) return Fail(ERROR_INVALID_PARAMETER);
  std::u16string text;
  if (dwFlags & FORMAT_MESSAGE_FROM_STRING) {
    if (!lpSource) return Fail(ERROR_INVALID_PARAMETER);
    text = static_cast<const char16_t*>(lpSource);
  } else {
    if (!(dwFlags & (FORMAT_MESSAGE_FROM_HMODULE | FORMAT_MESSAGE_FROM_SYSTEM))) return Fail(ERROR_INVALID_PARAMETER);
    bool found = false;
    if (dwFlags & FORMAT_MESSAGE_FROM_HMODULE) {
      SetLastError(ERROR_MR_MID_NOT_FOUND);
      HMODULE module = static_cast<HMODULE>(const_cast<void*>(lpSource));
      found = kp::win32::FindModuleMessage(module, dwMessageId, dwLanguageId, text);
    }
    if (!found && (dwFlags & FORMAT_MESSAGE_FROM_SYSTEM)) {
      if (!EnglishLanguage(dwLanguageId)) return Fail(ERROR_RESOURCE_LANG_NOT_FOUND);
      const char16_t* system = kp::win32::FindSystemMessage(dwMessageId);
      if (!system) return Fail(ERROR_MR_MID_NOT_FOUND);
      text = system;
      found = true;
    }
    if (!found) return 0;  // the module finder said why
  }

  std::u16string result;
  if (dwFlags & FORMAT_MESSAGE_IGNORE_INSERTS) {
    result = std::move(text);
  } else {
    const DWORD_PTR* args = (dwFlags & FORMAT_MESSAGE_ARGUMENT_ARRAY) ? Arguments : nullptr;
    if (HasInserts(text) && !args) return Fail(ERROR_INVALID_PARAMETER);
    if (!Expand(text, args, result)) return Fail(ERROR_INVALID_PARAMETER);
  }
  if (const DWORD width = dwFlags & FORMAT_MESSAGE_MAX_WIDTH_MASK) result = Rewrap(result, width);

  const size_t need = result.size() + 1;
  char16_t* out = lpBuffer;
  if (dwFlags & FORMAT_MESSAGE_ALLOCATE_BUFFER) {
    const size_t chars = need > nSize ? need : nSize;
    out = static_cast<char16_t*>(LocalAlloc(LMEM_FIXED, chars * sizeof(char16_t)));
    if (!out) return Fail(ERROR_NOT_ENOUGH_MEMORY);
    *reinterpret_cast<char16_t**>(lpBuffer) = out;
  } else if (need > nSize) {
    return Fail(ERROR_INSUFFICIENT_BUFFER);
  }
  std::memcpy(out, result.c_str(), need * sizeof(char16_t));
  return static_cast<DWORD>(result.size());
} KP_WIN32_CATCH_RETURN(0)
