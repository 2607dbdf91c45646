// The classes kp_zhost registers: each source file that defines a creatable class adds one
// static KP_ZHOST_REGISTER_CLASS line; the entry registers at load and revokes at unload.
#pragma once

#include <platform/atl/atlbase.h>

namespace kp::zhost::detail {

class ClassRegistration {
 public:
  ClassRegistration(const CLSID& clsid, _ATL_CREATORFUNC* create);
  ~ClassRegistration();
  ClassRegistration(const ClassRegistration&) = delete;
  ClassRegistration& operator=(const ClassRegistration&) = delete;

  // Registers when not registered yet; S_OK when registered.
  HRESULT Register();
  const CLSID& clsid() const { return clsid_; }
  // The class object, made on first use; NULL when it cannot be made.
  IUnknown* Factory();

 private:
  const CLSID& clsid_;
  _ATL_CREATORFUNC* create_;
  CComPtr<IUnknown> factory_;
  DWORD cookie_ = 0;
};

// The class object of a class of this library (DllGetClassObject); CLASS_E_CLASSNOTAVAILABLE
// for any other class.
HRESULT GetClassObject(REFCLSID clsid, REFIID iid, void** ppv);

}  // namespace kp::zhost::detail

#define KP_ZHOST_REGISTER_CLASS(clsid, T)                                                            \
  static ::kp::zhost::detail::ClassRegistration KP_ATL_CONCAT(_kpZhostClass, __LINE__)(clsid,      \
                                                                                    &T::_CreatorClass::CreateInstance)
