#include "module_messages.h"

#include <cstring>

#include <platform/win32/lasterror.h>
#include <platform/win32/winerror.h>

#include "resource_lookup.h"

namespace kp::win32 {
namespace {

DWORD ReadDword(const BYTE* p) {
  DWORD v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

WORD ReadWord(const BYTE* p) {
  WORD v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

constexpr WORD kUnicodeEntry = 1;

// Reads the entry of `id` from a message table laid out as block count, blocks of
// (low id, high id, offset to entries) and entries of (length, flags, text).  Every offset
// is checked: the bytes may come from anywhere.
bool ReadMessage(const BYTE* data, size_t size, DWORD id, std::u16string& text) {
  if (size < 4) return false;
  const DWORD blocks = ReadDword(data);
  if (blocks > (size - 4) / 12) return false;
  for (DWORD b = 0; b < blocks; ++b) {
    const BYTE* block = data + 4 + size_t(b) * 12;
    const DWORD low = ReadDword(block), high = ReadDword(block + 4);
    if (id < low || id > high) continue;
    size_t offset = ReadDword(block + 8);
    for (DWORD skip = id - low;; --skip) {
      if (offset > size || size - offset < 4) return false;
      const WORD length = ReadWord(data + offset);
      const WORD flags = ReadWord(data + offset + 2);
      if (length < 4 || length > size - offset) return false;
      if (skip == 0) {
        const BYTE* p = data + offset + 4;
        const size_t bytes = length - 4u;
        text.clear();
        if (flags & kUnicodeEntry) {
          for (size_t i = 0; i + 1 < bytes; i += 2) {
            const char16_t c = static_cast<char16_t>(p[i] | (p[i + 1] << 8));
            if (c == 0) break;
            text.push_back(c);
          }
        } else {
          for (size_t i = 0; i < bytes && p[i]; ++i) text.push_back(p[i]);  // Latin-1
        }
        return true;
      }
      offset += length;
    }
  }
  return false;
}

}  // namespace

bool FindModuleMessage(HMODULE module, DWORD messageId, DWORD languageId, std::u16string& text) {
  DWORD error = 0;
  const WORD language = static_cast<WORD>(languageId);
  const ResourceDef* table =
      languageId > 0xFFFF ? nullptr
                          : LookupResource(module, RT_MESSAGETABLE, MAKEINTRESOURCEW(1), language, error);
  if (!table) {
    SetLastError(languageId > 0xFFFF ? ERROR_RESOURCE_LANG_NOT_FOUND : error);
    return false;
  }
  if (!ReadMessage(table->data, table->size, messageId, text)) {
    SetLastError(ERROR_MR_MID_NOT_FOUND);
    return false;
  }
  return true;
}

}  // namespace kp::win32
