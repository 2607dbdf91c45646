// Refused class creation (a machine without the platform's WPD): the factories still run,
// and hand out an object whose every QueryInterface answers the chosen failure, which the
// factory passes on as CoCreateInstance's result.
#include <algorithm>
#include <mutex>
#include <vector>

#include <platform/wpd/wpdtesting.h>

#include "objects.h"

namespace kp::wpd {
namespace {

std::mutex& RefusalMu() {
  static std::mutex mu;
  return mu;
}
std::vector<std::pair<CLSID, HRESULT>>& Refusals() {
  static auto* v = new std::vector<std::pair<CLSID, HRESULT>>;  // outlives every user
  return *v;
}

class Refused final : public ComObject<IUnknown> {
 public:
  explicit Refused(HRESULT hr) : hr_(hr) {}
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID, void** ppv) override {
    if (ppv) *ppv = nullptr;
    return hr_;
  }

 private:
  HRESULT hr_;
};

}  // namespace

void RefuseClassCreation(const CLSID& clsid, HRESULT hr) {
  std::lock_guard lock(RefusalMu());
  auto& v = Refusals();
  std::erase_if(v, [&](const auto& r) { return r.first == clsid; });
  if (FAILED(hr)) v.emplace_back(clsid, hr);
}

IUnknown* RefusedObject(std::initializer_list<CLSID> classes) {
  std::lock_guard lock(RefusalMu());
  for (const auto& [clsid, hr] : Refusals())
    if (std::find(classes.begin(), classes.end(), clsid) != classes.end()) return static_cast<IUnknown*>(new (std::nothrow) Refused(hr));
  return nullptr;
}

}  // namespace kp::wpd
