// The catch cascade: the inner handlers once, and the three endings over them.
#include <kutilitylib/kexception.h>

#include <kutilitylib/klogging.h>

#include <platform/com/comdef.h>
#include <platform/win32/debugoutput.h>

#include <exception>
#include <new>

// Works only while an exception is in flight: the bare throw raises it again so that the handlers
// below can sort it by type, and outside a catch block it would end the program. Whatever comes
// in, a CKException goes out.
void KCatchRethrow(const char16_t* function, const char16_t* file, int line) {
  try {
    throw;
  } catch (const _com_error& error) {
    // The COM error becomes a document first, then gains a 1005 entry for this function, so the
    // original code stays the newest real error.
    CKException exception(error);
    exception.AddError(u"", KERR_STACKTRACE.code, file, line, function);
    throw CKException(exception);
  } catch (CKException& exception) {
    // Adds this function as one more stack step on the caught object. An error that passes three
    // cascades thus carries its own entry followed by three 1005 entries.
    exception.AddError(KERR_STACKTRACE, file, line, function);
    throw CKException(exception);
  } catch (const std::exception& error) {
    throw CKException(KERR_STD_EXCEPTION.text + CStringW(error.what()), KERR_STD_EXCEPTION.code, file, line,
                      function);
  } catch (const char* text) {
    throw CKException(KERR_CHAR_EXCEPTION.text + CStringW(text), KERR_CHAR_EXCEPTION.code, file, line, function);
  } catch (const char16_t* text) {
    throw CKException(KERR_WCHAR_EXCEPTION.text + CStringW(text), KERR_WCHAR_EXCEPTION.code, file, line, function);
  } catch (...) {
    throw CKException(KERR_UNHANDLED_EXCEPTION, file, line, function);
  }
}

HRESULT KCatchToCom(const char16_t* function, const char16_t* file, int line, REFCLSID clsid, REFIID iid) noexcept {
  // A failure inside the handlers themselves (no memory for the document) must still give
  // the COM caller a failure, never an exception.
  try {
    try {
      // A bad_alloc thrown by the method itself arrives here as an ordinary CKException with code
      // 1002. E_OUTOFMEMORY below is for one thrown while the document is being built.
      KCatchRethrow(function, file, line);
    } catch (CKException& exception) {
      return KSetComError(exception, clsid, iid);
    }
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  } catch (...) {
  }
  return E_FAIL;
}

void KCatchToLog(const char16_t* function, const char16_t* file, int line, int level, bool withHeader) noexcept {
  try {
    try {
      KCatchRethrow(function, file, line);
    } catch (CKException& exception) {
      if (withHeader) CKLogging::Log(level, u"Exception caught in %s (%s : %d)\n", function, file, line);
      CKLogging::Log(level, u"%s\n", exception.GetText());
    }
  } catch (...) {
    try {
      // Plain calls with no formatting, because building a message may be what just failed.
      // Nothing may leave this noexcept function, or the program terminates.
      OutputDebugStringW(u"An exception could not be logged in ");
      OutputDebugStringW(function);
      OutputDebugStringW(u"\n");
    } catch (...) {
    }
  }
}
