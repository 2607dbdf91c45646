// Files, folders and Windows path texts.
//
// Every call takes a Windows path text and maps it onto Linux with kp::MapWindowsPath (the
// only place that does so).  Errors are Win32 values through SetLastError.
#pragma once

#include <string>
#include <string_view>

#include <platform/win32/accessrights.h>
#include <platform/win32/basetypes.h>

namespace kp {

// Maps a Windows path text onto a Linux path (UTF-8).  Returns ERROR_SUCCESS or the error:
//  - "\\?\" and "\\?\UNC\" prefixes are stripped; "\" and "/" are both separators and runs
//    of them count as one.
//  - "X:" (any letter, either case) is the folder KPLATFORM_DRIVES names for it
//    ("D=/mnt/data;T=/tmp/t"), else "/".  "X:name" has no per-drive current folder here: it
//    is "X:\name".
//  - A rooted "\x" is "/x"; a relative path stays relative to the current folder.
//  - "\\server\share\rest" and "\\?\UNC\server\share\rest" are
//    $KPLATFORM_UNC_ROOT/server/share/rest; without that variable ERROR_BAD_NETPATH.
//  - In a plain path "." and ".." are resolved on the text as Windows does (".." never climbs
//    above the drive or share; a relative path keeps its leading ".."), a component ending
//    in one "." loses it, and trailing dots and spaces of the last component are dropped.
//    In a "\\?\" path "." and ".." components are ERROR_INVALID_NAME, and nothing is dropped.
//  - "\\?\" followed by anything but a drive or "UNC\", and "\\.\" device paths, are
//    ERROR_INVALID_NAME; so are embedded NULs and lone surrogates.  The empty text is
//    ERROR_PATH_NOT_FOUND; a text over 32767 characters ERROR_FILENAME_EXCED_RANGE.
//  - A trailing separator is kept ("C:\a\" is "/a/").
KP_WIN32_API DWORD MapWindowsPath(std::u16string_view path, std::string& linuxPath);

// The Windows text shown for an absolute Linux path: the drive of KPLATFORM_DRIVES whose
// folder holds it (the longest match), else a share below $KPLATFORM_UNC_ROOT, else "C:"
// when C is not remapped, else a rooted "\..." text.  MapWindowsPath maps it back.
// ERROR_NO_UNICODE_TRANSLATION for a name that is not UTF-8, ERROR_BAD_PATHNAME for a
// relative path.
KP_WIN32_API DWORD LinuxToWindowsPath(std::string_view linuxPath, std::u16string& windowsPath);

}  // namespace kp

// ---- Access, sharing, creation ----
#define FILE_READ_DATA 0x0001u
#define FILE_WRITE_DATA 0x0002u
#define FILE_APPEND_DATA 0x0004u
#define FILE_READ_EA 0x0008u
#define FILE_WRITE_EA 0x0010u
#define FILE_READ_ATTRIBUTES 0x0080u
#define FILE_WRITE_ATTRIBUTES 0x0100u

#define FILE_SHARE_READ 0x1u
#define FILE_SHARE_WRITE 0x2u
#define FILE_SHARE_DELETE 0x4u

#define CREATE_NEW 1u
#define CREATE_ALWAYS 2u
#define OPEN_EXISTING 3u
#define OPEN_ALWAYS 4u
#define TRUNCATE_EXISTING 5u

#define FILE_ATTRIBUTE_READONLY 0x1u
#define FILE_ATTRIBUTE_HIDDEN 0x2u
#define FILE_ATTRIBUTE_SYSTEM 0x4u
#define FILE_ATTRIBUTE_DIRECTORY 0x10u
#define FILE_ATTRIBUTE_ARCHIVE 0x20u
#define FILE_ATTRIBUTE_NORMAL 0x80u
#define FILE_ATTRIBUTE_TEMPORARY 0x100u
#define INVALID_FILE_ATTRIBUTES 0xFFFFFFFFu

#define FILE_FLAG_WRITE_THROUGH 0x80000000u
#define FILE_FLAG_OVERLAPPED 0x40000000u
#define FILE_FLAG_NO_BUFFERING 0x20000000u
#define FILE_FLAG_RANDOM_ACCESS 0x10000000u
#define FILE_FLAG_SEQUENTIAL_SCAN 0x08000000u
#define FILE_FLAG_DELETE_ON_CLOSE 0x04000000u
#define FILE_FLAG_BACKUP_SEMANTICS 0x02000000u

#define FILE_BEGIN 0u
#define FILE_CURRENT 1u
#define FILE_END 2u
#define INVALID_SET_FILE_POINTER 0xFFFFFFFFu
#define INVALID_FILE_SIZE 0xFFFFFFFFu

#define FILE_TYPE_UNKNOWN 0u
#define FILE_TYPE_DISK 1u
#define FILE_TYPE_CHAR 2u
#define FILE_TYPE_PIPE 3u

#define MOVEFILE_REPLACE_EXISTING 0x1u
#define MOVEFILE_COPY_ALLOWED 0x2u
#define MOVEFILE_DELAY_UNTIL_REBOOT 0x4u
#define MOVEFILE_WRITE_THROUGH 0x8u

struct OVERLAPPED;
using LPOVERLAPPED = OVERLAPPED*;

struct WIN32_FIND_DATAW {
  DWORD dwFileAttributes;
  FILETIME ftCreationTime;
  FILETIME ftLastAccessTime;
  FILETIME ftLastWriteTime;
  DWORD nFileSizeHigh;
  DWORD nFileSizeLow;
  DWORD dwReserved0;
  DWORD dwReserved1;
  WCHAR cFileName[MAX_PATH];
  WCHAR cAlternateFileName[14];
};
using PWIN32_FIND_DATAW = WIN32_FIND_DATAW*;
using LPWIN32_FIND_DATAW = WIN32_FIND_DATAW*;

struct WIN32_FILE_ATTRIBUTE_DATA {
  DWORD dwFileAttributes;
  FILETIME ftCreationTime;
  FILETIME ftLastAccessTime;
  FILETIME ftLastWriteTime;
  DWORD nFileSizeHigh;
  DWORD nFileSizeLow;
};
using LPWIN32_FILE_ATTRIBUTE_DATA = WIN32_FILE_ATTRIBUTE_DATA*;

enum GET_FILEEX_INFO_LEVELS { GetFileExInfoStandard, GetFileExMaxInfoLevel };

struct BY_HANDLE_FILE_INFORMATION {
  DWORD dwFileAttributes;
  FILETIME ftCreationTime;
  FILETIME ftLastAccessTime;
  FILETIME ftLastWriteTime;
  DWORD dwVolumeSerialNumber;  // the device number folded to 32 bits
  DWORD nFileSizeHigh;
  DWORD nFileSizeLow;
  DWORD nNumberOfLinks;
  DWORD nFileIndexHigh;  // the inode number
  DWORD nFileIndexLow;
};
using LPBY_HANDLE_FILE_INFORMATION = BY_HANDLE_FILE_INFORMATION*;

// ---- Handles on files ----

// Opens or creates a file (or, with FILE_FLAG_BACKUP_SEMANTICS, a folder).  Descriptors are
// always close-on-exec, whatever the security attributes say; the template is ignored.
// Share modes are enforced between the opens of this process only (keyed by device and
// inode); other processes are not checked.  Access without read or write data (0,
// FILE_READ_ATTRIBUTES) takes part in no sharing check.  FILE_FLAG_DELETE_ON_CLOSE removes
// the file when this handle's last reference goes, even if other handles remain.
// FILE_ATTRIBUTE_READONLY creates the file without write bits; a file whose owner cannot
// write refuses write access with ERROR_ACCESS_DENIED (even for root).
KP_WIN32_API HANDLE CreateFileW(LPCWSTR lpFileName, DWORD dwDesiredAccess, DWORD dwShareMode,
                                LPSECURITY_ATTRIBUTES lpSecurityAttributes, DWORD dwCreationDisposition,
                                DWORD dwFlagsAndAttributes, HANDLE hTemplateFile);

// Synchronous only: an OVERLAPPED is ERROR_INVALID_PARAMETER.  ReadFile reads until the count
// or the end of the file.  WriteFile repeats short and interrupted writes; when the disk
// fills after some bytes it reports those and succeeds, with none ERROR_DISK_FULL.
KP_WIN32_API BOOL ReadFile(HANDLE hFile, LPVOID lpBuffer, DWORD nNumberOfBytesToRead, LPDWORD lpNumberOfBytesRead,
                           LPOVERLAPPED lpOverlapped);
KP_WIN32_API BOOL WriteFile(HANDLE hFile, LPCVOID lpBuffer, DWORD nNumberOfBytesToWrite, LPDWORD lpNumberOfBytesWritten,
                            LPOVERLAPPED lpOverlapped);

// Without lpDistanceToMoveHigh a position beyond 32 bits is ERROR_INVALID_PARAMETER and the
// pointer does not move.  Success sets the last error to NO_ERROR, so a position whose low
// part is INVALID_SET_FILE_POINTER can be told from a failure.
KP_WIN32_API DWORD SetFilePointer(HANDLE hFile, LONG lDistanceToMove, PLONG lpDistanceToMoveHigh, DWORD dwMoveMethod);
KP_WIN32_API BOOL SetFilePointerEx(HANDLE hFile, LARGE_INTEGER liDistanceToMove, PLARGE_INTEGER lpNewFilePointer,
                                   DWORD dwMoveMethod);
KP_WIN32_API BOOL SetEndOfFile(HANDLE hFile);
KP_WIN32_API BOOL FlushFileBuffers(HANDLE hFile);
// Success sets the last error to NO_ERROR (see SetFilePointer).
KP_WIN32_API DWORD GetFileSize(HANDLE hFile, LPDWORD lpFileSizeHigh);
KP_WIN32_API BOOL GetFileSizeEx(HANDLE hFile, PLARGE_INTEGER lpFileSize);
// The creation time is the birth time where the file system keeps it, else the change time.
KP_WIN32_API BOOL GetFileTime(HANDLE hFile, LPFILETIME lpCreationTime, LPFILETIME lpLastAccessTime,
                              LPFILETIME lpLastWriteTime);
// The creation time cannot be set on Linux and is ignored.
KP_WIN32_API BOOL SetFileTime(HANDLE hFile, const FILETIME* lpCreationTime, const FILETIME* lpLastAccessTime,
                              const FILETIME* lpLastWriteTime);
KP_WIN32_API BOOL GetFileInformationByHandle(HANDLE hFile, LPBY_HANDLE_FILE_INFORMATION lpFileInformation);
KP_WIN32_API DWORD GetFileType(HANDLE hFile);

// ---- Names and folders ----

// Exact names, or "*" and "?" in the last component, matched ignoring ASCII case ("*.*" is
// "*").  Entries come sorted ignoring case; "." and ".." are listed as the folder holds them.
// Names that are not UTF-8 are skipped.  An exact name is looked up as written (Linux
// names keep their case).  cAlternateFileName is always empty.
KP_WIN32_API HANDLE FindFirstFileW(LPCWSTR lpFileName, LPWIN32_FIND_DATAW lpFindFileData);
KP_WIN32_API BOOL FindNextFileW(HANDLE hFindFile, LPWIN32_FIND_DATAW lpFindFileData);
KP_WIN32_API BOOL FindClose(HANDLE hFindFile);

// DIRECTORY for folders, READONLY when the owner cannot write, HIDDEN for names beginning
// with ".", NORMAL when none of these apply.
KP_WIN32_API DWORD GetFileAttributesW(LPCWSTR lpFileName);
KP_WIN32_API BOOL GetFileAttributesExW(LPCWSTR lpFileName, GET_FILEEX_INFO_LEVELS fInfoLevelId,
                                       LPVOID lpFileInformation);
// Only READONLY has an effect: set, it removes every write bit; clear, it gives the owner
// write permission.
KP_WIN32_API BOOL SetFileAttributesW(LPCWSTR lpFileName, DWORD dwFileAttributes);

KP_WIN32_API BOOL CreateDirectoryW(LPCWSTR lpPathName, LPSECURITY_ATTRIBUTES lpSecurityAttributes);
KP_WIN32_API BOOL RemoveDirectoryW(LPCWSTR lpPathName);
// A folder or a read-only file is ERROR_ACCESS_DENIED; a file open in this process without
// FILE_SHARE_DELETE is ERROR_SHARING_VIOLATION.
KP_WIN32_API BOOL DeleteFileW(LPCWSTR lpFileName);

// An existing destination is ERROR_ALREADY_EXISTS unless MOVEFILE_REPLACE_EXISTING; one
// file under two names is a success that changes nothing.  Across file systems a file is
// copied to a temporary name beside the destination, renamed, then the source removed
// (MOVEFILE_COPY_ALLOWED; folders give ERROR_NOT_SAME_DEVICE), so a failure leaves no partial
// destination.  MOVEFILE_DELAY_UNTIL_REBOOT is not supported (ERROR_INVALID_PARAMETER).
KP_WIN32_API BOOL MoveFileExW(LPCWSTR lpExistingFileName, LPCWSTR lpNewFileName, DWORD dwFlags);
KP_WIN32_API BOOL MoveFileW(LPCWSTR lpExistingFileName, LPCWSTR lpNewFileName);  // with MOVEFILE_COPY_ALLOWED
// Copies data, permissions and the last write time through a temporary name.
KP_WIN32_API BOOL CopyFileW(LPCWSTR lpExistingFileName, LPCWSTR lpNewFileName, BOOL bFailIfExists);

// Buffer sizes as on the platform: too small a buffer returns the size needed including the
// terminating NUL; success returns the length without it.
//
// There are no 8.3 names here: both return the path text unchanged when it exists, and fail
// with ERROR_FILE_NOT_FOUND or ERROR_PATH_NOT_FOUND when it does not.
KP_WIN32_API DWORD GetLongPathNameW(LPCWSTR lpszShortPath, LPWSTR lpszLongPath, DWORD cchBuffer);
KP_WIN32_API DWORD GetShortPathNameW(LPCWSTR lpszLongPath, LPWSTR lpszShortPath, DWORD cchBuffer);
// On the text only, with the rules of MapWindowsPath; relative and rooted texts are taken
// from the current folder as GetCurrentDirectoryW shows it; "\\?\" texts come back as given.
KP_WIN32_API DWORD GetFullPathNameW(LPCWSTR lpFileName, DWORD nBufferLength, LPWSTR lpBuffer, LPWSTR* lpFilePart);
// The Linux current folder as kp::LinuxToWindowsPath shows it ("C:\home\user").
KP_WIN32_API DWORD GetCurrentDirectoryW(DWORD nBufferLength, LPWSTR lpBuffer);
KP_WIN32_API BOOL SetCurrentDirectoryW(LPCWSTR lpPathName);
// $TMP, $TEMP or $TMPDIR (a Linux path is shown as a Windows text), else a folder private to
// the user: $XDG_RUNTIME_DIR/kplatform-tmp, else the state root's tmp, created 0700; a
// folder that is a link or belongs to someone else is not used, a wider mode is narrowed.
// The text ends in "\".
KP_WIN32_API DWORD GetTempPathW(DWORD nBufferLength, LPWSTR lpBuffer);
// lpPathName + up to three characters of the prefix + the unique number in hex + ".TMP".
// With uUnique 0 a number is chosen and the file created empty (never an existing one).
// lpTempFileName holds at least MAX_PATH characters.
KP_WIN32_API UINT GetTempFileNameW(LPCWSTR lpPathName, LPCWSTR lpPrefixString, UINT uUnique, LPWSTR lpTempFileName);
