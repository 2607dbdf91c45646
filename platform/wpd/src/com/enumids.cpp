// Object-id enumeration in batches: S_OK for a full batch, S_FALSE for the last one.
#include <platform/com/taskmem.h>

#include "objects.h"
#include "parts.h"

namespace kp::wpd {
namespace {

class EnumIds final : public ComObject<IEnumPortableDeviceObjectIDs> {
 public:
  EnumIds(std::shared_ptr<Session> s, std::u16string parent, std::vector<std::u16string> ids, size_t pos = 0)
      : s_(std::move(s)), parent_(std::move(parent)), ids_(std::move(ids)), pos_(pos) {}

  HRESULT STDMETHODCALLTYPE Next(ULONG cObjects, LPWSTR* pObjIDs, ULONG* pcFetched) override {
    if (pcFetched) *pcFetched = 0;
    if (!pObjIDs || (!pcFetched && cObjects != 1)) return E_POINTER;
    std::lock_guard lock(mu_);
    Call c(*s_, "Next", parent_);
    if (!c.ok()) return c.hr();
    ULONG n = 0;
    for (; n < cObjects && pos_ < ids_.size(); ++n) {
      pObjIDs[n] = TaskString(ids_[pos_]);
      if (!pObjIDs[n]) {
        for (ULONG i = 0; i < n; ++i) CoTaskMemFree(pObjIDs[i]);
        pos_ -= n;
        return E_OUTOFMEMORY;
      }
      ++pos_;
    }
    if (pcFetched) *pcFetched = n;
    return n == cObjects ? S_OK : S_FALSE;
  }
  HRESULT STDMETHODCALLTYPE Skip(ULONG cObjects) override {
    std::lock_guard lock(mu_);
    size_t left = ids_.size() - pos_;
    pos_ += std::min<size_t>(left, cObjects);
    return cObjects <= left ? S_OK : S_FALSE;
  }
  HRESULT STDMETHODCALLTYPE Reset() override {
    std::lock_guard lock(mu_);
    pos_ = 0;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE Clone(IEnumPortableDeviceObjectIDs** ppEnum) override {
    if (!ppEnum) return E_POINTER;
    std::lock_guard lock(mu_);
    return GiveOut(new (std::nothrow) EnumIds(s_, parent_, ids_, pos_), ppEnum);
  }
  HRESULT STDMETHODCALLTYPE Cancel() override { return E_NOTIMPL; }  // calls run to their end

 private:
  std::mutex mu_;
  std::shared_ptr<Session> s_;
  std::u16string parent_;
  std::vector<std::u16string> ids_;
  size_t pos_;
};

}  // namespace

HRESULT NewEnum(std::shared_ptr<Session> s, std::u16string parent, std::vector<std::u16string> ids,
                IEnumPortableDeviceObjectIDs** out) {
  return GiveOut(new (std::nothrow) EnumIds(std::move(s), std::move(parent), std::move(ids)), out);
}

}  // namespace kp::wpd
