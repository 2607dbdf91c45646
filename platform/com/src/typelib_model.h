// The parsed form of a type-library description (the text format is documented in
// <platform/com/typelib.h>).
#pragma once

#include <deque>
#include <string>
#include <string_view>
#include <vector>

#include <platform/com/oaidl.h>

namespace kp::com::detail {

struct TlParam {
  std::u16string name;
  std::vector<VARTYPE> type;  // outermost first: {VT_PTR, VT_BSTR} is BSTR*
  std::u16string typeName;    // the user-defined type's name, when the innermost is VT_USERDEFINED
  USHORT flags = PARAMFLAG_NONE;
};

struct TlFunc {
  std::u16string name;
  MEMBERID id = 0;
  INVOKEKIND kind = INVOKE_FUNC;
  std::vector<TlParam> params;
  TlParam result;  // its type only
  std::u16string help;
};

struct TlConst {
  std::u16string name;
  std::u16string value;
  bool isText = false;
};

struct TlRef {
  std::u16string name;
  GUID iid{};
  bool hasIid = false;
  INT flags = 0;   // IMPLTYPEFLAG_*
  int local = -1;  // index of the type in this library, -1 for another library's
};

struct TlType {
  TYPEKIND kind = TKIND_INTERFACE;
  std::u16string name;
  GUID guid{};
  WORD flags = 0;  // TYPEFLAG_*
  std::u16string help;
  std::vector<TlRef> refs;  // an interface's base, or a coclass's interfaces
  std::vector<TlFunc> funcs;
  std::vector<TlConst> consts;
  int line = 0;
};

struct TlImport {
  std::u16string file;
  GUID libid{};
  WORD major = 0, minor = 0;
};

struct TlLibrary {
  std::u16string name;
  GUID libid{};
  WORD major = 0, minor = 0;
  LCID lcid = 0;
  SYSKIND syskind = SYS_WIN32;
  WORD flags = 0;
  std::u16string help;
  std::vector<TlImport> imports;
  std::vector<TlType> types;
};

// Parses UTF-8 text (an optional byte-order mark is skipped).  On failure returns false and
// sets error to "line N: what is wrong".
bool ParseTypeLibText(std::string_view text, TlLibrary& lib, std::u16string& error);

}  // namespace kp::com::detail
