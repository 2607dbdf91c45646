// A file opened through the C run time's descriptor calls on wide paths, with the library's
// error reporting.
#pragma once

#include <platform/atl/atlstr.h>
#include <platform/win32/basetypes.h>

class CKFile {
 public:
  CKFile() = default;
  CKFile(const CKFile&) = delete;
  CKFile& operator=(const CKFile&) = delete;
  virtual ~CKFile();

  // Read and write, created when missing, binary (_O_RDWR | _O_CREAT | _O_BINARY).
  void Open(const CStringW& path);
  // A file already open is closed first.  Opens that may write create the missing folders;
  // a read-only open of a missing file throws ERROR_FILE_NOT_FOUND with the info "File".
  void OpenEx(const CStringW& path, int flags);
  // Writes all `length` bytes at the current position, repeating short and interrupted
  // writes.
  void WriteBytes(const void* data, size_t length);
  // Throws 2006 "File not open." when no file is open.
  void CheckFileOpen() const;
  void Close() noexcept;

  bool IsOpen() const { return m_nFile != -1; }

 private:
  int m_nFile = -1;
};
