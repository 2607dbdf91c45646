#include "keytable.h"

#include <unordered_map>

#include <platform/win32/winerror.h>
#include <platform/wpd/wpdconstants.h>

namespace kp::wpdsim {

namespace {
constexpr KeyInfo kKeys[] = {
    {WPD_OBJECT_ID, Vt::LpWStr, false, false},
    {WPD_OBJECT_PARENT_ID, Vt::LpWStr, false, true},
    {WPD_OBJECT_NAME, Vt::LpWStr, true, true},
    {WPD_OBJECT_PERSISTENT_UNIQUE_ID, Vt::LpWStr, false, false},
    {WPD_OBJECT_FORMAT, Vt::Clsid, false, true},
    {WPD_OBJECT_CONTENT_TYPE, Vt::Clsid, false, true},
    {WPD_OBJECT_ISHIDDEN, Vt::Bool, true, true},
    {WPD_OBJECT_ISSYSTEM, Vt::Bool, true, true},
    {WPD_OBJECT_SIZE, Vt::UI8, false, true},
    {WPD_OBJECT_ORIGINAL_FILE_NAME, Vt::LpWStr, true, true},
    {WPD_OBJECT_NON_CONSUMABLE, Vt::Bool, true, true},
    {WPD_OBJECT_REFERENCES, Vt::IdList, true, true},
    {WPD_OBJECT_IS_DRM_PROTECTED, Vt::Bool, true, true},
    {WPD_OBJECT_DATE_CREATED, Vt::Date, true, true},
    {WPD_OBJECT_DATE_MODIFIED, Vt::Date, true, true},
    {WPD_OBJECT_CONTAINER_FUNCTIONAL_OBJECT_ID, Vt::LpWStr, false, false},
    {WPD_OBJECT_CAN_DELETE, Vt::Bool, false, false},
    {WPD_MUSIC_ALBUM, Vt::LpWStr, true, true},
    {WPD_MUSIC_TRACK, Vt::UI4, true, true},
    {WPD_AUDIO_BITRATE, Vt::UI4, true, true},
    {WPD_MEDIA_COPYRIGHT, Vt::LpWStr, true, true},
    {WPD_MEDIA_COMPOSER, Vt::LpWStr, true, true},
    {WPD_MEDIA_RELEASE_DATE, Vt::Date, true, true},
    {WPD_MEDIA_SAMPLE_RATE, Vt::UI4, true, true},
    {WPD_MEDIA_USER_EFFECTIVE_RATING, Vt::UI4, true, true},
    {WPD_MEDIA_TITLE, Vt::LpWStr, true, true},
    {WPD_MEDIA_DURATION, Vt::UI8, true, true},
    {WPD_MEDIA_WIDTH, Vt::UI4, true, true},
    {WPD_MEDIA_HEIGHT, Vt::UI4, true, true},
    {WPD_MEDIA_ARTIST, Vt::LpWStr, true, true},
    {WPD_MEDIA_ALBUM_ARTIST, Vt::LpWStr, true, true},
    {WPD_MEDIA_DESCRIPTION, Vt::LpWStr, true, true},
    {WPD_MEDIA_GENRE, Vt::LpWStr, true, true},
    {WPD_VIDEO_FRAMERATE, Vt::UI4, true, true},
    {WPD_DEVICE_SYNC_PARTNER, Vt::LpWStr, true, false},
    {WPD_DEVICE_FIRMWARE_VERSION, Vt::LpWStr, false, false},
    {WPD_DEVICE_POWER_LEVEL, Vt::UI4, false, false},
    {WPD_DEVICE_POWER_SOURCE, Vt::UI4, false, false},
    {WPD_DEVICE_PROTOCOL, Vt::LpWStr, false, false},
    {WPD_DEVICE_MANUFACTURER, Vt::LpWStr, false, false},
    {WPD_DEVICE_MODEL, Vt::LpWStr, false, false},
    {WPD_DEVICE_SERIAL_NUMBER, Vt::LpWStr, false, false},
    {WPD_DEVICE_FRIENDLY_NAME, Vt::LpWStr, true, false},
    {WPD_DEVICE_TYPE, Vt::UI4, false, false},
    {WPD_STORAGE_TYPE, Vt::UI4, false, false},
    {WPD_STORAGE_FILE_SYSTEM_TYPE, Vt::LpWStr, false, false},
    {WPD_STORAGE_CAPACITY, Vt::UI8, false, false},
    {WPD_STORAGE_FREE_SPACE_IN_BYTES, Vt::UI8, false, false},
    {WPD_STORAGE_DESCRIPTION, Vt::LpWStr, false, false},
    {WPD_STORAGE_SERIAL_NUMBER, Vt::LpWStr, false, false},
    {WPD_STORAGE_ACCESS_CAPABILITY, Vt::UI4, false, false},
    {WPD_FUNCTIONAL_OBJECT_CATEGORY, Vt::Clsid, false, false},
};

const std::unordered_map<PROPERTYKEY, const KeyInfo*, kp::PropertyKeyHash>& Index() {
  static const auto* index = [] {
    auto* m = new std::unordered_map<PROPERTYKEY, const KeyInfo*, kp::PropertyKeyHash>;
    for (const auto& k : kKeys) m->emplace(k.key, &k);
    return m;
  }();
  return *index;
}
}  // namespace

const KeyInfo* FindKey(const PROPERTYKEY& key) {
  auto it = Index().find(key);
  return it == Index().end() ? nullptr : it->second;
}

bool IsObjectKey(const PROPERTYKEY& key) {
  const GUID& f = key.fmtid;
  return f == kp::wpd::kObjectKeys || f == kp::wpd::kMediaKeys || f == kp::wpd::kMusicKeys ||
         f == kp::wpd::kVideoKeys;
}

HRESULT ValueForKey(const PROPERTYKEY& key, const Value& v, Value& out) {
  if (v.type() == Vt::Unsupported) return E_INVALIDARG;
  const KeyInfo* info = FindKey(key);
  if (!info) {
    out = v;
    return S_OK;
  }
  return ConvertValue(v, info->type, out) ? S_OK : E_INVALIDARG;
}

}  // namespace kp::wpdsim
