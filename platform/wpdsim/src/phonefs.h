// The phone's folder on disk: names, the lock, and small file helpers.
#pragma once

#include <string>
#include <string_view>

#include <platform/win32/basetypes.h>

namespace kp::wpdsim {

bool ValidPhoneName(std::string_view name);
// $KPLATFORM_ROOT/devices/<name>; false for an invalid name or a missing folder.
bool PhoneDir(std::string_view name, std::string& dir);
// Takes the phone's exclusive lock (flock, so another process or another open in this one
// is refused with kAlreadyOpenResult); the lock goes with the descriptor.
HRESULT LockPhone(const std::string& dir, int& fd);
void RemoveFolderContents(const std::string& dir);
// Writes all of data, repeating short and interrupted writes.
bool WriteAll(int fd, const void* data, size_t size);

}  // namespace kp::wpdsim
