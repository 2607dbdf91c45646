#include <kutilitylib/ksystem.h>

#include <platform/win32/message.h>
#include <platform/win32/module.h>

namespace {
constexpr DWORD kLangNeutralDefault = 0x400;

bool Lookup(DWORD flags, LPCVOID source, DWORD number, DWORD language, CStringW& text) {
  char16_t* buffer = nullptr;
  const DWORD length = FormatMessageW(flags | FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_IGNORE_INSERTS, source,
                                      number, language, reinterpret_cast<LPWSTR>(&buffer), 0);
  if (length == 0 || !buffer) {
    if (buffer) LocalFree(buffer);
    return false;
  }
  text = CStringW(std::u16string_view(buffer, length));
  LocalFree(buffer);
  return true;
}
}  // namespace

CStringW CKSystem::FormatErrorMessage(DWORD number) {
  CStringW text;
  bool found = Lookup(FORMAT_MESSAGE_FROM_SYSTEM, nullptr, number, kLangNeutralDefault, text) ||
               Lookup(FORMAT_MESSAGE_FROM_SYSTEM, nullptr, number, 0, text);
  if (!found) {
    // Only a module that is already loaded: no load is attempted for an error text.
    if (HMODULE module = GetModuleHandleW(u"winhttp.dll")) {
      found = Lookup(FORMAT_MESSAGE_FROM_HMODULE, module, number, 0, text);
    }
  }
  if (!found) {
    text.Format(u"Unable to format error message from error number %d", number);
    return text;
  }
  text.TrimRight();
  return text;
}
