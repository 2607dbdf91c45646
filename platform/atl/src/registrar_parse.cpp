#include <charconv>
#include <optional>

#include <platform/win32/registry.h>
#include <platform/win32/textutil.h>

#include "registrar_script.h"

namespace kp::atl::reg {
namespace {

constexpr int kMaxDepth = 64;

// Thrown inside the parser only; ParseScript turns it into the error text.
struct ParseError {
  uint32_t line;
  std::u16string message;
};

std::u16string Ascii(std::string_view s) { return std::u16string(s.begin(), s.end()); }

// One pass of %NAME% replacement; lines[i] is the script line of out[i].
void Substitute(std::u16string_view text, std::span<const RegistryReplacement> replacements, std::u16string& out,
                std::vector<uint32_t>& lines) {
  uint32_t line = 1;
  auto put = [&](char16_t c) {
    out.push_back(c);
    lines.push_back(line);
  };
  for (size_t i = 0; i < text.size(); ++i) {
    char16_t c = text[i];
    if (c != u'%') {
      put(c);
      if (c == u'\n') ++line;
      continue;
    }
    size_t end = text.find(u'%', i + 1);
    std::u16string_view name = end == std::u16string_view::npos ? std::u16string_view{} : text.substr(i + 1, end - i - 1);
    if (end == std::u16string_view::npos || name.find(u'\n') != std::u16string_view::npos)
      throw ParseError{line, u"'%' without its closing '%'"};
    if (name.empty()) {
      put(u'%');
    } else {
      const RegistryReplacement* found = nullptr;
      for (const auto& r : replacements)
        if (EqualsNoCase(r.first, name)) {
          found = &r;
          break;
        }
      if (!found) throw ParseError{line, u"unknown replacement %" + std::u16string(name) + u"%"};
      for (char16_t rc : found->second) put(rc);
    }
    i = end;
  }
}

enum class Tok { Word, Quoted, LBrace, RBrace, Equals, End };
struct Token {
  Tok kind = Tok::End;
  std::u16string text;
  uint32_t line = 0;
};

class Parser {
 public:
  Parser(const std::u16string& text, const std::vector<uint32_t>& lines) : text_(text), lines_(lines) {}

  void Parse(Script& script) {
    while (Peek().kind != Tok::End) {
      Token t = Next();
      Root root;
      root.hive = HiveOf(t);
      root.name = t.text;
      Expect(Tok::LBrace, u"'{' expected after the root key");
      while (!Accept(Tok::RBrace)) {
        if (Peek().kind == Tok::End) throw ParseError{LastLine(), u"'}' expected"};
        root.keys.push_back(ParseKey(1));
      }
      script.roots.push_back(std::move(root));
    }
  }

 private:
  static bool Is(const Token& t, std::u16string_view word) { return t.kind == Tok::Word && EqualsNoCase(t.text, word); }

  static HKEY HiveOf(const Token& t) {
    if (Is(t, u"HKCR") || Is(t, u"HKEY_CLASSES_ROOT")) return HKEY_CLASSES_ROOT;
    if (Is(t, u"HKLM") || Is(t, u"HKEY_LOCAL_MACHINE")) return HKEY_LOCAL_MACHINE;
    if (Is(t, u"HKCU") || Is(t, u"HKEY_CURRENT_USER")) return HKEY_CURRENT_USER;
    if (Is(t, u"HKU") || Is(t, u"HKEY_USERS")) return HKEY_USERS;
    throw ParseError{t.line, u"unknown root key '" + t.text + u"'"};
  }

  Key ParseKey(int depth) {
    if (depth > kMaxDepth) throw ParseError{Peek().line, u"keys nested too deeply"};
    Key key;
    Token t = Next();
    if (Is(t, u"NoRemove")) {
      key.flag = KeyFlag::NoRemove;
      t = Next();
    } else if (Is(t, u"ForceRemove")) {
      key.flag = KeyFlag::ForceRemove;
      t = Next();
    } else if (Is(t, u"Delete")) {
      key.flag = KeyFlag::Delete;
      t = Next();
    }
    if (t.kind != Tok::Word && t.kind != Tok::Quoted) throw ParseError{t.line, u"key name expected"};
    if (t.text.empty()) throw ParseError{t.line, u"empty key name"};
    CheckName(t);
    key.name = t.text;
    if (Accept(Tok::Equals)) key.values.push_back(ParseValue(u""));
    if (Accept(Tok::LBrace)) {
      while (!Accept(Tok::RBrace)) {
        const Token& p = Peek();
        if (p.kind == Tok::End) throw ParseError{LastLine(), u"'}' expected"};
        if (Is(p, u"val")) {
          Next();
          Token name = Next();
          if (name.kind != Tok::Word && name.kind != Tok::Quoted) throw ParseError{name.line, u"value name expected"};
          CheckName(name);
          Expect(Tok::Equals, u"'=' expected after the value name");
          key.values.push_back(ParseValue(name.text));
        } else {
          key.subkeys.push_back(ParseKey(depth + 1));
        }
      }
    }
    return key;
  }

  // The registry's calls take names as C strings: one cut short at a NUL would name another
  // key or value (a key's parent for "\0", which Delete would remove whole).
  static void CheckName(const Token& t) {
    if (t.text.find(u'\0') != std::u16string::npos) throw ParseError{t.line, u"a name holds a NUL character"};
  }

  Value ParseValue(std::u16string name) {
    Token type = Next();
    Token data = Next();
    if (data.kind != Tok::Quoted && data.kind != Tok::Word) throw ParseError{data.line, u"value expected"};
    Value v;
    v.name = std::move(name);
    if (Is(type, u"s") || Is(type, u"e")) {
      v.type = Is(type, u"s") ? REG_SZ : REG_EXPAND_SZ;
      for (char16_t c : data.text) {
        v.data.push_back(static_cast<BYTE>(c & 0xff));
        v.data.push_back(static_cast<BYTE>(c >> 8));
      }
      v.data.push_back(0);
      v.data.push_back(0);
    } else if (Is(type, u"d")) {
      DWORD n = 0;
      if (!ParseDword(data.text, n)) throw ParseError{data.line, u"bad DWORD value '" + data.text + u"'"};
      v.type = REG_DWORD;
      for (int i = 0; i < 4; ++i) v.data.push_back(static_cast<BYTE>(n >> (8 * i)));
    } else if (Is(type, u"b")) {
      v.type = REG_BINARY;
      if (!ParseHexBytes(data.text, v.data)) throw ParseError{data.line, u"bad binary value '" + data.text + u"'"};
    } else {
      throw ParseError{type.line, u"value type s, e, d or b expected"};
    }
    return v;
  }

  static bool ParseDword(const std::u16string& text, DWORD& out) {
    std::string s;
    for (char16_t c : text) {
      if (c > 0x7f) return false;
      s.push_back(static_cast<char>(c));
    }
    int base = 10;
    size_t start = 0;
    if (s.size() > 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) {
      base = 16;
      start = 2;
    }
    uint64_t n = 0;
    auto [ptr, ec] = std::from_chars(s.data() + start, s.data() + s.size(), n, base);
    if (ec != std::errc{} || ptr != s.data() + s.size() || start == s.size() || n > 0xffffffffu) return false;
    out = static_cast<DWORD>(n);
    return true;
  }

  static bool ParseHexBytes(const std::u16string& text, std::vector<BYTE>& out) {
    auto digit = [](char16_t c) -> int {
      if (c >= u'0' && c <= u'9') return c - u'0';
      if (c >= u'a' && c <= u'f') return c - u'a' + 10;
      if (c >= u'A' && c <= u'F') return c - u'A' + 10;
      return -1;
    };
    if (text.size() % 2 != 0) return false;
    for (size_t i = 0; i < text.size(); i += 2) {
      int hi = digit(text[i]), lo = digit(text[i + 1]);
      if (hi < 0 || lo < 0) return false;
      out.push_back(static_cast<BYTE>(hi * 16 + lo));
    }
    return true;
  }

  void Expect(Tok kind, const char16_t* message) {
    Token t = Next();
    if (t.kind != kind) throw ParseError{t.line, message};
  }
  bool Accept(Tok kind) {
    if (Peek().kind != kind) return false;
    Next();
    return true;
  }
  const Token& Peek() {
    if (!peeked_) peeked_ = Lex();
    return *peeked_;
  }
  Token Next() {
    Peek();
    Token t = std::move(*peeked_);
    peeked_.reset();
    return t;
  }
  uint32_t LastLine() const { return lines_.empty() ? 1 : lines_.back(); }
  uint32_t LineAt(size_t i) const { return i < lines_.size() ? lines_[i] : LastLine(); }

  static bool IsSpace(char16_t c) { return c == u' ' || c == u'\t' || c == u'\r' || c == u'\n' || c == 0xfeff; }

  Token Lex() {
    while (pos_ < text_.size() && IsSpace(text_[pos_])) ++pos_;
    Token t;
    t.line = LineAt(pos_);
    if (pos_ >= text_.size()) return t;
    char16_t c = text_[pos_];
    if (c == u'\'') {
      t.kind = Tok::Quoted;
      for (++pos_;; ++pos_) {
        if (pos_ >= text_.size()) throw ParseError{t.line, u"unterminated quoted text"};
        if (text_[pos_] == u'\'') {
          if (pos_ + 1 < text_.size() && text_[pos_ + 1] == u'\'') {
            t.text.push_back(u'\'');
            ++pos_;
            continue;
          }
          ++pos_;
          break;
        }
        t.text.push_back(text_[pos_]);
      }
      return t;
    }
    if (c == u'=') {
      ++pos_;
      t.kind = Tok::Equals;
      return t;
    }
    size_t start = pos_;
    while (pos_ < text_.size() && !IsSpace(text_[pos_]) && text_[pos_] != u'\'' && text_[pos_] != u'=') ++pos_;
    t.text.assign(text_, start, pos_ - start);
    t.kind = t.text == u"{" ? Tok::LBrace : t.text == u"}" ? Tok::RBrace : Tok::Word;
    return t;
  }

  const std::u16string& text_;
  const std::vector<uint32_t>& lines_;
  size_t pos_ = 0;
  std::optional<Token> peeked_;
};

}  // namespace

bool ParseScript(std::u16string_view text, std::span<const RegistryReplacement> replacements, Script& out,
                 std::u16string& error) {
  try {
    std::u16string expanded;
    std::vector<uint32_t> lines;
    Substitute(text, replacements, expanded, lines);
    Script script;
    Parser(expanded, lines).Parse(script);
    out = std::move(script);
    return true;
  } catch (const ParseError& e) {
    error = u"line " + Ascii(std::to_string(e.line)) + u": " + e.message;
    return false;
  }
}

}  // namespace kp::atl::reg
