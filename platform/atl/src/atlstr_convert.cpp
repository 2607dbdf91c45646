// The per-width helpers of the string classes: UTF-8 conversion and white space.
#include <platform/atl/atlstr.h>
#include <platform/win32/textutil.h>
#include <platform/win32/wcrt.h>

namespace ATL::strdetail {

std::u16string Widen(std::string_view s) { return kp::Utf8ToUtf16Lossy(s); }

std::string Narrow(std::u16string_view s) { return kp::Utf16ToUtf8Lossy(s); }

bool IsSpace(char16_t c) { return kiswspace(c); }

// The C locale's isspace set; bytes of UTF-8 sequences are never space.
bool IsSpace(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

}  // namespace ATL::strdetail
