// The content of an opened phone: walking, creating and deleting objects.
#include <platform/com/propvariant.h>

#include "objects.h"
#include "parts.h"

namespace kp::wpd {
namespace {

using wpdsim::PropertyList;

std::vector<PROPERTYKEY> KeysOf(const PropertyList& list) {
  std::vector<PROPERTYKEY> keys;
  keys.reserve(list.size());
  for (const auto& [k, v] : list) keys.push_back(k);
  return keys;
}

std::u16string ParentOf(const PropertyList& list) {
  const wpdsim::Value* v = wpdsim::FindProperty(list, WPD_OBJECT_PARENT_ID);
  return v && v->type() == wpdsim::Vt::LpWStr ? v->AsString() : std::u16string();
}

class Content final : public ComObject<IPortableDeviceContent> {
 public:
  explicit Content(std::shared_ptr<Session> s) : s_(std::move(s)) {}

  HRESULT STDMETHODCALLTYPE EnumObjects(DWORD, LPCWSTR pszParentObjectID, IPortableDeviceValues*,
                                        IEnumPortableDeviceObjectIDs** ppEnum) override {
    if (!ppEnum) return E_POINTER;
    *ppEnum = nullptr;
    std::u16string parent = pszParentObjectID ? pszParentObjectID : WPD_DEVICE_OBJECT_ID;
    Call c(*s_, "EnumObjects", parent);
    if (!c.ok()) return c.hr();
    std::vector<std::u16string> ids;
    HRESULT hr = s_->phone().Children(parent, ids);
    if (FAILED(hr)) return hr;
    return NewEnum(s_, parent, std::move(ids), ppEnum);
  }

  HRESULT STDMETHODCALLTYPE Properties(IPortableDeviceProperties** ppProperties) override {
    if (!ppProperties) return E_POINTER;
    *ppProperties = nullptr;
    Call c(*s_, "Properties");
    return c.ok() ? NewProperties(s_, ppProperties) : c.hr();
  }
  HRESULT STDMETHODCALLTYPE Transfer(IPortableDeviceResources** ppResources) override {
    if (!ppResources) return E_POINTER;
    *ppResources = nullptr;
    Call c(*s_, "Transfer");
    return c.ok() ? NewResources(s_, ppResources) : c.hr();
  }

  HRESULT STDMETHODCALLTYPE CreateObjectWithPropertiesOnly(IPortableDeviceValues* pValues,
                                                           LPWSTR* ppszObjectID) override {
    if (ppszObjectID) *ppszObjectID = nullptr;
    PropertyList props;
    HRESULT hr = FromValues(pValues, props);
    if (FAILED(hr)) return hr;
    auto keys = KeysOf(props);
    Call c(*s_, "CreateObjectWithPropertiesOnly", ParentOf(props), keys);
    if (!c.ok()) return c.hr();
    if (!s_->canWrite()) return E_ACCESSDENIED;
    std::u16string id;
    hr = s_->phone().CreateObject(props, id);
    if (FAILED(hr)) return hr;
    s_->open().Broadcast(ObjectEvent(WPD_EVENT_OBJECT_ADDED, id, *s_));
    if (ppszObjectID) {
      *ppszObjectID = TaskString(id);
      if (!*ppszObjectID) return E_OUTOFMEMORY;
    }
    return S_OK;
  }

  HRESULT STDMETHODCALLTYPE CreateObjectWithPropertiesAndData(IPortableDeviceValues* pValues, IStream** ppData,
                                                              DWORD* pdwOptimalWriteBufferSize,
                                                              LPWSTR* ppszCookie) override {
    if (!ppData) return E_POINTER;
    *ppData = nullptr;
    if (ppszCookie) *ppszCookie = nullptr;
    PropertyList props;
    HRESULT hr = FromValues(pValues, props);
    if (FAILED(hr)) return hr;
    auto keys = KeysOf(props);
    Call c(*s_, "CreateObjectWithPropertiesAndData", ParentOf(props), keys);
    if (!c.ok()) return c.hr();
    if (!s_->canWrite()) return E_ACCESSDENIED;
    uint64_t upload = 0;
    hr = s_->phone().BeginCreate(props, upload);
    if (FAILED(hr)) return hr;
    hr = NewUploadStream(s_, upload, ppData);
    if (FAILED(hr)) {
      s_->phone().Abort(upload);
      return hr;
    }
    if (pdwOptimalWriteBufferSize) *pdwOptimalWriteBufferSize = s_->phone().Faults().OptimalTransferSize();
    return S_OK;
  }

  // S_OK when every object went, S_FALSE when some did, else the first failure.
  HRESULT STDMETHODCALLTYPE Delete(DWORD dwOptions, IPortableDevicePropVariantCollection* pObjectIDs,
                                   IPortableDevicePropVariantCollection** ppResults) override {
    if (ppResults) *ppResults = nullptr;
    std::vector<std::u16string> ids;
    HRESULT hr = FromStrings(pObjectIDs, ids);
    if (FAILED(hr)) return hr;
    Ref<IPortableDevicePropVariantCollection> results = NewPropVariants();
    if (!results) return E_OUTOFMEMORY;
    HRESULT firstFailure = S_OK;
    size_t failed = 0;
    for (const auto& id : ids) {
      Call c(*s_, "Delete", id);
      HRESULT r = c.hr();
      if (c.ok()) r = s_->canWrite() ? s_->phone().Delete(id, dwOptions == PORTABLE_DEVICE_DELETE_NO_RECURSION)
                                     : E_ACCESSDENIED;
      if (SUCCEEDED(r)) {
        s_->open().Broadcast(ObjectEvent(WPD_EVENT_OBJECT_REMOVED, id, *s_));
      } else {
        if (!failed++) firstFailure = r;
      }
      PROPVARIANT pv{};
      pv.vt = VT_ERROR;
      pv.scode = r;
      results->Add(&pv);
    }
    if (ppResults) *ppResults = results.detach();
    if (!failed) return S_OK;
    return failed == ids.size() ? firstFailure : S_FALSE;
  }

  HRESULT STDMETHODCALLTYPE GetObjectIDsFromPersistentUniqueIDs(
      IPortableDevicePropVariantCollection* pPersistentUniqueIDs,
      IPortableDevicePropVariantCollection** ppObjectIDs) override {
    if (!ppObjectIDs) return E_POINTER;
    *ppObjectIDs = nullptr;
    std::vector<std::u16string> puoids;
    HRESULT hr = FromStrings(pPersistentUniqueIDs, puoids);
    if (FAILED(hr)) return hr;
    Call c(*s_, "GetObjectIDsFromPersistentUniqueIDs");
    if (!c.ok()) return c.hr();
    std::vector<std::u16string> ids(puoids.size());
    for (size_t i = 0; i < puoids.size(); ++i) s_->phone().FindByPuoid(puoids[i], ids[i]);  // "" when unknown
    Ref<IPortableDevicePropVariantCollection> out = ToStrings(ids);
    if (!out) return E_OUTOFMEMORY;
    *ppObjectIDs = out.detach();
    return S_OK;
  }

  HRESULT STDMETHODCALLTYPE Cancel() override { return E_NOTIMPL; }  // calls run to their end
  HRESULT STDMETHODCALLTYPE Move(IPortableDevicePropVariantCollection*, LPCWSTR,
                                 IPortableDevicePropVariantCollection**) override {
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE Copy(IPortableDevicePropVariantCollection*, LPCWSTR,
                                 IPortableDevicePropVariantCollection**) override {
    return E_NOTIMPL;
  }

 private:
  std::shared_ptr<Session> s_;
};

}  // namespace

HRESULT NewContent(std::shared_ptr<Session> s, IPortableDeviceContent** out) {
  return GiveOut(new (std::nothrow) Content(std::move(s)), out);
}

}  // namespace kp::wpd
