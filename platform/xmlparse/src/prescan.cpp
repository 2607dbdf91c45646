#include "prescan.h"

#include <libxml/xmlerror.h>

#include <algorithm>
#include <string>
#include <utility>

namespace kp::xmlparse::detail {
namespace {

bool Refuse(std::string_view text, size_t at, std::string message, Failure& failure) {
  failure = Failure{};
  failure.code = XML_ERR_USER_STOP;
  failure.message = std::move(message);
  const std::string_view before = text.substr(0, at);
  failure.line = 1 + static_cast<int>(std::count(before.begin(), before.end(), '\n'));
  const size_t lineStart = before.rfind('\n');
  failure.column = static_cast<int>(at - (lineStart == std::string_view::npos ? 0 : lineStart + 1)) + 1;
  return false;
}

// Past a comment, CDATA section or processing instruction starting at i (they hold no
// markup); i itself when none starts there, npos when it is not closed.
size_t SkipWithoutMarkup(std::string_view text, size_t i) {
  static constexpr std::pair<std::string_view, std::string_view> kKinds[] = {
      {"<!--", "-->"}, {"<![CDATA[", "]]>"}, {"<?", "?>"}};
  for (const auto& [open, close] : kKinds) {
    if (!text.substr(i).starts_with(open)) continue;
    const size_t end = text.find(close, i + open.size());
    return end == std::string_view::npos ? end : end + close.size();
  }
  return i;
}

}  // namespace

bool Prescan(std::string_view text, Failure& failure) {
  const size_t n = text.size();
  size_t i = 0;
  while ((i = text.find('<', i)) != std::string_view::npos) {
    if (const size_t past = SkipWithoutMarkup(text, i); past != i) {
      if (past == std::string_view::npos) return true;  // unterminated: libxml2 says so
      i = past;
      continue;
    }
    if (text.substr(i).starts_with("<!")) return Refuse(text, i, "A document type declaration is not accepted.", failure);
    // A start tag (or an end tag, which has no '='): every '=' outside a quoted value begins
    // one attribute.
    int attributes = 0;
    size_t j = i + 1;
    for (; j < n && text[j] != '>' && text[j] != '<'; ++j) {
      if (text[j] == '"' || text[j] == '\'') {
        const size_t close = text.find(text[j], j + 1);
        if (close == std::string_view::npos) return true;
        j = close;
      } else if (text[j] == '=' && ++attributes > kMaxAttributes) {
        return Refuse(text, i,
                      "An element has more than " + std::to_string(kMaxAttributes) +
                          " attributes, the most one element may have.",
                      failure);
      }
    }
    i = j;
  }
  return true;
}

}  // namespace kp::xmlparse::detail
