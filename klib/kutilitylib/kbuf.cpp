#include <kutilitylib/kbuf.h>

#include <kutilitylib/kexception.h>

#include <cstring>
#include <functional>
#include <vector>

void CKBuf::CheckSize(LONGLONG nSize, const char16_t* function) {
  if (nSize < 0) throw CKException(KERR_INVALID_PARAMETER, KFILE, __LINE__, function);
  if (nSize > MAX_SIZE) throw CKException().AddSystemError(ERROR_OUTOFMEMORY, KFILE, __LINE__, function);
}

void CKBuf::FillFrom(const void* pSource, LONGLONG nLength) {
  try {
    CKLockHolder holder(*this);
    std::memcpy(GetBuf(), pSource, static_cast<size_t>(nLength));
  } catch (...) {
    // Never keep bytes that were not copied; the first failure is the one reported.
    try {
      Clear();
    } catch (...) {
    }
    throw;
  }
}

void CKBuf::Copy(const void* pSource, int nLength) {
  KCATCH_BEGIN(u"CKBuf::Copy")
    std::vector<BYTE> temporary;
    if (nLength > 0) {
      if (!pSource) KTHROW_ERROR(KERR_INVALID_PARAMETER);
      const std::span<const BYTE> block = GetBlock();
      const BYTE* source = static_cast<const BYTE*>(pSource);
      const std::less<const BYTE*> before;
      // Clear would free a source inside this buffer: take its bytes out first.
      if (!block.empty() && !before(source, block.data()) && before(source, block.data() + block.size())) {
        temporary.assign(source, source + nLength);
        pSource = temporary.data();
      }
    }
    Clear();
    if (nLength < 1) return;
    Alloc(nLength);
    FillFrom(pSource, nLength);
  KCATCH_END_RETHROW
}

CKBuf& CKBuf::operator=(CKBuf& source) {
  KCATCH_BEGIN(u"CKBuf::operator =")
    // Alloc would free the very bytes to be copied.
    if (&source == this) return *this;
    CKLockHolder sourceLock(source);
    const LONGLONG nSize = source.GetSize();
    if (nSize > 0) {
      const BYTE* pBytes = source.GetBuf();
      Alloc(nSize);
      FillFrom(pBytes, nSize);
    }
    return *this;
  KCATCH_END_RETHROW
}
