// The Portable Devices values: property keys, object formats, content types, functional
// categories, commands, events, resource keys and class ids.  The component, the simulated
// phone and the built-in property-set text all take their values from here.
#pragma once

#include <platform/win32/basetypes.h>
#include <platform/win32/dbt.h>
#include <platform/wpd/propkey.h>

namespace kp::wpd {
// Key sets (the fmtid of each family of keys).
inline constexpr GUID kObjectKeys = {0xEF6B490D, 0x5CD8, 0x437A, {0xAF, 0xFC, 0xDA, 0x8B, 0x60, 0xEE, 0x4A, 0x3C}};
inline constexpr GUID kMusicKeys = {0xB324F56A, 0xDC5D, 0x46E5, {0xB6, 0xDF, 0xD2, 0xEA, 0x41, 0x48, 0x88, 0xC6}};
inline constexpr GUID kMediaKeys = {0x2ED8BA05, 0x0AD3, 0x42DC, {0xB0, 0xD0, 0xBC, 0x95, 0xAC, 0x39, 0x6A, 0xC8}};
inline constexpr GUID kVideoKeys = {0x346F2163, 0xF998, 0x4146, {0x8B, 0x01, 0xD1, 0x9B, 0x4C, 0x00, 0xDE, 0x9A}};
inline constexpr GUID kDeviceKeys = {0x26D4979A, 0xE643, 0x4626, {0x9E, 0x2B, 0x73, 0x6D, 0xC0, 0xC9, 0x2F, 0xDC}};
inline constexpr GUID kStorageKeys = {0x01A3057A, 0x74D6, 0x4E80, {0xBE, 0xA7, 0xDC, 0x4C, 0x21, 0x2C, 0xE5, 0x0A}};
inline constexpr GUID kClientKeys = {0x204D9F0C, 0x2292, 0x4080, {0x9F, 0x42, 0x40, 0x66, 0x4E, 0x70, 0xF8, 0x59}};
inline constexpr GUID kFunctionalObjectKeys = {0x8F052D93, 0xABCA, 0x4FC5, {0xA5, 0xAB, 0xB0, 0x1D, 0xF4, 0xDB, 0xE5, 0x98}};
inline constexpr GUID kEventKeys = {0x15AB1953, 0xF817, 0x4FEF, {0xA9, 0x21, 0x56, 0x76, 0xE8, 0x38, 0xF6, 0xE0}};
inline constexpr GUID kResourceAttributeKeys = {0x1EB6F604, 0x9278, 0x429F, {0x93, 0xCC, 0x5B, 0xB8, 0xC0, 0x66, 0x56, 0xB6}};
inline constexpr GUID kCommonKeys = {0xF0422A9C, 0x5DC8, 0x4440, {0xB5, 0xBD, 0x5D, 0xF2, 0x88, 0x35, 0x65, 0x8A}};
inline constexpr GUID kMtpVendorOperations = {0x4D545058, 0x1A2E, 0x4106, {0xA3, 0x57, 0x77, 0x1E, 0x08, 0x19, 0xFC, 0x56}};

// The format of an MTP object format code: {XXXX0000-AE6C-4804-98BA-C57B46965FE7}.
constexpr GUID MtpFormat(uint16_t code) {
  return {static_cast<uint32_t>(code) << 16, 0xAE6C, 0x4804, {0x98, 0xBA, 0xC5, 0x7B, 0x46, 0x96, 0x5F, 0xE7}};
}
// The MTP code of a format that follows that rule; 0 for any other GUID.
constexpr uint16_t MtpFormatCode(const GUID& g) {
  const GUID base = MtpFormat(0);
  if ((g.Data1 & 0xFFFF) != 0 || g.Data2 != base.Data2 || g.Data3 != base.Data3) return 0;
  for (int i = 0; i < 8; ++i)
    if (g.Data4[i] != base.Data4[i]) return 0;
  return static_cast<uint16_t>(g.Data1 >> 16);
}
}  // namespace kp::wpd

#define KP_WPD_KEY(name, set, pid) inline constexpr PROPERTYKEY name = {kp::wpd::set, pid}

// ---- Object properties ----
KP_WPD_KEY(WPD_OBJECT_ID, kObjectKeys, 2);
KP_WPD_KEY(WPD_OBJECT_PARENT_ID, kObjectKeys, 3);
KP_WPD_KEY(WPD_OBJECT_NAME, kObjectKeys, 4);
KP_WPD_KEY(WPD_OBJECT_PERSISTENT_UNIQUE_ID, kObjectKeys, 5);
KP_WPD_KEY(WPD_OBJECT_FORMAT, kObjectKeys, 6);
KP_WPD_KEY(WPD_OBJECT_CONTENT_TYPE, kObjectKeys, 7);
KP_WPD_KEY(WPD_OBJECT_ISHIDDEN, kObjectKeys, 9);
KP_WPD_KEY(WPD_OBJECT_ISSYSTEM, kObjectKeys, 10);
KP_WPD_KEY(WPD_OBJECT_SIZE, kObjectKeys, 11);
KP_WPD_KEY(WPD_OBJECT_ORIGINAL_FILE_NAME, kObjectKeys, 12);
KP_WPD_KEY(WPD_OBJECT_NON_CONSUMABLE, kObjectKeys, 13);
KP_WPD_KEY(WPD_OBJECT_REFERENCES, kObjectKeys, 14);
KP_WPD_KEY(WPD_OBJECT_IS_DRM_PROTECTED, kObjectKeys, 17);
KP_WPD_KEY(WPD_OBJECT_DATE_CREATED, kObjectKeys, 18);
KP_WPD_KEY(WPD_OBJECT_DATE_MODIFIED, kObjectKeys, 19);
KP_WPD_KEY(WPD_OBJECT_CONTAINER_FUNCTIONAL_OBJECT_ID, kObjectKeys, 23);
KP_WPD_KEY(WPD_OBJECT_CAN_DELETE, kObjectKeys, 26);

// ---- Music, media and video properties ----
KP_WPD_KEY(WPD_MUSIC_ALBUM, kMusicKeys, 3);
KP_WPD_KEY(WPD_MUSIC_TRACK, kMusicKeys, 4);
KP_WPD_KEY(WPD_AUDIO_BITRATE, kMusicKeys, 9);
KP_WPD_KEY(WPD_MEDIA_COPYRIGHT, kMediaKeys, 4);
KP_WPD_KEY(WPD_MEDIA_COMPOSER, kMediaKeys, 11);
KP_WPD_KEY(WPD_MEDIA_RELEASE_DATE, kMediaKeys, 14);
KP_WPD_KEY(WPD_MEDIA_SAMPLE_RATE, kMediaKeys, 15);
KP_WPD_KEY(WPD_MEDIA_USER_EFFECTIVE_RATING, kMediaKeys, 17);
KP_WPD_KEY(WPD_MEDIA_TITLE, kMediaKeys, 18);
KP_WPD_KEY(WPD_MEDIA_DURATION, kMediaKeys, 19);
KP_WPD_KEY(WPD_MEDIA_WIDTH, kMediaKeys, 22);
KP_WPD_KEY(WPD_MEDIA_HEIGHT, kMediaKeys, 23);
KP_WPD_KEY(WPD_MEDIA_ARTIST, kMediaKeys, 24);
KP_WPD_KEY(WPD_MEDIA_ALBUM_ARTIST, kMediaKeys, 25);
KP_WPD_KEY(WPD_MEDIA_DESCRIPTION, kMediaKeys, 31);
KP_WPD_KEY(WPD_MEDIA_GENRE, kMediaKeys, 32);
KP_WPD_KEY(WPD_VIDEO_FRAMERATE, kVideoKeys, 15);

// ---- Device properties ----
KP_WPD_KEY(WPD_DEVICE_SYNC_PARTNER, kDeviceKeys, 2);
KP_WPD_KEY(WPD_DEVICE_FIRMWARE_VERSION, kDeviceKeys, 3);
KP_WPD_KEY(WPD_DEVICE_POWER_LEVEL, kDeviceKeys, 4);
KP_WPD_KEY(WPD_DEVICE_POWER_SOURCE, kDeviceKeys, 5);
KP_WPD_KEY(WPD_DEVICE_PROTOCOL, kDeviceKeys, 6);
KP_WPD_KEY(WPD_DEVICE_MANUFACTURER, kDeviceKeys, 7);
KP_WPD_KEY(WPD_DEVICE_MODEL, kDeviceKeys, 8);
KP_WPD_KEY(WPD_DEVICE_SERIAL_NUMBER, kDeviceKeys, 9);
KP_WPD_KEY(WPD_DEVICE_FRIENDLY_NAME, kDeviceKeys, 12);
KP_WPD_KEY(WPD_DEVICE_TYPE, kDeviceKeys, 15);
inline constexpr DWORD WPD_DEVICE_TYPE_GENERIC = 0;
inline constexpr DWORD WPD_DEVICE_TYPE_CAMERA = 1;
inline constexpr DWORD WPD_DEVICE_TYPE_MEDIA_PLAYER = 2;
inline constexpr DWORD WPD_DEVICE_TYPE_PHONE = 3;
inline constexpr DWORD WPD_POWER_SOURCE_BATTERY = 0;
inline constexpr DWORD WPD_POWER_SOURCE_EXTERNAL = 1;

// ---- Storage properties ----
KP_WPD_KEY(WPD_STORAGE_TYPE, kStorageKeys, 2);
KP_WPD_KEY(WPD_STORAGE_FILE_SYSTEM_TYPE, kStorageKeys, 3);
KP_WPD_KEY(WPD_STORAGE_CAPACITY, kStorageKeys, 4);
KP_WPD_KEY(WPD_STORAGE_FREE_SPACE_IN_BYTES, kStorageKeys, 5);
KP_WPD_KEY(WPD_STORAGE_DESCRIPTION, kStorageKeys, 7);
KP_WPD_KEY(WPD_STORAGE_SERIAL_NUMBER, kStorageKeys, 8);
KP_WPD_KEY(WPD_STORAGE_ACCESS_CAPABILITY, kStorageKeys, 11);
inline constexpr DWORD WPD_STORAGE_TYPE_FIXED_RAM = 3;
inline constexpr DWORD WPD_STORAGE_TYPE_REMOVABLE_RAM = 4;
inline constexpr DWORD WPD_STORAGE_ACCESS_CAPABILITY_READWRITE = 0;
inline constexpr DWORD WPD_STORAGE_ACCESS_CAPABILITY_READ_ONLY_WITHOUT_OBJECT_DELETION = 1;

// ---- Functional objects ----
KP_WPD_KEY(WPD_FUNCTIONAL_OBJECT_CATEGORY, kFunctionalObjectKeys, 2);
inline constexpr GUID WPD_FUNCTIONAL_CATEGORY_STORAGE = {0x23F05BBC, 0x15DE, 0x4C2A, {0xA5, 0x5B, 0xA9, 0xAF, 0x5C, 0xE4, 0x12, 0xEF}};
// The category of the MTP vendor-extension commands, also the key set of their parameters.
inline constexpr GUID WPD_CATEGORY_MTP_EXT_VENDOR_OPERATIONS = kp::wpd::kMtpVendorOperations;

// ---- Client information ----
KP_WPD_KEY(WPD_CLIENT_NAME, kClientKeys, 2);
KP_WPD_KEY(WPD_CLIENT_MAJOR_VERSION, kClientKeys, 3);
KP_WPD_KEY(WPD_CLIENT_MINOR_VERSION, kClientKeys, 4);
KP_WPD_KEY(WPD_CLIENT_REVISION, kClientKeys, 5);
KP_WPD_KEY(WPD_CLIENT_SECURITY_QUALITY_OF_SERVICE, kClientKeys, 8);
KP_WPD_KEY(WPD_CLIENT_DESIRED_ACCESS, kClientKeys, 9);

// ---- Content types ----
inline constexpr GUID WPD_CONTENT_TYPE_FUNCTIONAL_OBJECT = {0x99ED0160, 0x17FF, 0x4C44, {0x9D, 0x98, 0x1D, 0x7A, 0x6F, 0x94, 0x19, 0x21}};
inline constexpr GUID WPD_CONTENT_TYPE_FOLDER = {0x27E2E392, 0xA111, 0x48E0, {0xAB, 0x0C, 0xE1, 0x77, 0x05, 0xA0, 0x5F, 0x85}};
inline constexpr GUID WPD_CONTENT_TYPE_GENERIC_FILE = {0x0085E0A6, 0x8D34, 0x45D7, {0xBC, 0x5C, 0x44, 0x7E, 0x59, 0xC7, 0x3D, 0x48}};
inline constexpr GUID WPD_CONTENT_TYPE_UNSPECIFIED = {0x28D8D31E, 0x249C, 0x454E, {0xAA, 0xBC, 0x34, 0x88, 0x31, 0x68, 0xE6, 0x34}};
inline constexpr GUID WPD_CONTENT_TYPE_PROGRAM = {0xD269F96A, 0x247C, 0x4BFF, {0x98, 0xFB, 0x97, 0xF3, 0xC4, 0x92, 0x20, 0xE6}};
inline constexpr GUID WPD_CONTENT_TYPE_DOCUMENT = {0x680ADF52, 0x950A, 0x4041, {0x9B, 0x41, 0x65, 0xE3, 0x93, 0x64, 0x81, 0x55}};
inline constexpr GUID WPD_CONTENT_TYPE_AUDIO = {0x4AD2C85E, 0x5E2D, 0x45E5, {0x88, 0x64, 0x4F, 0x22, 0x9E, 0x3C, 0x6C, 0xF0}};
inline constexpr GUID WPD_CONTENT_TYPE_VIDEO = {0x9261B03C, 0x3D78, 0x4519, {0x85, 0xE3, 0x02, 0xC5, 0xE1, 0xF5, 0x0B, 0xB9}};
inline constexpr GUID WPD_CONTENT_TYPE_IMAGE = {0xEF2107D5, 0xA52A, 0x4243, {0xA2, 0x6B, 0x62, 0xD4, 0x17, 0x6D, 0x76, 0x03}};
inline constexpr GUID WPD_CONTENT_TYPE_PLAYLIST = {0x1A33F7E4, 0xAF13, 0x48F5, {0x99, 0x4E, 0x77, 0x36, 0x9D, 0xFE, 0x04, 0xA3}};
inline constexpr GUID WPD_CONTENT_TYPE_CONTACT_GROUP = {0x346B8932, 0x4C36, 0x40D8, {0x94, 0x15, 0x18, 0x28, 0x29, 0x1F, 0x9D, 0xE9}};
inline constexpr GUID WPD_CONTENT_TYPE_MEDIA_CAST = {0x5E88B3CC, 0x3E65, 0x4E62, {0xBF, 0xFF, 0x22, 0x94, 0x95, 0x25, 0x3A, 0xB0}};
inline constexpr GUID WPD_CONTENT_TYPE_CONTACT = {0xEABA8313, 0x4525, 0x4707, {0x9F, 0x0E, 0x87, 0xC6, 0x80, 0x8E, 0x94, 0x35}};
inline constexpr GUID WPD_CONTENT_TYPE_CALENDAR = {0xA1FD5967, 0x6023, 0x49A0, {0x9D, 0xF1, 0xF8, 0x06, 0x0B, 0xE7, 0x51, 0xB0}};
inline constexpr GUID WPD_CONTENT_TYPE_NETWORK_ASSOCIATION = {0x031DA7EE, 0x18C8, 0x4205, {0x84, 0x7E, 0x89, 0xA1, 0x12, 0x61, 0xD0, 0xF3}};
inline constexpr GUID WPD_CONTENT_TYPE_CERTIFICATE = {0xDC3876E8, 0xA948, 0x4060, {0x90, 0x50, 0xCB, 0xD7, 0x7E, 0x8A, 0x3D, 0x87}};

// ---- Object formats ----
inline constexpr GUID WPD_OBJECT_FORMAT_UNSPECIFIED = kp::wpd::MtpFormat(0x3000);
inline constexpr GUID WPD_OBJECT_FORMAT_PROPERTIES_ONLY = kp::wpd::MtpFormat(0x3001);
inline constexpr GUID WPD_OBJECT_FORMAT_TEXT = kp::wpd::MtpFormat(0x3004);
inline constexpr GUID WPD_OBJECT_FORMAT_WAVE = kp::wpd::MtpFormat(0x3008);
inline constexpr GUID WPD_OBJECT_FORMAT_MP3 = kp::wpd::MtpFormat(0x3009);
inline constexpr GUID WPD_OBJECT_FORMAT_AVI = kp::wpd::MtpFormat(0x300A);
inline constexpr GUID WPD_OBJECT_FORMAT_EXIF = kp::wpd::MtpFormat(0x3801);
inline constexpr GUID WPD_OBJECT_FORMAT_PNG = kp::wpd::MtpFormat(0x380B);
inline constexpr GUID WPD_OBJECT_FORMAT_WMA = kp::wpd::MtpFormat(0xB901);
inline constexpr GUID WPD_OBJECT_FORMAT_AAC = kp::wpd::MtpFormat(0xB903);
inline constexpr GUID WPD_OBJECT_FORMAT_WMV = kp::wpd::MtpFormat(0xB981);
inline constexpr GUID WPD_OBJECT_FORMAT_MP4 = kp::wpd::MtpFormat(0xB982);
inline constexpr GUID WPD_OBJECT_FORMAT_WPLPLAYLIST = kp::wpd::MtpFormat(0xBA10);
inline constexpr GUID WPD_OBJECT_FORMAT_M3UPLAYLIST = kp::wpd::MtpFormat(0xBA11);
inline constexpr GUID WPD_OBJECT_FORMAT_ABSTRACT_AV_PLAYLIST = kp::wpd::MtpFormat(0xBA05);
inline constexpr GUID WPD_OBJECT_FORMAT_ICON = {0x077232ED, 0x102C, 0x4638, {0x9C, 0x22, 0x83, 0xF1, 0x42, 0xBF, 0xC8, 0x22}};
inline constexpr GUID WPD_OBJECT_FORMAT_M4A = {0x30ABA7AC, 0x6FFD, 0x4C23, {0xA3, 0x59, 0x3E, 0x9B, 0x52, 0xF3, 0xF1, 0xC8}};

// ---- Resources ----
inline constexpr PROPERTYKEY WPD_RESOURCE_DEFAULT = {{0xE81E79BE, 0x34F0, 0x41BF, {0xB5, 0x3F, 0xF1, 0xA0, 0x6A, 0xE8, 0x78, 0x42}}, 0};
inline constexpr PROPERTYKEY WPD_RESOURCE_ALBUM_ART = {{0xF02AA354, 0x2300, 0x4E2D, {0xA1, 0xB9, 0x3B, 0x67, 0x30, 0xF7, 0xFA, 0x21}}, 0};
inline constexpr PROPERTYKEY WPD_RESOURCE_ICON = {{0xF195FED8, 0xAA28, 0x4EE3, {0xB1, 0x53, 0xE1, 0x82, 0xDD, 0x5E, 0xDC, 0x39}}, 0};
inline constexpr PROPERTYKEY WPD_RESOURCE_BRANDING_ART = {{0xB633B1AE, 0x6CAF, 0x4A87, {0x95, 0x89, 0x22, 0xDE, 0xD6, 0xDD, 0x58, 0x99}}, 0};
KP_WPD_KEY(WPD_RESOURCE_ATTRIBUTE_TOTAL_SIZE, kResourceAttributeKeys, 2);
KP_WPD_KEY(WPD_RESOURCE_ATTRIBUTE_CAN_READ, kResourceAttributeKeys, 3);
KP_WPD_KEY(WPD_RESOURCE_ATTRIBUTE_CAN_WRITE, kResourceAttributeKeys, 4);
KP_WPD_KEY(WPD_RESOURCE_ATTRIBUTE_CAN_DELETE, kResourceAttributeKeys, 5);
KP_WPD_KEY(WPD_RESOURCE_ATTRIBUTE_OPTIMAL_READ_BUFFER_SIZE, kResourceAttributeKeys, 6);
KP_WPD_KEY(WPD_RESOURCE_ATTRIBUTE_OPTIMAL_WRITE_BUFFER_SIZE, kResourceAttributeKeys, 7);

// ---- Commands and their parameters ----
KP_WPD_KEY(WPD_PROPERTY_COMMON_COMMAND_CATEGORY, kCommonKeys, 1001);
KP_WPD_KEY(WPD_PROPERTY_COMMON_COMMAND_ID, kCommonKeys, 1002);
KP_WPD_KEY(WPD_PROPERTY_COMMON_HRESULT, kCommonKeys, 1003);
KP_WPD_KEY(WPD_COMMAND_MTP_EXT_EXECUTE_COMMAND_WITH_DATA_TO_READ, kMtpVendorOperations, 13);
KP_WPD_KEY(WPD_COMMAND_MTP_EXT_READ_DATA, kMtpVendorOperations, 15);
KP_WPD_KEY(WPD_COMMAND_MTP_EXT_END_DATA_TRANSFER, kMtpVendorOperations, 17);
KP_WPD_KEY(WPD_PROPERTY_MTP_EXT_OPERATION_CODE, kMtpVendorOperations, 1001);
KP_WPD_KEY(WPD_PROPERTY_MTP_EXT_OPERATION_PARAMS, kMtpVendorOperations, 1002);
KP_WPD_KEY(WPD_PROPERTY_MTP_EXT_RESPONSE_CODE, kMtpVendorOperations, 1003);
KP_WPD_KEY(WPD_PROPERTY_MTP_EXT_RESPONSE_PARAMS, kMtpVendorOperations, 1004);
KP_WPD_KEY(WPD_PROPERTY_MTP_EXT_TRANSFER_CONTEXT, kMtpVendorOperations, 1006);
KP_WPD_KEY(WPD_PROPERTY_MTP_EXT_TRANSFER_TOTAL_DATA_SIZE, kMtpVendorOperations, 1007);
KP_WPD_KEY(WPD_PROPERTY_MTP_EXT_TRANSFER_NUM_BYTES_TO_READ, kMtpVendorOperations, 1008);
KP_WPD_KEY(WPD_PROPERTY_MTP_EXT_TRANSFER_NUM_BYTES_READ, kMtpVendorOperations, 1009);
KP_WPD_KEY(WPD_PROPERTY_MTP_EXT_TRANSFER_DATA, kMtpVendorOperations, 1012);

// ---- Events ----
KP_WPD_KEY(WPD_EVENT_PARAMETER_PNP_DEVICE_ID, kEventKeys, 2);
KP_WPD_KEY(WPD_EVENT_PARAMETER_EVENT_ID, kEventKeys, 3);
inline constexpr GUID WPD_EVENT_DEVICE_REMOVED = {0xE4CBCA1B, 0x6918, 0x48B9, {0x85, 0xEE, 0x02, 0xBE, 0x7C, 0x85, 0x0A, 0xF9}};
inline constexpr GUID WPD_EVENT_DEVICE_RESET = {0x7755CF53, 0xC1ED, 0x44F3, {0xB5, 0xA2, 0x45, 0x1E, 0x2C, 0x37, 0x6B, 0x27}};
inline constexpr GUID WPD_EVENT_OBJECT_ADDED = {0xA726DA95, 0xE207, 0x4B02, {0x8D, 0x44, 0xBE, 0xF2, 0xE8, 0x6C, 0xBF, 0xFC}};
inline constexpr GUID WPD_EVENT_OBJECT_REMOVED = {0xBE82AB88, 0xA52C, 0x4823, {0x96, 0xE5, 0xD0, 0x27, 0x26, 0x71, 0xFC, 0x38}};
inline constexpr GUID WPD_EVENT_OBJECT_UPDATED = {0x1445A759, 0x2E01, 0x485D, {0x9F, 0x27, 0xFF, 0x07, 0xDA, 0xE6, 0x97, 0xAB}};

// ---- Class ids and the device interface class ----
inline constexpr CLSID CLSID_PortableDeviceManager = {0x0AF10CEC, 0x2ECD, 0x4B92, {0x95, 0x81, 0x34, 0xF6, 0xAE, 0x06, 0x37, 0xF3}};
inline constexpr CLSID CLSID_PortableDevice = {0x728A21C5, 0x3D9E, 0x48D7, {0x98, 0x10, 0x86, 0x48, 0x48, 0xF0, 0xF4, 0x04}};
inline constexpr CLSID CLSID_PortableDeviceValues = {0x0C15D503, 0xD017, 0x47CE, {0x90, 0x16, 0x7B, 0x3F, 0x97, 0x87, 0x21, 0xCC}};
inline constexpr CLSID CLSID_PortableDeviceKeyCollection = {0xDE2D022D, 0x2480, 0x43BE, {0x97, 0xF0, 0xD1, 0xFA, 0x2C, 0xF9, 0x8F, 0x4F}};
inline constexpr CLSID CLSID_PortableDevicePropVariantCollection = {0x08A99E2F, 0x6D6D, 0x4B80, {0xAF, 0x5A, 0xBA, 0xF2, 0xBC, 0xBE, 0x4C, 0xB9}};
inline constexpr CLSID CLSID_PortableDeviceValuesCollection = {0x3882134D, 0x14CF, 0x4220, {0x9C, 0xB4, 0x43, 0x5F, 0x86, 0xD8, 0x3F, 0x60}};
inline constexpr CLSID CLSID_PortableDeviceFTM = {0xF7C0039A, 0x4762, 0x488A, {0xB4, 0xB3, 0x76, 0x0E, 0xF9, 0xA1, 0xBA, 0x9B}};
// GUID_DEVINTERFACE_WPD comes from dbt.h.

// The object id of the phone itself.
inline constexpr const char16_t* WPD_DEVICE_OBJECT_ID = u"DEVICE";

#undef KP_WPD_KEY
