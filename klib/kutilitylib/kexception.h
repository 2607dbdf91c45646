// CKException, the one exception of the component, with its XML error document; the catch
// cascade every reporting method ends in; the helpers that raise errors in one line.
//
// The error document: a root "error" holding one "errorentry" per error or stack step, each
// with "description", "errorcode" and, when raised with a source position, "sourcefile",
// "sourceline" and "sourcefunction", then its info elements.  Code 1005 marks a stack entry.
//
// Usage:
//
//   void CKFoo::Bar(int n) {
//     KCATCH_BEGIN(u"CKFoo::Bar")
//       if (n < 0) KTHROW_ERROR(KERR_INVALID_PARAMETER);
//       if (!CreateDirectoryW(path, nullptr)) KTHROW_LASTERROR();
//     KCATCH_END_RETHROW
//   }
//
//   STDMETHODIMP CZObj::Method() {
//     KCATCH_BEGIN(u"CZObj::Method")
//       ...
//       return S_OK;
//     KCATCH_END_COM(CLSID_ZObj, IID_IZObj)
//   }
//
//   CKFoo::~CKFoo() {
//     KCATCH_BEGIN(u"CKFoo::~CKFoo")
//       ...
//     KCATCH_END_LOG
//   }
//
// KCATCH_BEGIN names the function for the raising macros inside it; a function that raises
// without a cascade names itself with KFUNCTION(u"Class::Method").
#pragma once

#include <kutilitylib/kxmlnode.h>

#include <platform/atl/atlstr.h>
#include <platform/win32/basetypes.h>
#include <platform/win32/winerror.h>

#include <memory>

class _com_error;

// The HRESULT of a COM method whose error information holds an error document.
#define E_ERRORXML KP_HR(0x80045D53)

// One code of the library's table with its entry text.
struct SKError {
  LONG code;
  const char16_t* text;
};

inline constexpr SKError KERR_UNHANDLED_EXCEPTION{1001, u"Unhandled exception caught (Possibly caused by access violation)"};
inline constexpr SKError KERR_STD_EXCEPTION{1002, u"std exception caught: "};       // + the exception's text
inline constexpr SKError KERR_CHAR_EXCEPTION{1003, u"char* exception caught: "};    // + the text
inline constexpr SKError KERR_WCHAR_EXCEPTION{1004, u"wchar_t* exception caught: "};  // + the text
inline constexpr SKError KERR_STACKTRACE{1005, u"Stacktrace."};
inline constexpr SKError KERR_UNDEFINED{1006, u"Undefined error."};
inline constexpr SKError KERR_INVALID_PARAMETER{1010, u"Invalid function parameter."};
inline constexpr SKError KERR_NOT_INITIALIZED{1013, u"Object not initialized."};
inline constexpr SKError KERR_INVALID_VARIANT_TYPE{1015, u"Invalid variant type"};
inline constexpr SKError KERR_OPEN_FILE{1016, u"Failed to open file."};
inline constexpr SKError KERR_CREATE_DIRECTORY{2001, u"Failed to create directory."};
inline constexpr SKError KERR_TIME_CONVERSION{2002, u"Time conversion failed."};
inline constexpr SKError KERR_OPEN_REGISTRY_KEY{2004, u"Failed to open registry key."};
inline constexpr SKError KERR_FILE_NOT_OPEN{2006, u"File not open."};
inline constexpr SKError KERR_ARRAY_NOT_LOCKED{2007, u"Array not locked."};
inline constexpr SKError KERR_MOVE_FILE{2008, u"Failed to move file."};
inline constexpr SKError KERR_DELETE_FILE{2012, u"Failed to delete file."};
inline constexpr SKError KERR_GET_FILE_TIME{2013, u"Failed to get file time."};
inline constexpr SKError KERR_WRITE_REGISTRY_VALUE{2015, u"Failed to write registry value."};

class CKException {
 public:
  // An empty document: the root "error" without entries.
  CKException();
  // An empty document, then AddError with these arguments.
  CKException(const CStringW& description, LONG code, const CStringW& sourceFile, int sourceLine,
              const CStringW& sourceFunction);
  CKException(const SKError& error, const CStringW& sourceFile, int sourceLine, const CStringW& sourceFunction)
      : CKException(error.text, error.code, sourceFile, sourceLine, sourceFunction) {}
  // A new root with deep copies of the other's "errorentry" children only.
  CKException(const CKException& other);
  // The way back from a COM error: E_ERRORXML carries a document in its description.
  explicit CKException(const _com_error& error);
  // The root becomes a deep copy of the other's whole root.
  CKException& operator=(const CKException& other);
  virtual ~CKException();

  void Clear();

  // AppendEntry, then the source elements on the newest entry that has an errorcode.
  CKException& AddError(const CStringW& description, LONG code, const CStringW& sourceFile, int sourceLine,
                        const CStringW& sourceFunction);
  CKException& AddError(const SKError& error, const CStringW& sourceFile, int sourceLine,
                        const CStringW& sourceFunction) {
    return AddError(error.text, error.code, sourceFile, sourceLine, sourceFunction);
  }
  // The system error form of a Win32 error number: HRESULT_FROM_WIN32(err) with
  // CKSystem::FormatErrorMessage(err).
  CKException& AddSystemError(DWORD err, const CStringW& sourceFile, int sourceLine, const CStringW& sourceFunction);
  // A failed call's HRESULT with CKSystem::FormatErrorMessage(hr).
  CKException& AddHRESULTError(HRESULT hr, const CStringW& sourceFile, int sourceLine,
                               const CStringW& sourceFunction);
  // The C run-time form: the run time's text for errnum and errnum, or 1006 "Undefined error."
  CKException& AddCrtError(int errnum, const CStringW& sourceFile, int sourceLine, const CStringW& sourceFunction);

  void AppendEntry(const CStringW& description, LONG code);
  // " ", "<" and "&" are removed from the name; the element goes to the newest error entry
  // (stack entries skipped).  Without an error entry nothing is added.
  void AddInfo(const CStringW& name, const CStringW& value);
  void AddInfo(const CStringW& name, int value);

  // The newest "errorentry" with an "errorcode"; with skipStackEntries, entries whose
  // errorcodes are all 1005 are passed over.  nullptr when there is none.
  const CKXmlNode* GetEntry(bool skipStackEntries) const;
  CKXmlNode* GetEntry(bool skipStackEntries);
  // The entry's first errorcode as a decimal number; 0 without one.
  static LONG GetEntryCode(const CKXmlNode* entry);
  bool HasErrorCode(LONG code) const;
  // 0 for an empty document or one without an error entry; else the newest error entry's
  // code when negative, E_FAIL otherwise.
  HRESULT GetHRESULT() const;
  // GetHRESULT for a caller that returns it: never 0, a failure is always a failure.
  HRESULT GetFailureHRESULT() const;

  CStringW GetXML() const;
  // Replaces the tree by the parsed text; parse errors are ignored (what was built stays).
  void LoadXML(const CStringW& text);
  // The log text: entry blocks newest first, then the stack trace; "%" doubled.
  CStringW GetText() const;

  const CKXmlNode& GetRoot() const { return *m_pRoot; }

 private:
  std::unique_ptr<CKXmlNode> m_pRoot;
};

// ---- raising ----

#define KFILE (u"" __FILE__)
// Names the function for the raising macros of a function without a cascade.
#define KFUNCTION(name) constexpr const char16_t* kp_kfunction_ = (name)
// The source position of the raising statement: file, line, function.
#define KPOS KFILE, __LINE__, kp_kfunction_

#define KTHROW(description, code) throw CKException((description), (code), KPOS)
#define KTHROW_ERROR(kerror) throw CKException((kerror), KPOS)
#define KTHROW_SYSTEM(err) throw CKException().AddSystemError((err), KPOS)
#define KTHROW_LASTERROR() KTHROW_SYSTEM(::GetLastError())
#define KTHROW_HR(hr) throw CKException().AddHRESULTError((hr), KPOS)
#define KTHROW_CRT(errnum) throw CKException().AddCrtError((errnum), KPOS)

// ---- the catch cascade ----

// The six inner handlers for the exception being handled, in order: _com_error (way back,
// then an empty-text stack entry), CKException ("Stacktrace."), std::exception (1002), narrow
// text (1003), wide text (1004), anything else (1001).  Throws the resulting CKException.
// Call only inside a catch block.
[[noreturn]] void KCatchRethrow(const char16_t* function, const char16_t* file, int line);
// The inner handlers, then the COM error form; returns E_ERRORXML, or E_OUTOFMEMORY /
// E_FAIL when even that fails.  Never throws.
HRESULT KCatchToCom(const char16_t* function, const char16_t* file, int line, REFCLSID clsid, REFIID iid) noexcept;
// The inner handlers, then the log: at `level`, "Exception caught in %s (%s : %d)\n" (when
// withHeader) and "%s\n" with GetText.  Never throws.
void KCatchToLog(const char16_t* function, const char16_t* file, int line, int level = 2,
                 bool withHeader = true) noexcept;

// The COM error form of `exception`: AtlSetErrorInfo with the class, the interface, the
// document text and E_ERRORXML.  Returns E_ERRORXML.
HRESULT KSetComError(const CKException& exception, REFCLSID clsid, REFIID iid);

#define KCATCH_BEGIN(name) \
  KFUNCTION(name);         \
  try {
#define KCATCH_END_RETHROW \
  }                        \
  catch (...) {            \
    ::KCatchRethrow(kp_kfunction_, KFILE, __LINE__); \
  }
#define KCATCH_END_COM(clsid, iid) \
  }                                \
  catch (...) {                    \
    return ::KCatchToCom(kp_kfunction_, KFILE, __LINE__, (clsid), (iid)); \
  }
// A log ending at another level, or with only the second line.
#define KCATCH_END_LOG_AT(level, withHeader) \
  }                                          \
  catch (...) {                              \
    ::KCatchToLog(kp_kfunction_, KFILE, __LINE__, (level), (withHeader)); \
  }
#define KCATCH_END_LOG KCATCH_END_LOG_AT(2, true)
