// The WPD classes stand on the stand-ins' one object base and owning reference
// (platform/com/comobject.h).
#pragma once

#include <platform/com/comguard.h>
#include <platform/com/comobject.h>

namespace kp::wpd {

using com::Ref;

// Hands a new object's interface to an out-parameter.
template <class Itf, class Obj>
HRESULT GiveOut(Obj* fresh, Itf** out) {
  if (!fresh) return E_OUTOFMEMORY;
  *out = static_cast<Itf*>(fresh);
  return S_OK;
}

}  // namespace kp::wpd
