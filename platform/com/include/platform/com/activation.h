// Activation calls the support library's smart pointers use.  They belong to the runtime
// (class table and registry); only their declarations are here.
#pragma once

#include <platform/com/comtypes.h>
#include <platform/win32/winerror.h>

HRESULT CoCreateInstance(REFCLSID rclsid, IUnknown* pUnkOuter, DWORD dwClsContext, REFIID riid, void** ppv);
HRESULT CLSIDFromProgID(LPCOLESTR lpszProgID, LPCLSID lpclsid);
