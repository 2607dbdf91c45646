// Path texts and local files: splitting and joining Windows paths, their long-path forms,
// folder chains, unique and clean file names, moving, deleting and sizing files, file
// times, and text files in UTF-16LE.  No state: every function may run on any thread.
#pragma once

#include <kutilitylib/kbuf.h>

#include <platform/atl/atlstr.h>
#include <platform/win32/basetypes.h>
#include <platform/win32/systime.h>

#include <cstddef>
#include <vector>

// What GetFileInfo reads of one file; the times are UTC.
struct SKFileInfo {
  SKFileInfo();

  DATE m_dtCreation;
  DATE m_dtLastAccess;
  DATE m_dtLastWrite;
  CStringW m_strPath;
  ULONGLONG m_nFileSize;
};

class CKFileUtilities {
 public:
  enum TextEncoding : int {
    TEXT_ENCODING_ANSI = 1,
    TEXT_ENCODING_UTF16LE = 2,
    TEXT_ENCODING_UTF16BE = 3,
    TEXT_ENCODING_UTF8 = 4,
  };

  // ---- path texts ----
  static CStringW GetFilenameFromPath(const CStringW& path);
  static CStringW GetPathFromFilename(const CStringW& path);
  static CStringW GetFilenameWithoutExtension(const CStringW& path);
  static CStringW GetFileExtension(const CStringW& path);
  static void EnsurePathSeparatorAtEnd(CStringW& path, const CStringW& separator);
  // Throws 1010 for an empty first part with a non-empty second.
  static CStringW ConcatPathname(const CStringW& first, const CStringW& second);
  static CStringW SetPathSeparator(const CStringW& path);
  static bool IsRelativePath(const CStringW& path);
  static bool IsURL(const CStringW& text);
  static CStringW GetUnicodePath(const CStringW& path);
  static CStringW RemoveUnicodePath(CStringW& path);

  // Makes `name` a file name that names one file directly inside any folder: the twelve
  // invalid characters and control characters become `replacement`, trailing dots and
  // spaces are dropped, a reserved device name gets "_" in front, and a name left empty,
  // "." or ".." becomes "_".  A replacement holding an invalid or control character
  // throws 1010.
  static CStringW ReplaceInvalidChars(CStringW& name, const CStringW& replacement);
  // True when `name` is a file name ReplaceInvalidChars leaves as it is.
  static bool IsValidFilename(const CStringW& name);
  // True when `path` is `folder` followed by one valid file name (separators "\" or "/",
  // long-path prefixes ignored, ASCII case ignored as the Windows file system does).
  static bool IsPathDirectlyInFolder(const CStringW& path, const CStringW& folder);

  // ---- files and folders ----
  static bool FileExists(const CStringW& path);
  static bool IsDirectory(const CStringW& path);
  static CStringW GetShortFilePath(const CStringW& path, bool& converted);
  static CStringW GetShortFilePath(const CStringW& path);
  static CStringW GetLongFilePath(const CStringW& path);
  static CStringW GetTempDirectory();
  static void BuildDirectory(const CStringW& path);
  static CStringW MakeFilenameUnique(CStringW& path);
  // Replaces the destination; moving a file onto itself (one file under both names) does
  // nothing.
  static void MoveFileW(const CStringW& source, const CStringW& destination);
  static void DeleteFileW(const CStringW& path, bool clearReadonly);
  static void SetFileReadonly(const CStringW& path);
  static ULONGLONG GetFileSize(const CStringW& path);
  static void GetFileInfo(const CStringW& path, SKFileInfo& info);

  // ---- text files ----
  // The bytes as text: by their byte-order mark (UTF-16LE, UTF-16BE, UTF-8), else by
  // IsTextUnicode, else in the ANSI code page up to the first NUL byte.  Invalid UTF-8 gives
  // the empty text.
  static CStringW FileContentToString(const void* data, size_t size);
  // The same under the buffer's lock; the buffer's bytes are left as they are.
  static CStringW FileContentToString(CKBuf& buffer);
  // Appends the mark (when wanted; ANSI has none) and the encoded text, without terminator.
  static void StringToFileContent(const CStringW& text, TextEncoding encoding, bool withByteOrderMark,
                                  std::vector<BYTE>& buffer);
  // The same appended to the buffer, grown by exactly the bytes added, under its lock.
  static void StringToFileContent(const CStringW& text, TextEncoding encoding, bool withByteOrderMark,
                                  CKBuf& buffer);
  // Appends in UTF-16LE; a file that is empty gets the byte-order mark first.
  static void WriteTextFile(const CStringW& path, const CStringW& text);
};
