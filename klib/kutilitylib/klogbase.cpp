#include <kutilitylib/klogbase.h>

#include <platform/win32/debugoutput.h>

void KLogReportFailure(const char16_t* function, const CKException* exception) noexcept {
  try {
    CStringW text;
    if (exception) {
      text = u"Error in logging function ";
      text += function;
      text += u" : \n";
      text += exception->GetText();
    } else {
      text = u"Access violation in logging function ";
      text += function;
    }
    OutputDebugStringW(text);
  } catch (...) {
    // No memory for the text: the name alone still tells where.
    OutputDebugStringW(u"Access violation in logging function ");
    OutputDebugStringW(function);
  }
}
