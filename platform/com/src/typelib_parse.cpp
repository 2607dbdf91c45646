// Line-oriented parser of the type-library description text.
#include <charconv>
#include <cstdlib>

#include <platform/win32/textutil.h>

#include "rt_deps.h"
#include "typelib_model.h"

namespace kp::com::detail {
namespace {

enum class Tok { Word, Text, Guid, Punct };

struct Token {
  Tok kind;
  std::u16string text;
};

struct ParseError {
  std::u16string message;
};

[[noreturn]] void Fail(std::u16string message) { throw ParseError{std::move(message)}; }

std::u16string Widen(std::string_view s) {
  std::u16string out;
  if (!Utf8ToUtf16(s, out)) Fail(u"text is not valid UTF-8");
  return out;
}

bool IsWordChar(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '.' ||
         c == '-';
}

std::vector<Token> Tokenize(std::string_view line) {
  std::vector<Token> out;
  size_t i = 0;
  while (i < line.size()) {
    const char c = line[i];
    if (c == ' ' || c == '\t' || c == '\r') {
      ++i;
    } else if (c == '#') {
      break;
    } else if (c == '"') {
      std::string text;
      ++i;
      for (;; ++i) {
        if (i >= line.size()) Fail(u"unterminated text");
        if (line[i] == '"') break;
        if (line[i] == '\\') {
          if (++i >= line.size()) Fail(u"unterminated text");
          if (line[i] != '"' && line[i] != '\\') Fail(u"unknown escape in text (only \\\" and \\\\)");
        }
        text += line[i];
      }
      ++i;
      out.push_back({Tok::Text, Widen(text)});
    } else if (c == '{') {
      const size_t close = line.find('}', i);
      if (close == std::string_view::npos) Fail(u"'{' without '}'");
      out.push_back({Tok::Guid, Widen(line.substr(i, close - i + 1))});
      i = close + 1;
    } else if (IsWordChar(c)) {
      const size_t start = i;
      while (i < line.size() && IsWordChar(line[i])) ++i;
      out.push_back({Tok::Word, Widen(line.substr(start, i - start))});
    } else if (c == '(' || c == ')' || c == '[' || c == ']' || c == ',' || c == '=' || c == '*') {
      out.push_back({Tok::Punct, std::u16string(1, char16_t(c))});
      ++i;
    } else {
      Fail(u"unexpected character '" + Widen(std::string(1, c)) + u"'");
    }
  }
  return out;
}

std::string Narrow(std::u16string_view s) { return Utf16ToUtf8Lossy(s); }

// The tokens of one line, read front to back.
class Cursor {
 public:
  explicit Cursor(std::vector<Token> tokens) : tokens_(std::move(tokens)) {}
  bool AtEnd() const { return pos_ >= tokens_.size(); }
  const Token* Peek() const { return AtEnd() ? nullptr : &tokens_[pos_]; }
  bool PeekIs(Tok kind, std::u16string_view text = {}) const {
    const Token* t = Peek();
    return t != nullptr && t->kind == kind && (text.empty() || EqualsNoCase(t->text, text));
  }
  bool Accept(Tok kind, std::u16string_view text) {
    if (!PeekIs(kind, text)) return false;
    ++pos_;
    return true;
  }
  std::u16string Take(Tok kind, std::u16string_view what) {
    if (!PeekIs(kind)) Fail(std::u16string(what) + u" expected");
    return tokens_[pos_++].text;
  }
  void Expect(std::u16string_view punct) {
    if (!Accept(Tok::Punct, punct)) Fail(u"'" + std::u16string(punct) + u"' expected");
  }

 private:
  std::vector<Token> tokens_;
  size_t pos_ = 0;
};

GUID ParseGuid(const std::u16string& text) {
  GUID g{};
  if (FAILED(CLSIDFromString(text.c_str(), &g))) Fail(u"bad GUID " + text);
  return g;
}

LONG ParseNumber(const std::u16string& text, std::u16string_view what) {
  const std::string s = Narrow(text);
  const char* b = s.c_str();
  bool negative = false;
  if (*b == '-') {
    negative = true;
    ++b;
  }
  int base = 10;
  if (b[0] == '0' && (b[1] == 'x' || b[1] == 'X')) {
    base = 16;
    b += 2;
  }
  int64_t v = 0;
  const char* end = s.c_str() + s.size();
  auto [p, ec] = std::from_chars(b, end, v, base);
  if (ec != std::errc() || p != end || b == end) Fail(std::u16string(what) + u": bad number " + text);
  if (negative) v = -v;
  if (v < INT32_MIN || v > UINT32_MAX) Fail(std::u16string(what) + u": number out of range " + text);
  return static_cast<LONG>(static_cast<uint32_t>(v));
}

void ParseVersion(const std::u16string& text, WORD& major, WORD& minor) {
  const size_t dot = text.find(u'.');
  if (dot == std::u16string::npos) Fail(u"version MAJOR.MINOR expected, got " + text);
  const LONG a = ParseNumber(text.substr(0, dot), u"version");
  const LONG b = ParseNumber(text.substr(dot + 1), u"version");
  if (a < 0 || a > 0xFFFF || b < 0 || b > 0xFFFF) Fail(u"version out of range " + text);
  major = static_cast<WORD>(a);
  minor = static_cast<WORD>(b);
}

struct BaseType {
  std::u16string_view name;
  VARTYPE vt;
  bool pointerIncluded;  // IUnknown* is one VT_UNKNOWN, not a pointer to one
};
constexpr BaseType kBaseTypes[] = {
    {u"VARIANT", VT_VARIANT, false},   {u"BSTR", VT_BSTR, false},       {u"LONG", VT_I4, false},
    {u"ULONG", VT_UI4, false},         {u"INT", VT_INT, false},         {u"UINT", VT_UINT, false},
    {u"SHORT", VT_I2, false},          {u"USHORT", VT_UI2, false},      {u"BYTE", VT_UI1, false},
    {u"CHAR", VT_I1, false},           {u"LONGLONG", VT_I8, false},     {u"ULONGLONG", VT_UI8, false},
    {u"VARIANT_BOOL", VT_BOOL, false}, {u"DOUBLE", VT_R8, false},       {u"FLOAT", VT_R4, false},
    {u"DATE", VT_DATE, false},         {u"CURRENCY", VT_CY, false},     {u"HRESULT", VT_HRESULT, false},
    {u"SCODE", VT_ERROR, false},       {u"void", VT_VOID, false},       {u"IUnknown", VT_UNKNOWN, true},
    {u"IDispatch", VT_DISPATCH, true}, {u"SAFEARRAY", VT_SAFEARRAY, false},
};

// TYPE ['*'...]: the type chain of a parameter or result.
void ParseType(Cursor& c, TlParam& p) {
  const std::u16string name = c.Take(Tok::Word, u"type");
  int stars = 0;
  while (c.Accept(Tok::Punct, u"*")) ++stars;
  VARTYPE inner = VT_USERDEFINED;
  for (const BaseType& b : kBaseTypes) {
    if (EqualsNoCase(b.name, name)) {
      inner = b.vt;
      if (b.pointerIncluded) {
        if (stars == 0) Fail(name + u" is used through a pointer (" + name + u"*)");
        --stars;
      }
    }
  }
  if (inner == VT_USERDEFINED) p.typeName = name;
  p.type.assign(static_cast<size_t>(stars), VT_PTR);
  p.type.push_back(inner);
}

// ['[' flag, ... ']'] TYPE NAME
TlParam ParseParam(Cursor& c) {
  TlParam p;
  if (c.Accept(Tok::Punct, u"[")) {
    do {
      const std::u16string f = c.Take(Tok::Word, u"parameter attribute");
      if (EqualsNoCase(f, u"in")) p.flags |= PARAMFLAG_FIN;
      else if (EqualsNoCase(f, u"out")) p.flags |= PARAMFLAG_FOUT;
      else if (EqualsNoCase(f, u"retval")) p.flags |= PARAMFLAG_FRETVAL;
      else if (EqualsNoCase(f, u"optional")) p.flags |= PARAMFLAG_FOPT;
      else if (EqualsNoCase(f, u"lcid")) p.flags |= PARAMFLAG_FLCID;
      else Fail(u"unknown parameter attribute " + f);
    } while (c.Accept(Tok::Punct, u","));
    c.Expect(u"]");
  }
  ParseType(c, p);
  p.name = c.Take(Tok::Word, u"parameter name");
  if ((p.flags & (PARAMFLAG_FOUT | PARAMFLAG_FRETVAL)) != 0 && p.type.front() != VT_PTR)
    Fail(u"out parameter " + p.name + u" must be a pointer");
  if ((p.flags & (PARAMFLAG_FIN | PARAMFLAG_FOUT)) == 0) p.flags |= PARAMFLAG_FIN;
  return p;
}

// Trailing `helpstring "..."`, and nothing after it.
std::u16string ParseHelpAndEnd(Cursor& c) {
  std::u16string help;
  if (c.Accept(Tok::Word, u"helpstring")) help = c.Take(Tok::Text, u"help string");
  if (!c.AtEnd()) Fail(u"unexpected " + c.Peek()->text);
  return help;
}

class Parser {
 public:
  explicit Parser(TlLibrary& lib) : lib_(lib) {}

  void Line(int number, std::string_view text) {
    line_ = number;
    Cursor c(Tokenize(text));
    if (c.AtEnd()) return;
    const std::u16string keyword = c.Take(Tok::Word, u"keyword");
    if (!haveLibrary_ && !EqualsNoCase(keyword, u"library")) Fail(u"the description must start with 'library'");
    if (EqualsNoCase(keyword, u"library")) return Library(c);
    if (EqualsNoCase(keyword, u"importlib")) return ImportLib(c);
    if (EqualsNoCase(keyword, u"interface")) return Type(c, TKIND_INTERFACE);
    if (EqualsNoCase(keyword, u"dispinterface")) return Type(c, TKIND_DISPATCH);
    if (EqualsNoCase(keyword, u"coclass")) return Type(c, TKIND_COCLASS);
    if (EqualsNoCase(keyword, u"module")) return Type(c, TKIND_MODULE);
    if (EqualsNoCase(keyword, u"method")) return Method(c);
    if (EqualsNoCase(keyword, u"property")) return Property(c);
    if (EqualsNoCase(keyword, u"implements")) return Implements(c);
    if (EqualsNoCase(keyword, u"const")) return Const(c);
    Fail(u"unknown keyword " + keyword);
  }

  void Finish() {
    if (!haveLibrary_) Fail(u"no 'library' line");
    for (TlType& t : lib_.types) {
      line_ = t.line;
      for (TlRef& r : t.refs) {
        for (size_t i = 0; i < lib_.types.size(); ++i)
          if (EqualsNoCase(lib_.types[i].name, r.name)) r.local = static_cast<int>(i);
        if (r.local >= 0) {
          const TlType& target = lib_.types[static_cast<size_t>(r.local)];
          if (target.kind != TKIND_INTERFACE && target.kind != TKIND_DISPATCH) Fail(r.name + u" is not an interface");
          if (r.hasIid && !(r.iid == target.guid)) Fail(r.name + u" is given another id than its definition");
          r.iid = target.guid;
          r.hasIid = true;
        } else if (!r.hasIid && !EqualsNoCase(r.name, u"IUnknown") && !EqualsNoCase(r.name, u"IDispatch")) {
          Fail(u"interface " + r.name + u" is not defined here and has no {id}");
        }
      }
    }
    line_ = 0;
  }

  int line() const { return line_; }

 private:
  void Library(Cursor& c) {
    if (haveLibrary_) Fail(u"a second 'library' line");
    haveLibrary_ = true;
    lib_.name = c.Take(Tok::Word, u"library name");
    lib_.libid = ParseGuid(c.Take(Tok::Guid, u"library {id}"));
    ParseVersion(c.Take(Tok::Word, u"version"), lib_.major, lib_.minor);
    for (;;) {
      if (c.Accept(Tok::Word, u"lcid")) {
        lib_.lcid = static_cast<LCID>(ParseNumber(c.Take(Tok::Word, u"locale id"), u"lcid"));
      } else if (c.Accept(Tok::Word, u"win64")) {
        lib_.syskind = SYS_WIN64;
      } else if (c.Accept(Tok::Word, u"hidden")) {
        lib_.flags |= LIBFLAG_FHIDDEN;
      } else if (c.Accept(Tok::Word, u"control")) {
        lib_.flags |= LIBFLAG_FCONTROL;
      } else if (c.Accept(Tok::Word, u"restricted")) {
        lib_.flags |= LIBFLAG_FRESTRICTED;
      } else {
        break;
      }
    }
    lib_.help = ParseHelpAndEnd(c);
  }

  void ImportLib(Cursor& c) {
    TlImport imp;
    imp.file = c.Take(Tok::Text, u"library file");
    if (c.PeekIs(Tok::Guid)) {
      imp.libid = ParseGuid(c.Take(Tok::Guid, u"library {id}"));
      ParseVersion(c.Take(Tok::Word, u"version"), imp.major, imp.minor);
    }
    if (!c.AtEnd()) Fail(u"unexpected " + c.Peek()->text);
    lib_.imports.push_back(std::move(imp));
  }

  void Type(Cursor& c, TYPEKIND kind) {
    TlType t;
    t.kind = kind;
    t.line = line_;
    t.name = c.Take(Tok::Word, u"type name");
    for (const TlType& other : lib_.types)
      if (EqualsNoCase(other.name, t.name)) Fail(u"type " + t.name + u" is defined twice");
    if (kind != TKIND_MODULE || c.PeekIs(Tok::Guid)) t.guid = ParseGuid(c.Take(Tok::Guid, u"{id}"));
    if (kind == TKIND_COCLASS) t.flags |= TYPEFLAG_FCANCREATE;
    if (kind == TKIND_DISPATCH) t.flags |= TYPEFLAG_FDISPATCHABLE;
    std::u16string base = kind == TKIND_DISPATCH ? u"IDispatch" : u"IUnknown";
    for (;;) {
      if (kind == TKIND_INTERFACE && c.Accept(Tok::Word, u"dual")) {
        t.flags |= TYPEFLAG_FDUAL | TYPEFLAG_FOLEAUTOMATION | TYPEFLAG_FDISPATCHABLE;
      } else if (kind == TKIND_INTERFACE && c.Accept(Tok::Word, u"oleautomation")) {
        t.flags |= TYPEFLAG_FOLEAUTOMATION;
      } else if (c.Accept(Tok::Word, u"nonextensible")) {
        t.flags |= TYPEFLAG_FNONEXTENSIBLE;
      } else if (c.Accept(Tok::Word, u"hidden")) {
        t.flags |= TYPEFLAG_FHIDDEN;
      } else if (kind == TKIND_COCLASS && c.Accept(Tok::Word, u"noncreatable")) {
        t.flags &= static_cast<WORD>(~TYPEFLAG_FCANCREATE);
      } else if (kind == TKIND_INTERFACE && c.Accept(Tok::Word, u"base")) {
        base = c.Take(Tok::Word, u"base interface");
      } else {
        break;
      }
    }
    t.help = ParseHelpAndEnd(c);
    if ((t.flags & TYPEFLAG_FDUAL) && !EqualsNoCase(base, u"IDispatch")) {
      bool local = false;
      for (const TlType& other : lib_.types) local = local || EqualsNoCase(other.name, base);
      if (!local) Fail(u"a dual interface derives from IDispatch");
    }
    // Dual interfaces are seen through their dispatch side, as type libraries present them.
    if (t.flags & TYPEFLAG_FDUAL) t.kind = TKIND_DISPATCH;
    if (kind == TKIND_INTERFACE || kind == TKIND_DISPATCH) t.refs.push_back(TlRef{base, {}, false, 0, -1});
    lib_.types.push_back(std::move(t));
  }

  TlType& Current(std::u16string_view member, bool wantInterface) {
    if (lib_.types.empty()) Fail(std::u16string(member) + u" outside a type");
    TlType& t = lib_.types.back();
    const bool isInterface = t.kind == TKIND_INTERFACE || t.kind == TKIND_DISPATCH;
    if (wantInterface && !isInterface) Fail(std::u16string(member) + u" belongs in an interface");
    return t;
  }

  void AddFunc(TlType& t, TlFunc f) {
    for (const TlFunc& other : t.funcs) {
      if (other.id == f.id && other.kind == f.kind) Fail(u"member id " + Widen(std::to_string(f.id)) + u" is used twice");
      if (other.kind == f.kind && EqualsNoCase(other.name, f.name)) Fail(u"member " + f.name + u" is declared twice");
    }
    // The dispatch side returns the [retval] parameter and never shows the HRESULT.
    if (t.kind == TKIND_DISPATCH) {
      if (!f.params.empty() && (f.params.back().flags & PARAMFLAG_FRETVAL)) {
        f.result = f.params.back();
        f.result.type.erase(f.result.type.begin());
        f.params.pop_back();
      } else if (f.result.type == std::vector<VARTYPE>{VT_HRESULT}) {
        f.result.type = {VT_VOID};
      }
    }
    for (const TlParam& p : f.params)
      if (p.flags & PARAMFLAG_FRETVAL && &p != &f.params.back()) Fail(u"only the last parameter may be [retval]");
    t.funcs.push_back(std::move(f));
  }

  // method NAME ID (PARAMS) [RESULT] [helpstring "..."]
  void Method(Cursor& c) {
    TlType& t = Current(u"method", true);
    TlFunc f;
    f.name = c.Take(Tok::Word, u"method name");
    f.id = ParseNumber(c.Take(Tok::Word, u"member id"), u"member id");
    c.Expect(u"(");
    if (!c.Accept(Tok::Punct, u")")) {
      do f.params.push_back(ParseParam(c));
      while (c.Accept(Tok::Punct, u","));
      c.Expect(u")");
    }
    if (c.PeekIs(Tok::Word) && !c.PeekIs(Tok::Word, u"helpstring")) ParseType(c, f.result);
    else f.result.type = {VT_HRESULT};
    f.help = ParseHelpAndEnd(c);
    AddFunc(t, std::move(f));
  }

  // property get|put|putref NAME ID TYPE [helpstring "..."]
  void Property(Cursor& c) {
    TlType& t = Current(u"property", true);
    TlFunc f;
    const std::u16string kind = c.Take(Tok::Word, u"get, put or putref");
    if (EqualsNoCase(kind, u"get")) f.kind = INVOKE_PROPERTYGET;
    else if (EqualsNoCase(kind, u"put")) f.kind = INVOKE_PROPERTYPUT;
    else if (EqualsNoCase(kind, u"putref")) f.kind = INVOKE_PROPERTYPUTREF;
    else Fail(u"get, put or putref expected, got " + kind);
    f.name = c.Take(Tok::Word, u"property name");
    f.id = ParseNumber(c.Take(Tok::Word, u"member id"), u"member id");
    TlParam value;
    ParseType(c, value);
    if (f.kind == INVOKE_PROPERTYGET) {
      value.type.insert(value.type.begin(), VT_PTR);
      value.flags = PARAMFLAG_FOUT | PARAMFLAG_FRETVAL;
      value.name = u"pVal";
    } else {
      value.flags = PARAMFLAG_FIN;
      value.name = u"newVal";
    }
    f.params.push_back(std::move(value));
    f.result.type = {VT_HRESULT};
    f.help = ParseHelpAndEnd(c);
    AddFunc(t, std::move(f));
  }

  // implements NAME [{iid}] [default] [source] [restricted]
  void Implements(Cursor& c) {
    TlType& t = Current(u"implements", false);
    if (t.kind != TKIND_COCLASS) Fail(u"implements belongs in a coclass");
    TlRef r;
    r.name = c.Take(Tok::Word, u"interface name");
    if (c.PeekIs(Tok::Guid)) {
      r.iid = ParseGuid(c.Take(Tok::Guid, u"{id}"));
      r.hasIid = true;
    }
    for (;;) {
      if (c.Accept(Tok::Word, u"default")) r.flags |= IMPLTYPEFLAG_FDEFAULT;
      else if (c.Accept(Tok::Word, u"source")) r.flags |= IMPLTYPEFLAG_FSOURCE;
      else if (c.Accept(Tok::Word, u"restricted")) r.flags |= IMPLTYPEFLAG_FRESTRICTED;
      else break;
    }
    if (!c.AtEnd()) Fail(u"unexpected " + c.Peek()->text);
    t.refs.push_back(std::move(r));
  }

  // const NAME = "text" | NUMBER
  void Const(Cursor& c) {
    TlType& t = Current(u"const", false);
    if (t.kind != TKIND_MODULE) Fail(u"const belongs in a module");
    TlConst k;
    k.name = c.Take(Tok::Word, u"constant name");
    c.Expect(u"=");
    if (c.PeekIs(Tok::Text)) {
      k.value = c.Take(Tok::Text, u"value");
      k.isText = true;
    } else {
      k.value = c.Take(Tok::Word, u"value");
      ParseNumber(k.value, u"constant");
    }
    if (!c.AtEnd()) Fail(u"unexpected " + c.Peek()->text);
    for (const TlConst& other : t.consts)
      if (EqualsNoCase(other.name, k.name)) Fail(u"constant " + k.name + u" is declared twice");
    t.consts.push_back(std::move(k));
  }

  TlLibrary& lib_;
  bool haveLibrary_ = false;
  int line_ = 0;
};

}  // namespace

bool ParseTypeLibText(std::string_view text, TlLibrary& lib, std::u16string& error) {
  if (text.substr(0, 3) == "\xEF\xBB\xBF") text.remove_prefix(3);
  lib = TlLibrary{};
  Parser parser(lib);
  try {
    int number = 0;
    while (!text.empty()) {
      ++number;
      const size_t nl = text.find('\n');
      const std::string_view line = text.substr(0, nl);
      if (line.find('\0') != std::string_view::npos) {
        error = u"line " + Widen(std::to_string(number)) + u": NUL character";
        return false;
      }
      parser.Line(number, line);
      text = nl == std::string_view::npos ? std::string_view{} : text.substr(nl + 1);
    }
    parser.Finish();
  } catch (const ParseError& e) {
    error = parser.line() > 0 ? u"line " + Utf8ToUtf16Lossy(std::to_string(parser.line())) + u": " + e.message
                              : e.message;
    return false;
  }
  return true;
}

}  // namespace kp::com::detail
