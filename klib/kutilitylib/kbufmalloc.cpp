#include <kutilitylib/kbuf.h>

#include <kutilitylib/kexception.h>

#include <cstdlib>

CKBufMalloc::CKBufMalloc(LONGLONG nSize) {
  KCATCH_BEGIN(u"CKBufMalloc::CKBufMalloc")
    if (nSize > 0) Alloc(nSize);
  KCATCH_END_LOG
}

CKBufMalloc::~CKBufMalloc() {
  KCATCH_BEGIN(u"CKBufMalloc::~CKBufMalloc")
    Clear();
  KCATCH_END_LOG
}

void CKBufMalloc::Alloc(LONGLONG nSize) {
  KCATCH_BEGIN(u"CKBufMalloc::Alloc")
    Clear();
    CheckSize(nSize, kp_kfunction_);
    if (nSize == 0) return;
    m_pBuf = static_cast<BYTE*>(std::malloc(static_cast<size_t>(nSize)));
    if (!m_pBuf) KTHROW_SYSTEM(ERROR_OUTOFMEMORY);
    m_nSize = nSize;
  KCATCH_END_RETHROW
}

void CKBufMalloc::Realloc(LONGLONG nSize) {
  KCATCH_BEGIN(u"CKBufMalloc::Realloc")
    CheckSize(nSize, kp_kfunction_);
    if (nSize == 0) {
      Clear();
      return;
    }
    void* pBlock = std::realloc(m_pBuf, static_cast<size_t>(nSize));
    if (!pBlock) KTHROW_SYSTEM(ERROR_OUTOFMEMORY);
    m_pBuf = static_cast<BYTE*>(pBlock);
    m_nSize = nSize;
  KCATCH_END_RETHROW
}

void CKBufMalloc::Clear() {
  std::free(m_pBuf);
  m_pBuf = nullptr;
  m_nSize = 0;
}

std::span<const BYTE> CKBufMalloc::GetBlock() const {
  return {m_pBuf, static_cast<size_t>(m_nSize)};
}
