// Text and out-parameter conventions shared by the DOM objects.
#pragma once

#include <platform/com/oleauto.h>

#include <string>
#include <string_view>

namespace kp::msxml {

// A new BSTR of UTF-8 text into *out: E_INVALIDARG for a NULL out, E_OUTOFMEMORY.
HRESULT ReturnText(std::string_view utf8, BSTR* out);
// VT_BSTR of UTF-8 text.
HRESULT ReturnTextVariant(std::string_view utf8, VARIANT* out);
// A BSTR argument (NULL is the empty text) as UTF-8; false for text with lone surrogates.
bool ArgumentText(BSTR in, std::string& utf8);

// Sets the thread's error information (source "kp_msxml", the description) and returns hr.
HRESULT FailWithInfo(HRESULT hr, REFIID iid, std::string_view description);

}  // namespace kp::msxml
