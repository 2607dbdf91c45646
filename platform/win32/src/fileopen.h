// The one way a file is opened, behind CreateFileW and the C run time's _wsopen_s: path
// mapping, creation dispositions, read-only files, folders and share modes.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include <platform/win32/basetypes.h>

#include "fileinfo.h"
#include "sharetable.h"

namespace kp::win32 {

struct OpenRequest {
  DWORD access = 0;  // Win32 access mask
  DWORD share = 0;
  DWORD disposition = 0;
  bool readOnlyNew = false;     // a created file gets no write bits
  bool allowDirectory = false;  // FILE_FLAG_BACKUP_SEMANTICS
  int extraFlags = 0;           // O_APPEND
};

struct OpenedFile {
  int fd = -1;
  std::string linuxPath;
  std::unique_ptr<ShareLock> share;
  FileInfo info;  // as opened
  bool existed = false;
  bool canRead = false, canWrite = false;
};

// ERROR_SUCCESS with `out` filled, or the Win32 error with nothing left open or created.
DWORD OpenFileCore(std::u16string_view path, const OpenRequest& request, OpenedFile& out);

}  // namespace kp::win32
