// A linear look over the text before libxml2 sees it, for what must be refused before any
// parsing starts.
#pragma once

#include <platform/xmlparse/xmlparse.h>

namespace kp::xmlparse::detail {

// False, with the failure's message, line and column, for a document type declaration or an
// element with more than kMaxAttributes attributes.  Malformed markup is left to libxml2.
bool Prescan(std::string_view text, Failure& failure);

}  // namespace kp::xmlparse::detail
