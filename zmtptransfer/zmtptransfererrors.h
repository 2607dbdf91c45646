// The component's transfer codes, each with its one fixed message text.
#pragma once

#include <kutilitylib/kexception.h>

inline constexpr SKError ZERR_NOT_INITIALIZED{59002, u"MTP transfer not initialized."};
inline constexpr SKError ZERR_GET_STORAGE{59003, u"Failed to get WPD storage item."};
inline constexpr SKError ZERR_GET_PARENT{59004, u"Failed to get WPD parent object."};
inline constexpr SKError ZERR_TRANSFER{59005, u"Failed during transfer."};
inline constexpr SKError ZERR_COMMIT{59006, u"Failed to commit the object."};
inline constexpr SKError ZERR_GET_DATA_STREAM{59007, u"Failed to get data stream from device."};
inline constexpr SKError ZERR_BUSY{59008, u"MTP transfer is busy."};
inline constexpr SKError ZERR_READ_CUSTOM_PROPERTIES{59009, u"Failed to read custom properties."};
inline constexpr SKError ZERR_NO_FILENAME{59010, u"Object has no filename"};
inline constexpr SKError ZERR_NO_SUCH_OBJECT{59011, u"Specified object does not exists."};
inline constexpr SKError ZERR_ABORTED{59012, u"Operation is aborted."};
inline constexpr SKError ZERR_INVALID_FILTER{59013, u"Invalid filter parameter."};
inline constexpr SKError ZERR_NOT_ACCEPTED_TYPE{59014, u"Not accepted type."};
inline constexpr SKError ZERR_READ_FILE{59015, u"Failed to read file."};
inline constexpr SKError ZERR_CREATE_OBJECT{59016, u"Failed to create object on device."};
inline constexpr SKError ZERR_CREATE_PC_FILE{59017, u"Failed to create file on PC."};
inline constexpr SKError ZERR_DISK_FULL{59018, u"There is not enough space on the disk.."};
inline constexpr SKError ZERR_DEVICE_DISCONNECTED{59019, u"Device disconnected."};
