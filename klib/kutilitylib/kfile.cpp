#include <kutilitylib/kfile.h>

#include <kutilitylib/kexception.h>
#include <kutilitylib/kfileutilities.h>

#include <platform/win32/io.h>
#include <platform/win32/winerror.h>

#include <algorithm>
#include <cerrno>
#include <climits>

CKFile::~CKFile() {
  KCATCH_BEGIN(u"CKFile::~CKFile")
    Close();
  KCATCH_END_LOG
}

void CKFile::Open(const CStringW& path) {
  KCATCH_BEGIN(u"CKFile::Open")
    OpenEx(path, _O_RDWR | _O_CREAT | _O_BINARY);
  KCATCH_END_RETHROW
}

void CKFile::OpenEx(const CStringW& path, int flags) {
  KCATCH_BEGIN(u"CKFile::OpenEx")
    // A second open would leak the first descriptor.
    Close();
    if (flags & (_O_WRONLY | _O_RDWR | _O_CREAT)) {
      CKFileUtilities::BuildDirectory(CKFileUtilities::GetPathFromFilename(path));
    } else if (!CKFileUtilities::FileExists(path)) {
      CKException error;
      error.AddSystemError(ERROR_FILE_NOT_FOUND, KPOS);
      error.AddInfo(u"File", path);
      throw error;
    }
    // Descriptors of the run time never pass to child processes here.
    const int file = _wopen(CKFileUtilities::GetUnicodePath(path), flags | _O_NOINHERIT, _S_IREAD | _S_IWRITE);
    if (file == -1) KTHROW_CRT(errno);
    m_nFile = file;
  KCATCH_END_RETHROW
}

void CKFile::WriteBytes(const void* data, size_t length) {
  KCATCH_BEGIN(u"CKFile::WriteBytes")
    CheckFileOpen();
    const auto* bytes = static_cast<const unsigned char*>(data);
    while (length > 0) {
      const unsigned int chunk = static_cast<unsigned int>(std::min<size_t>(length, INT_MAX));
      const int written = _write(m_nFile, bytes, chunk);
      if (written == -1) {
        if (errno == EINTR) continue;
        KTHROW_CRT(errno);
      }
      if (written == 0) KTHROW_CRT(ENOSPC);
      bytes += written;
      length -= static_cast<size_t>(written);
    }
  KCATCH_END_RETHROW
}

void CKFile::CheckFileOpen() const {
  KCATCH_BEGIN(u"CKFile::CheckFileOpen")
    if (m_nFile == -1) KTHROW_ERROR(KERR_FILE_NOT_OPEN);
  KCATCH_END_RETHROW
}

void CKFile::Close() noexcept {
  if (m_nFile != -1) {
    _close(m_nFile);
    m_nFile = -1;
  }
}
