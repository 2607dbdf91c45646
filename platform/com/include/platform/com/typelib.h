// Type libraries: loading, registration, and the project's description text.
//
// A type library is a UTF-8 text embedded in a module as resource type "TYPELIB" (id 1 unless
// the path ends in "\<n>", e.g. "libfoo.so\2"), or a file holding that text.  One declaration
// a line; '#' starts a comment; names and keywords ignore ASCII case; texts are quoted, with
// \" and \\ as the only escapes.  Members belong to the type declared last.
//
//   library ZTransferLib {libid} 1.0 [lcid 0x409] [win64] [hidden] [control] [restricted]
//           [helpstring "..."]                              (first; once)
//   importlib "other.tlb" [{libid} 1.0]                     (recorded only)
//   interface IName {iid} [dual] [oleautomation] [nonextensible] [hidden] [base IBase]
//           [helpstring "..."]                              (base IUnknown unless given)
//   dispinterface _IEvents {iid} [helpstring "..."]
//   coclass Name {clsid} [noncreatable] [helpstring "..."]
//   module Name [{guid}] [helpstring "..."]
//     method Send 3 ([in] VARIANT items, [in] LONG flags, [out, retval] LONG* result) [TYPE]
//           [helpstring "..."]                              (result type HRESULT unless given)
//     property get|put|putref Name 4 BSTR [helpstring "..."]
//     implements IName [{iid}] [default] [source] [restricted]   (in a coclass; an interface
//                                                   of another library needs its {iid})
//     const NAME = "text" | 12                               (in a module)
//
// Parameter types: VARIANT BSTR LONG ULONG INT UINT SHORT USHORT BYTE CHAR LONGLONG ULONGLONG
// VARIANT_BOOL DOUBLE FLOAT DATE CURRENCY HRESULT SCODE void SAFEARRAY, IUnknown* and
// IDispatch*, any other name as a user-defined type; each '*' adds a pointer.  Parameter
// attributes: in (the default), out, retval (last only), optional, lcid.
//
// As the platform presents them, a dual interface's type info is its dispatch side
// (TKIND_DISPATCH with TYPEFLAG_FDUAL): its functions are FUNC_DISPATCH, a [retval]
// parameter becomes the function's result and is not counted in cParams, and an HRESULT
// result is VT_VOID.  A property get written `property get Name 1 BSTR` is a method with one
// [out, retval] BSTR* parameter (so, on the dispatch side, none); a put takes one [in] value.
// The functions of a type are its own; names and ids are also looked up in bases defined in
// the same library.  Types of other libraries are known by id only (GetRefTypeInfo on them
// answers TYPE_E_ELEMENTNOTFOUND).  TYPEATTR, FUNCDESC and TLIBATTR belong to the library:
// the Release calls are no-ops and the pointers stay valid while the library lives.
// ITypeInfo::Invoke answers E_NOTIMPL.
#pragma once

#include <string>
#include <string_view>

#include <platform/com/oaidl.h>

enum REGKIND : INT { REGKIND_DEFAULT = 0, REGKIND_REGISTER = 1, REGKIND_NONE = 2 };

// A description that does not parse gives TYPE_E_INVDATAREAD and a debugger line naming the
// path and the line; a module without the resource TYPE_E_CANTLOADLIBRARY.  LoadTypeLib does
// not register (REGKIND_DEFAULT is REGKIND_NONE here).
KP_COM_API HRESULT LoadTypeLib(LPCOLESTR szFile, ITypeLib** pptlib);
KP_COM_API HRESULT LoadTypeLibEx(LPCOLESTR szFile, REGKIND regkind, ITypeLib** pptlib);
// The path registered for this version (or the highest minor version of that major) and
// locale (then the neutral locale); TYPE_E_LIBNOTREGISTERED otherwise.
KP_COM_API HRESULT LoadRegTypeLib(REFGUID rguid, WORD wVerMajor, WORD wVerMinor, LCID lcid, ITypeLib** pptlib);
// The path LoadRegTypeLib would load, as a new BSTR.
KP_COM_API HRESULT QueryPathOfRegTypeLib(REFGUID rguid, USHORT wVerMajor, USHORT wVerMinor, LCID lcid,
                                         LPBSTR lpbstrPathName);

// Writes HKCR\TypeLib\{libid}\<major>.<minor> (default = help string, else the name),
// ...\<lcid in hex>\win32 (or win64) = szFullPath, ...\FLAGS = the flags in decimal,
// ...\HELPDIR = szHelpDir or szFullPath's folder; and for every dispinterface, dual or
// oleautomation interface HKCR\Interface\{iid} = its name, with ProxyStubClsid and
// ProxyStubClsid32 and TypeLib = {libid} (value Version = "<major>.<minor>").
KP_COM_API HRESULT RegisterTypeLib(ITypeLib* ptlib, LPCOLESTR szFullPath, LPCOLESTR szHelpDir);
// Removes what RegisterTypeLib wrote for that version, locale and system kind (the Interface
// keys that name this library included), and the library's key when nothing else is left.
KP_COM_API HRESULT UnRegisterTypeLib(REFGUID libID, WORD wVerMajor, WORD wVerMinor, LCID lcid, SYSKIND syskind);

namespace kp::com {
// A library from description text; on failure *error (when given) says "line N: ...".
KP_COM_API HRESULT CreateTypeLibFromText(std::string_view text, ITypeLib** pptlib, std::u16string* error = nullptr);
}  // namespace kp::com
