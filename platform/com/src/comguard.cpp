#include <platform/com/comguard.h>

#include <platform/com/comdef.h>

namespace kp::com {

HRESULT HResultFromCaughtException(const char* function) noexcept {
  try {
    throw;
  } catch (const _com_error& e) {
    return FAILED(e.Error()) ? e.Error() : E_UNEXPECTED;
  } catch (...) {
    return Win32ErrorFromCaughtException(function) == ERROR_NOT_ENOUGH_MEMORY ? E_OUTOFMEMORY : E_UNEXPECTED;
  }
}

}  // namespace kp::com
