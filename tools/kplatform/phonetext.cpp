#include "phonetext.h"

#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <ctime>

#include <platform/win32/message.h>
#include <platform/win32/textutil.h>
#include <platform/win32/winerror.h>
#include <wpdsim/simulator.h>
#include <platform/wpd/wpdconstants.h>

namespace kptool {
namespace {

struct KeyNameEntry {
  PROPERTYKEY key;
  const char* name;
};
struct GuidNameEntry {
  GUID guid;
  const char* name;
};

#define KP_NAMED(x) {x, #x}
constexpr KeyNameEntry kKeyNames[] = {
    KP_NAMED(WPD_OBJECT_ID), KP_NAMED(WPD_OBJECT_PARENT_ID), KP_NAMED(WPD_OBJECT_NAME),
    KP_NAMED(WPD_OBJECT_PERSISTENT_UNIQUE_ID), KP_NAMED(WPD_OBJECT_FORMAT), KP_NAMED(WPD_OBJECT_CONTENT_TYPE),
    KP_NAMED(WPD_OBJECT_ISHIDDEN), KP_NAMED(WPD_OBJECT_ISSYSTEM), KP_NAMED(WPD_OBJECT_SIZE),
    KP_NAMED(WPD_OBJECT_ORIGINAL_FILE_NAME), KP_NAMED(WPD_OBJECT_NON_CONSUMABLE), KP_NAMED(WPD_OBJECT_REFERENCES),
    KP_NAMED(WPD_OBJECT_IS_DRM_PROTECTED), KP_NAMED(WPD_OBJECT_DATE_CREATED), KP_NAMED(WPD_OBJECT_DATE_MODIFIED),
    KP_NAMED(WPD_OBJECT_CONTAINER_FUNCTIONAL_OBJECT_ID), KP_NAMED(WPD_OBJECT_CAN_DELETE),
    KP_NAMED(WPD_MUSIC_ALBUM), KP_NAMED(WPD_MUSIC_TRACK), KP_NAMED(WPD_AUDIO_BITRATE), KP_NAMED(WPD_MEDIA_COPYRIGHT),
    KP_NAMED(WPD_MEDIA_COMPOSER), KP_NAMED(WPD_MEDIA_RELEASE_DATE), KP_NAMED(WPD_MEDIA_SAMPLE_RATE),
    KP_NAMED(WPD_MEDIA_USER_EFFECTIVE_RATING), KP_NAMED(WPD_MEDIA_TITLE), KP_NAMED(WPD_MEDIA_DURATION),
    KP_NAMED(WPD_MEDIA_WIDTH), KP_NAMED(WPD_MEDIA_HEIGHT), KP_NAMED(WPD_MEDIA_ARTIST),
    KP_NAMED(WPD_MEDIA_ALBUM_ARTIST), KP_NAMED(WPD_MEDIA_DESCRIPTION), KP_NAMED(WPD_MEDIA_GENRE),
    KP_NAMED(WPD_VIDEO_FRAMERATE), KP_NAMED(WPD_DEVICE_SYNC_PARTNER), KP_NAMED(WPD_DEVICE_FIRMWARE_VERSION),
    KP_NAMED(WPD_DEVICE_POWER_LEVEL), KP_NAMED(WPD_DEVICE_POWER_SOURCE), KP_NAMED(WPD_DEVICE_PROTOCOL),
    KP_NAMED(WPD_DEVICE_MANUFACTURER), KP_NAMED(WPD_DEVICE_MODEL), KP_NAMED(WPD_DEVICE_SERIAL_NUMBER),
    KP_NAMED(WPD_DEVICE_FRIENDLY_NAME), KP_NAMED(WPD_DEVICE_TYPE), KP_NAMED(WPD_STORAGE_TYPE),
    KP_NAMED(WPD_STORAGE_FILE_SYSTEM_TYPE), KP_NAMED(WPD_STORAGE_CAPACITY), KP_NAMED(WPD_STORAGE_FREE_SPACE_IN_BYTES),
    KP_NAMED(WPD_STORAGE_DESCRIPTION), KP_NAMED(WPD_STORAGE_SERIAL_NUMBER), KP_NAMED(WPD_STORAGE_ACCESS_CAPABILITY),
    KP_NAMED(WPD_FUNCTIONAL_OBJECT_CATEGORY), KP_NAMED(WPD_RESOURCE_DEFAULT), KP_NAMED(WPD_RESOURCE_ALBUM_ART),
    KP_NAMED(WPD_RESOURCE_ICON), KP_NAMED(WPD_RESOURCE_BRANDING_ART),
};

constexpr GuidNameEntry kGuidNames[] = {
    KP_NAMED(WPD_FUNCTIONAL_CATEGORY_STORAGE), KP_NAMED(WPD_CONTENT_TYPE_FUNCTIONAL_OBJECT),
    KP_NAMED(WPD_CONTENT_TYPE_FOLDER), KP_NAMED(WPD_CONTENT_TYPE_GENERIC_FILE), KP_NAMED(WPD_CONTENT_TYPE_UNSPECIFIED),
    KP_NAMED(WPD_CONTENT_TYPE_PROGRAM), KP_NAMED(WPD_CONTENT_TYPE_DOCUMENT), KP_NAMED(WPD_CONTENT_TYPE_AUDIO),
    KP_NAMED(WPD_CONTENT_TYPE_VIDEO), KP_NAMED(WPD_CONTENT_TYPE_IMAGE), KP_NAMED(WPD_CONTENT_TYPE_PLAYLIST),
    KP_NAMED(WPD_CONTENT_TYPE_CONTACT_GROUP), KP_NAMED(WPD_CONTENT_TYPE_MEDIA_CAST), KP_NAMED(WPD_CONTENT_TYPE_CONTACT),
    KP_NAMED(WPD_CONTENT_TYPE_CALENDAR), KP_NAMED(WPD_CONTENT_TYPE_NETWORK_ASSOCIATION),
    KP_NAMED(WPD_CONTENT_TYPE_CERTIFICATE), KP_NAMED(WPD_OBJECT_FORMAT_UNSPECIFIED),
    KP_NAMED(WPD_OBJECT_FORMAT_PROPERTIES_ONLY), KP_NAMED(WPD_OBJECT_FORMAT_TEXT), KP_NAMED(WPD_OBJECT_FORMAT_WAVE),
    KP_NAMED(WPD_OBJECT_FORMAT_MP3), KP_NAMED(WPD_OBJECT_FORMAT_AVI), KP_NAMED(WPD_OBJECT_FORMAT_EXIF),
    KP_NAMED(WPD_OBJECT_FORMAT_PNG), KP_NAMED(WPD_OBJECT_FORMAT_WMA), KP_NAMED(WPD_OBJECT_FORMAT_AAC),
    KP_NAMED(WPD_OBJECT_FORMAT_WMV), KP_NAMED(WPD_OBJECT_FORMAT_MP4), KP_NAMED(WPD_OBJECT_FORMAT_WPLPLAYLIST),
    KP_NAMED(WPD_OBJECT_FORMAT_M3UPLAYLIST), KP_NAMED(WPD_OBJECT_FORMAT_ABSTRACT_AV_PLAYLIST),
    KP_NAMED(WPD_OBJECT_FORMAT_ICON), KP_NAMED(WPD_OBJECT_FORMAT_M4A),
};
#undef KP_NAMED

std::string Printf(const char* format, auto... args) {
  char buf[128];
  std::snprintf(buf, sizeof buf, format, args...);
  return buf;
}

std::string Quoted(const std::u16string& s) { return "\"" + Printable(s) + "\""; }

// OLE dates count days from 1899-12-30; 25569 of them come before 1970-01-01.
std::string DateText(double oleDate) {
  if (!std::isfinite(oleDate) || oleDate < -657434 || oleDate > 2958466) return Printf("%g", oleDate);
  const time_t t = static_cast<time_t>(std::llround((oleDate - 25569.0) * 86400.0));
  struct tm tm{};
  gmtime_r(&t, &tm);
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y-%m-%d %H:%M:%S", &tm);
  return buf;
}

bool Escaped(char32_t c) {
  return c < 0x20 || (c >= 0x7F && c < 0xA0) || c == 0x200E || c == 0x200F || (c >= 0x2028 && c <= 0x202E) ||
         (c >= 0x2066 && c <= 0x2069) || (c >= 0xD800 && c <= 0xDFFF);
}

}  // namespace

std::string Printable(std::u16string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    char32_t c = text[i];
    if (c >= 0xD800 && c < 0xDC00 && i + 1 < text.size() && text[i + 1] >= 0xDC00 && text[i + 1] < 0xE000)
      c = 0x10000 + ((c - 0xD800) << 10) + (text[++i] - 0xDC00);
    if (c == u'\\') {
      out += "\\\\";
    } else if (Escaped(c)) {
      out += c < 0x100 ? Printf("\\x%02X", static_cast<unsigned>(c)) : Printf("\\u%04X", static_cast<unsigned>(c));
    } else if (c < 0x80) {
      out += static_cast<char>(c);
    } else {
      char16_t units[2];
      size_t n = 0;
      if (c >= 0x10000) {
        units[n++] = static_cast<char16_t>(0xD800 + ((c - 0x10000) >> 10));
        units[n++] = static_cast<char16_t>(0xDC00 + ((c - 0x10000) & 0x3FF));
      } else {
        units[n++] = static_cast<char16_t>(c);
      }
      out += kp::Utf16ToUtf8Lossy(std::u16string_view(units, n));
    }
  }
  return out;
}

std::string HumanSize(uint64_t bytes) {
  if (bytes < 1024) return std::to_string(bytes) + " B";
  static const char* const kUnits[] = {"KB", "MB", "GB", "TB", "PB", "EB"};
  double v = static_cast<double>(bytes) / 1024;
  size_t unit = 0;
  // Moves up a unit before rounding would print "1024.0".
  for (; v >= 1023.95 && unit + 1 < std::size(kUnits); ++unit) v /= 1024;
  return Printf("%.1f %s", v, kUnits[unit]);
}

bool ParseCapacity(std::string_view text, uint64_t& bytes) {
  uint64_t v = 0;
  size_t i = 0;
  for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
    if (v > (UINT64_MAX - 9) / 10) return false;
    v = v * 10 + static_cast<uint64_t>(text[i] - '0');
  }
  if (i == 0 || v == 0) return false;
  unsigned shift = 0;
  if (i + 1 == text.size()) {
    switch (text[i] | 0x20) {
      case 'k': shift = 10; break;
      case 'm': shift = 20; break;
      case 'g': shift = 30; break;
      case 't': shift = 40; break;
      default: return false;
    }
  } else if (i != text.size()) {
    return false;
  }
  if (v > (UINT64_MAX >> shift)) return false;
  bytes = v << shift;
  return true;
}

std::string Duration(uint64_t ms) {
  const uint64_t s = (ms + 500) / 1000;
  if (s >= 3600) return Printf("%" PRIu64 ":%02" PRIu64 ":%02" PRIu64, s / 3600, s / 60 % 60, s % 60);
  return Printf("%" PRIu64 ":%02" PRIu64, s / 60, s % 60);
}

std::string GuidText(const GUID& g) {
  return Printf("{%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X}", g.Data1, g.Data2, g.Data3, g.Data4[0],
                g.Data4[1], g.Data4[2], g.Data4[3], g.Data4[4], g.Data4[5], g.Data4[6], g.Data4[7]);
}

std::string KeyName(const PROPERTYKEY& key) {
  for (const auto& k : kKeyNames)
    if (k.key == key) return k.name;
  return GuidText(key.fmtid) + " " + std::to_string(key.pid);
}

std::string ValueText(const kp::wpdsim::Value& value) {
  using kp::wpdsim::Vt;
  switch (value.type()) {
    case Vt::Empty: return "(empty)";
    case Vt::I1:
    case Vt::I2:
    case Vt::I4:
    case Vt::I8: return std::to_string(value.AsSigned());
    case Vt::UI1:
    case Vt::UI2:
    case Vt::UI4:
    case Vt::UI8: return std::to_string(value.AsUnsigned());
    case Vt::R4:
    case Vt::R8: return Printf("%g", value.AsDouble());
    case Vt::Date: return DateText(value.AsDouble());
    case Vt::Error: return Printf("error 0x%08X", static_cast<uint32_t>(value.AsError()));
    case Vt::Bool: return value.AsBool() ? "true" : "false";
    case Vt::LpWStr: return Quoted(value.AsString());
    case Vt::Clsid: {
      const GUID g = value.AsGuid();
      for (const auto& n : kGuidNames)
        if (n.guid == g) return n.name;
      return GuidText(g);
    }
    case Vt::Buffer: return std::to_string(value.AsBuffer().size()) + " bytes";
    case Vt::Unsupported: break;
    case Vt::IdList: {
      std::string out = "[";
      for (const auto& id : value.AsIds()) out += (out.size() > 1 ? ", " : "") + Printable(id);
      return out + "]";
    }
  }
  return Printf("(type %u)", static_cast<unsigned>(value.type()));
}

std::string PhoneError(std::string_view name, HRESULT hr, std::string_view why) {
  const std::string phone = "phone \"" + Printable(kp::Utf8ToUtf16Lossy(name)) + "\"";
  if (hr == kp::wpdsim::kNoPhoneResult) return "there is no " + phone;
  if (hr == HRESULT_FROM_WIN32(ERROR_BUSY)) return phone + " is open in another process";
  if (hr == kp::wpdsim::kCorruptStoreResult)
    return phone + " has a corrupt store (" + (why.empty() ? std::string("not a readable phone database") : std::string(why)) +
           "); it was left as it is";
  if (hr == kp::wpdsim::kDiskFullResult) return phone + ": the disk is full";
  if (hr == HRESULT_FROM_WIN32(ERROR_ALREADY_EXISTS)) return phone + " exists already";
  std::string reason = Printf("error 0x%08X", static_cast<uint32_t>(hr));
  if (HRESULT_FACILITY(hr) == FACILITY_WIN32) {
    char16_t text[256];
    const DWORD n = FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
                                   HRESULT_CODE(hr), 0, text, 256);
    std::u16string_view t(text, n);
    while (!t.empty() && (t.back() == u'\n' || t.back() == u'\r' || t.back() == u'.')) t.remove_suffix(1);
    if (!t.empty()) reason = kp::Utf16ToUtf8Lossy(t) + Printf(" (0x%08X)", static_cast<uint32_t>(hr));
  }
  return phone + ": " + reason;
}

}  // namespace kptool
