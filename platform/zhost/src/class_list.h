// The library's classes in the COM class table: each class's source file keeps one
// ClassRegistration (a static), which registers when the library loads and revokes at unload.
#pragma once

#include <platform/com/objbase.h>

namespace kp::zhost::detail {

// A class object that lives as long as the library (a static): its counts do nothing.
class StaticClassFactory final : public IClassFactory {
 public:
  using CreateFn = HRESULT (*)(IUnknown* outer, REFIID iid, void** ppv);
  explicit StaticClassFactory(CreateFn create) : create_(create) {}

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** ppv) override;
  ULONG STDMETHODCALLTYPE AddRef() override { return 2; }
  ULONG STDMETHODCALLTYPE Release() override { return 1; }
  HRESULT STDMETHODCALLTYPE CreateInstance(IUnknown* outer, REFIID iid, void** ppv) override;
  HRESULT STDMETHODCALLTYPE LockServer(BOOL) override { return S_OK; }

 private:
  CreateFn create_;
};

class ClassRegistration {
 public:
  ClassRegistration(const CLSID& clsid, IClassFactory* factory);
  ~ClassRegistration();
  ClassRegistration(const ClassRegistration&) = delete;
  ClassRegistration& operator=(const ClassRegistration&) = delete;

  // Registers unless already registered.  Called with the list's lock held.
  HRESULT Register();

 private:
  const CLSID& clsid_;
  IClassFactory* factory_;
  bool registered_ = false;
  DWORD cookie_ = 0;
};

}  // namespace kp::zhost::detail
