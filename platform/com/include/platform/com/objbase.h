// Apartments and activation.
//
// Objects here are free-threaded and nothing is marshalled: joining an apartment is counted
// per thread, as on the platform, but activation does not require it (there is no proxy an
// apartment would choose).  Only in-process servers exist: a class is found in the table of
// CoRegisterClassObject first, then under HKCR\CLSID\{clsid}\InprocServer32, whose library is
// loaded once and kept until CoFreeUnusedLibraries finds that DllCanUnloadNow answers S_OK.
#pragma once

#include <platform/com/comtypes.h>

#ifndef CO_S_NOTALLINTERFACES
#define CO_S_NOTALLINTERFACES KP_HR(0x00080012)
#endif
#ifndef CO_E_OBJISREG
#define CO_E_OBJISREG KP_HR(0x800401FC)
#endif

// ---- apartments ----
// S_OK on the thread's first call, S_FALSE when it already joined with the same model,
// RPC_E_CHANGED_MODE (and no count taken) for another model.  pvReserved must be NULL.
KP_COM_API HRESULT CoInitializeEx(LPVOID pvReserved, DWORD dwCoInit);
KP_COM_API HRESULT CoInitialize(LPVOID pvReserved);
// Releases one count of the thread; a call without a count left is ignored.
KP_COM_API void CoUninitialize();

namespace kp::com {
enum class Apartment { None, SingleThreaded, MultiThreaded };
// Which apartment the calling thread joined, and how many calls it has to balance.
KP_COM_API Apartment CurrentApartment();
KP_COM_API ULONG ApartmentInitCount();
}  // namespace kp::com

// ---- class table ----
enum REGCLS : DWORD {
  REGCLS_SINGLEUSE = 0,
  REGCLS_MULTIPLEUSE = 1,
  REGCLS_MULTI_SEPARATE = 2,
  REGCLS_SUSPENDED = 4,
  REGCLS_SURROGATE = 8
};

// Every registration is kept (AddRef'd) until revoked; the first one for a class wins.
// The use flags are accepted and not enforced: in-process callers share the object.
KP_COM_API HRESULT CoRegisterClassObject(REFCLSID rclsid, LPUNKNOWN pUnk, DWORD dwClsContext, DWORD flags,
                                         LPDWORD lpdwRegister);
// CO_E_OBJNOTREG for an unknown cookie.
KP_COM_API HRESULT CoRevokeClassObject(DWORD dwRegister);

// ---- activation ----
struct COSERVERINFO {
  DWORD dwReserved1;
  LPWSTR pwszName;
  void* pAuthInfo;
  DWORD dwReserved2;
};

struct MULTI_QI {
  const IID* pIID;
  IUnknown* pItf;
  HRESULT hr;
};

// A request without CLSCTX_INPROC_SERVER (or _HANDLER) gives REGDB_E_CLASSNOTREG, the
// platform's answer for a class with no local server registered.  A library that cannot be
// loaded gives CO_E_DLLNOTFOUND, one without DllGetClassObject CO_E_ERRORINDLL; both write a
// debugger line naming the path.
KP_COM_API HRESULT CoGetClassObject(REFCLSID rclsid, DWORD dwClsContext, COSERVERINFO* pServerInfo, REFIID riid,
                                    LPVOID* ppv);
KP_COM_API HRESULT CoCreateInstance(REFCLSID rclsid, IUnknown* pUnkOuter, DWORD dwClsContext, REFIID riid, void** ppv);
// S_OK when every interface was found, CO_S_NOTALLINTERFACES for some, E_NOINTERFACE for none.
KP_COM_API HRESULT CoCreateInstanceEx(REFCLSID rclsid, IUnknown* pUnkOuter, DWORD dwClsCtx, COSERVERINFO* pServerInfo,
                                      DWORD dwCount, MULTI_QI* pResults);

// Asks every library loaded for activation whether it can go (DllCanUnloadNow) and unloads
// those answering S_OK.  The delay of the Ex form is not waited for.
KP_COM_API void CoFreeUnusedLibraries();
KP_COM_API void CoFreeUnusedLibrariesEx(DWORD dwUnloadDelay, DWORD dwReserved);

// IRunnableObject::Run(NULL) when the object has it, otherwise S_OK.
KP_COM_API HRESULT OleRun(LPUNKNOWN pUnknown);

// ---- ProgIDs ----
// HKCR\<ProgID>\CLSID; CO_E_CLASSSTRING for an unknown ProgID.
KP_COM_API HRESULT CLSIDFromProgID(LPCOLESTR lpszProgID, LPCLSID lpclsid);
KP_COM_API HRESULT CLSIDFromProgIDEx(LPCOLESTR lpszProgID, LPCLSID lpclsid);
// HKCR\CLSID\{clsid}\ProgID into task memory; REGDB_E_CLASSNOTREG when there is none.
KP_COM_API HRESULT ProgIDFromCLSID(REFCLSID clsid, LPOLESTR* lplpszProgID);
