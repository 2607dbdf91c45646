// Libraries named by HKCR\CLSID\{clsid}\InprocServer32, loaded once and kept until they say
// they can go.
#pragma once

#include <platform/com/objbase.h>

namespace kp::com::detail {
HRESULT GetInprocServerClassObject(REFCLSID clsid, REFIID riid, void** ppv);
}  // namespace kp::com::detail
