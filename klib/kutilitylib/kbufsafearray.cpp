#include <kutilitylib/kbuf.h>

#include <kutilitylib/kexception.h>
#include <kutilitylib/kvariant.h>

#include <platform/com/comdef.h>
#include <platform/com/oleauto.h>

namespace {

constexpr VARTYPE kByteArray = VT_ARRAY | VT_UI1;

}  // namespace

CKBufSafeArray::CKBufSafeArray() : m_var{} { VariantInit(&m_var); }

CKBufSafeArray::~CKBufSafeArray() {
  KCATCH_BEGIN(u"CKBufSafeArray::~CKBufSafeArray")
    Clear();
  KCATCH_END_LOG
  VariantClear(&m_var);
}

SAFEARRAY* CKBufSafeArray::Array() const { return m_var.vt == kByteArray ? m_var.parray : nullptr; }

void CKBufSafeArray::CheckVariantType() const {
  KCATCH_BEGIN(u"CKBufSafeArray::CheckVariantType")
    if (!Array()) KTHROW_ERROR(KERR_INVALID_VARIANT_TYPE);
  KCATCH_END_RETHROW
}

bool CKBufSafeArray::Lock() {
  KCATCH_BEGIN(u"CKBufSafeArray::Lock")
    CheckVariantType();
    void* pData = nullptr;
    if (const HRESULT hr = SafeArrayAccessData(m_var.parray, &pData); FAILED(hr)) KTHROW_HR(hr);
    m_pData = static_cast<BYTE*>(pData);
    ++m_nLocks;
    return true;
  KCATCH_END_RETHROW
}

void CKBufSafeArray::Unlock() {
  KCATCH_BEGIN(u"CKBufSafeArray::Unlock")
    CheckVariantType();
    if (const HRESULT hr = SafeArrayUnaccessData(m_var.parray); FAILED(hr)) KTHROW_HR(hr);
    if (m_nLocks > 0 && --m_nLocks == 0) m_pData = nullptr;
  KCATCH_END_RETHROW
}

void CKBufSafeArray::Alloc(LONGLONG nSize) {
  KCATCH_BEGIN(u"CKBufSafeArray::Alloc")
    Clear();
    CheckSize(nSize, kp_kfunction_);
    SAFEARRAY* psa = SafeArrayCreateVector(VT_UI1, 0, static_cast<ULONG>(nSize));
    // Creation sets no last error: a failure is the memory that ran out.
    if (!psa) KTHROW_SYSTEM(ERROR_OUTOFMEMORY);
    m_var.parray = psa;
    m_var.vt = kByteArray;
  KCATCH_END_RETHROW
}

void CKBufSafeArray::Realloc(LONGLONG nSize) {
  KCATCH_BEGIN(u"CKBufSafeArray::Realloc")
    CheckSize(nSize, kp_kfunction_);
    SAFEARRAYBOUND bound{static_cast<ULONG>(nSize), 0};
    if (const HRESULT hr = SafeArrayRedim(Array(), &bound); FAILED(hr)) KTHROW_HR(hr);
  KCATCH_END_RETHROW
}

BYTE* CKBufSafeArray::GetBuf() {
  KCATCH_BEGIN(u"CKBufSafeArray::GetBuf")
    if (m_nLocks == 0) KTHROW_ERROR(KERR_ARRAY_NOT_LOCKED);
    return m_pData;
  KCATCH_END_RETHROW
}

void CKBufSafeArray::Clear() {
  KCATCH_BEGIN(u"CKBufSafeArray::Clear")
    while (m_nLocks > 0) Unlock();
    if (const HRESULT hr = VariantClear(&m_var); FAILED(hr)) _com_issue_error(hr);
    m_pData = nullptr;
  KCATCH_END_RETHROW
}

LONGLONG CKBufSafeArray::GetSize() const {
  KCATCH_BEGIN(u"CKBufSafeArray::GetSize")
    if (m_var.vt == VT_EMPTY) return 0;
    CheckVariantType();
    return CKVariant::GetSafeArraySize(m_var);
  KCATCH_END_RETHROW
}

void CKBufSafeArray::Detach(VARIANT* pResult) {
  KCATCH_BEGIN(u"CKBufSafeArray::Detach")
    if (!pResult) KTHROW_ERROR(KERR_INVALID_PARAMETER);
    // A locked array could never be cleared by its new owner.
    while (m_nLocks > 0) Unlock();
    VariantInit(pResult);
    pResult->vt = m_var.vt;
    pResult->parray = m_var.parray;
    VariantInit(&m_var);
    m_var.parray = nullptr;
    m_pData = nullptr;
  KCATCH_END_RETHROW
}

std::span<const BYTE> CKBufSafeArray::GetBlock() const {
  SAFEARRAY* psa = Array();
  if (!psa || !psa->pvData) return {};
  return {static_cast<const BYTE*>(psa->pvData), psa->rgsabound[0].cElements};
}
