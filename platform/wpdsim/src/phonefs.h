// The phone's folder on disk: names, the lock, leftovers of dead processes, and small file
// helpers.
#pragma once

#include <sys/types.h>

#include <string>
#include <string_view>

#include <platform/win32/basetypes.h>

namespace kp::wpdsim {

bool ValidPhoneName(std::string_view name);
// $KPLATFORM_ROOT/devices/<name>; false for an invalid name or a missing folder.
bool PhoneDir(std::string_view name, std::string& dir);

// Takes the lock of the phone whose folder dirFd is.  Any number of openers, in this and
// other processes, hold it shared; alone is true when this one got it exclusively (nobody
// else holds the phone), so that it may clear what crashed processes left before calling
// ShareLock.  kNoPhoneResult when the phone was removed meanwhile.
HRESULT LockPhone(int dirFd, int& lockFd, bool& alone);
void ShareLock(int lockFd);
// The lock file is gone from its folder: the phone was removed (perhaps by force) while held.
bool LockFileRemoved(int lockFd);
// The first bytes of the lock file, mapped shared by every Phone object on the phone in any
// process: a counter each bumps after every commit, so that a reader finds nothing new
// without asking the store, and the mark a forced removal leaves for the holders.  nullptr
// when it cannot be mapped (callers then ask the store and the file system each time).
struct SharedPage {
  uint64_t changes;
  uint64_t removed;
};
SharedPage* MapSharedPage(int lockFd);
void UnmapSharedPage(SharedPage* page);

// True when no process has the id (a leftover named after it may go).
bool ProcessGone(pid_t pid);
// Removes ".new-<name>-<pid>" folders of creates whose process is gone from the devices root.
void RemoveLeftoverCreates(const std::string& root);
// Removes staged uploads in the folder dirFd/sub: all of them, or only those named
// "<pid>-<n>.part" after a process that is gone.
void RemoveStagedUploads(int dirFd, bool all);

void RemoveFolderContents(const std::string& dir);
// Writes all of data, repeating short and interrupted writes.
bool WriteAll(int fd, const void* data, size_t size);
// Renames from to to (both relative to dirFd) unless to exists: 0 or the errno (EEXIST when
// something is there).
int MoveNoReplace(int dirFd, const std::string& from, const std::string& to);

}  // namespace kp::wpdsim
