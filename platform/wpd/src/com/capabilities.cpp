// What the phone can do: functional objects, content types, formats and their keys.
#include "objects.h"
#include "parts.h"

namespace kp::wpd {
namespace {

bool IsIn(const std::vector<GUID>& list, const GUID& g) {
  for (const auto& x : list)
    if (x == g) return true;
  return false;
}

class Capabilities final : public ComObject<IPortableDeviceCapabilities> {
 public:
  explicit Capabilities(std::shared_ptr<Session> s) : s_(std::move(s)) {}

  HRESULT STDMETHODCALLTYPE GetSupportedCommands(IPortableDeviceKeyCollection** ppCommands) override {
    if (!ppCommands) return E_POINTER;
    *ppCommands = nullptr;
    Call c(*s_, "GetSupportedCommands");
    if (!c.ok()) return c.hr();
    return Give(NewKeys({WPD_COMMAND_MTP_EXT_EXECUTE_COMMAND_WITH_DATA_TO_READ, WPD_COMMAND_MTP_EXT_READ_DATA,
                         WPD_COMMAND_MTP_EXT_END_DATA_TRANSFER}),
                ppCommands);
  }
  HRESULT STDMETHODCALLTYPE GetCommandOptions(REFPROPERTYKEY, IPortableDeviceValues** ppOptions) override {
    if (!ppOptions) return E_POINTER;
    *ppOptions = nullptr;
    Call c(*s_, "GetCommandOptions");
    if (!c.ok()) return c.hr();
    return Give(NewValues(), ppOptions);
  }
  HRESULT STDMETHODCALLTYPE GetFunctionalCategories(IPortableDevicePropVariantCollection** ppCategories) override {
    if (!ppCategories) return E_POINTER;
    *ppCategories = nullptr;
    Call c(*s_, "GetFunctionalCategories");
    if (!c.ok()) return c.hr();
    std::vector<GUID> categories;
    if (!s_->phone().FunctionalObjects(WPD_FUNCTIONAL_CATEGORY_STORAGE).empty())
      categories.push_back(WPD_FUNCTIONAL_CATEGORY_STORAGE);
    categories.push_back(WPD_CATEGORY_MTP_EXT_VENDOR_OPERATIONS);
    return Give(ToGuids(categories), ppCategories);
  }
  HRESULT STDMETHODCALLTYPE GetFunctionalObjects(REFGUID Category,
                                                 IPortableDevicePropVariantCollection** ppObjectIDs) override {
    if (!ppObjectIDs) return E_POINTER;
    *ppObjectIDs = nullptr;
    Call c(*s_, "GetFunctionalObjects");
    if (!c.ok()) return c.hr();
    return Give(ToStrings(s_->phone().FunctionalObjects(Category)), ppObjectIDs);
  }
  HRESULT STDMETHODCALLTYPE GetSupportedContentTypes(REFGUID,
                                                     IPortableDevicePropVariantCollection** ppContentTypes) override {
    if (!ppContentTypes) return E_POINTER;
    *ppContentTypes = nullptr;
    Call c(*s_, "GetSupportedContentTypes");
    if (!c.ok()) return c.hr();
    return Give(ToGuids(s_->phone().SupportedContentTypes()), ppContentTypes);
  }
  // In the phone's order: the formats of the content type asked for (GUID_NULL: all).
  HRESULT STDMETHODCALLTYPE GetSupportedFormats(REFGUID ContentType,
                                                IPortableDevicePropVariantCollection** ppFormats) override {
    if (!ppFormats) return E_POINTER;
    *ppFormats = nullptr;
    Call c(*s_, "GetSupportedFormats");
    if (!c.ok()) return c.hr();
    return Give(ToGuids(s_->phone().SupportedFormats(ContentType)), ppFormats);
  }
  HRESULT STDMETHODCALLTYPE GetSupportedFormatProperties(REFGUID Format, IPortableDeviceKeyCollection** ppKeys) override {
    if (!ppKeys) return E_POINTER;
    *ppKeys = nullptr;
    Call c(*s_, "GetSupportedFormatProperties");
    if (!c.ok()) return c.hr();
    std::vector<PROPERTYKEY> keys = {WPD_OBJECT_ID, WPD_OBJECT_PARENT_ID, WPD_OBJECT_NAME,
                                     WPD_OBJECT_PERSISTENT_UNIQUE_ID, WPD_OBJECT_FORMAT, WPD_OBJECT_CONTENT_TYPE,
                                     WPD_OBJECT_SIZE, WPD_OBJECT_ORIGINAL_FILE_NAME, WPD_OBJECT_DATE_CREATED,
                                     WPD_OBJECT_DATE_MODIFIED};
    auto media = [&](const GUID& type) { return IsIn(s_->phone().SupportedFormats(type), Format); };
    if (media(WPD_CONTENT_TYPE_AUDIO) || media(WPD_CONTENT_TYPE_VIDEO))
      keys.insert(keys.end(), {WPD_MEDIA_TITLE, WPD_MEDIA_ARTIST, WPD_MEDIA_ALBUM_ARTIST, WPD_MUSIC_ALBUM,
                               WPD_MEDIA_GENRE, WPD_MUSIC_TRACK, WPD_MEDIA_DURATION, WPD_MEDIA_RELEASE_DATE,
                               WPD_MEDIA_COMPOSER, WPD_MEDIA_USER_EFFECTIVE_RATING, WPD_OBJECT_IS_DRM_PROTECTED});
    if (media(WPD_CONTENT_TYPE_IMAGE) || media(WPD_CONTENT_TYPE_VIDEO))
      keys.insert(keys.end(), {WPD_MEDIA_WIDTH, WPD_MEDIA_HEIGHT});
    if (media(WPD_CONTENT_TYPE_PLAYLIST)) keys.push_back(WPD_OBJECT_REFERENCES);
    return Give(NewKeys(std::move(keys)), ppKeys);
  }
  HRESULT STDMETHODCALLTYPE GetFixedPropertyAttributes(REFGUID, REFPROPERTYKEY, IPortableDeviceValues**) override {
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE Cancel() override { return E_NOTIMPL; }  // calls run to their end
  HRESULT STDMETHODCALLTYPE GetSupportedEvents(IPortableDevicePropVariantCollection** ppEvents) override {
    if (!ppEvents) return E_POINTER;
    *ppEvents = nullptr;
    Call c(*s_, "GetSupportedEvents");
    if (!c.ok()) return c.hr();
    return Give(ToGuids({WPD_EVENT_DEVICE_REMOVED, WPD_EVENT_DEVICE_RESET, WPD_EVENT_OBJECT_ADDED,
                         WPD_EVENT_OBJECT_REMOVED, WPD_EVENT_OBJECT_UPDATED}),
                ppEvents);
  }
  HRESULT STDMETHODCALLTYPE GetEventOptions(REFGUID, IPortableDeviceValues** ppOptions) override {
    if (!ppOptions) return E_POINTER;
    *ppOptions = nullptr;
    Call c(*s_, "GetEventOptions");
    if (!c.ok()) return c.hr();
    return Give(NewValues(), ppOptions);
  }

 private:
  template <class Itf>
  static HRESULT Give(Ref<Itf> made, Itf** out) {
    if (!made) return E_OUTOFMEMORY;
    *out = made.detach();
    return S_OK;
  }
  std::shared_ptr<Session> s_;
};

}  // namespace

HRESULT NewCapabilities(std::shared_ptr<Session> s, IPortableDeviceCapabilities** out) {
  return GiveOut(new (std::nothrow) Capabilities(std::move(s)), out);
}

}  // namespace kp::wpd
