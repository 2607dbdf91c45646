// Per-thread apartment membership.  Nothing depends on it but the counts themselves: objects
// are free-threaded and calls are never marshalled.
#include <platform/com/comguard.h>
#include <platform/com/objbase.h>

namespace {

struct ThreadApartment {
  ULONG count = 0;
  kp::com::Apartment model = kp::com::Apartment::None;
};
thread_local ThreadApartment t_apartment;

constexpr DWORD kKnownInitFlags =
    COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE | COINIT_SPEED_OVER_MEMORY;

}  // namespace

HRESULT CoInitializeEx(LPVOID pvReserved, DWORD dwCoInit) try {
  if (pvReserved != nullptr || (dwCoInit & ~kKnownInitFlags) != 0) return E_INVALIDARG;
  const auto model = (dwCoInit & COINIT_APARTMENTTHREADED) ? kp::com::Apartment::SingleThreaded
                                                           : kp::com::Apartment::MultiThreaded;
  ThreadApartment& a = t_apartment;
  if (a.count == 0) {
    a.model = model;
    a.count = 1;
    return S_OK;
  }
  if (a.model != model) return RPC_E_CHANGED_MODE;
  ++a.count;
  return S_FALSE;
} KP_COM_CATCH_RETURN()

HRESULT CoInitialize(LPVOID pvReserved) { return CoInitializeEx(pvReserved, COINIT_APARTMENTTHREADED); }

void CoUninitialize() {
  ThreadApartment& a = t_apartment;
  if (a.count == 0) return;
  if (--a.count == 0) a.model = kp::com::Apartment::None;
}

namespace kp::com {
Apartment CurrentApartment() { return t_apartment.model; }
ULONG ApartmentInitCount() { return t_apartment.count; }
}  // namespace kp::com
