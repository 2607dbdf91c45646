#include <atomic>
#include <cstring>
#include <limits>

#include <platform/com/comguard.h>
#include <platform/com/oleauto.h>
#include <platform/com/taskmem.h>

namespace {

// The descriptor is preceded by the element type, which SafeArrayGetVartype reads back.
struct Prefix {
  VARTYPE vt;
  BYTE pad[14];
};
static_assert(sizeof(Prefix) % alignof(SAFEARRAY) == 0);

// Arrays above this size are refused rather than asked of the allocator.
constexpr uint64_t kMaxDataBytes = std::numeric_limits<uint32_t>::max();

Prefix* PrefixOf(SAFEARRAY* psa) { return reinterpret_cast<Prefix*>(psa) - 1; }

size_t DescriptorBytes(UINT cDims) {
  return sizeof(Prefix) + sizeof(SAFEARRAY) + (cDims - 1) * sizeof(SAFEARRAYBOUND);
}

ULONG ElementSize(VARTYPE vt, USHORT& features) {
  features = FADF_HAVEVARTYPE;
  switch (vt) {
    case VT_I1:
    case VT_UI1:
      return 1;
    case VT_I2:
    case VT_UI2:
    case VT_BOOL:
      return 2;
    case VT_I4:
    case VT_UI4:
    case VT_INT:
    case VT_UINT:
    case VT_R4:
    case VT_ERROR:
      return 4;
    case VT_I8:
    case VT_UI8:
    case VT_R8:
    case VT_CY:
    case VT_DATE:
      return 8;
    case VT_DECIMAL:
      return 16;
    case VT_BSTR:
      features |= FADF_BSTR;
      return sizeof(BSTR);
    case VT_UNKNOWN:
      features |= FADF_UNKNOWN;
      return sizeof(IUnknown*);
    case VT_DISPATCH:
      features |= FADF_DISPATCH;
      return sizeof(IDispatch*);
    case VT_VARIANT:
      features |= FADF_VARIANT;
      return sizeof(VARIANT);
    default:
      return 0;
  }
}

bool TotalElements(const SAFEARRAY* psa, uint64_t& count) {
  count = 1;
  for (USHORT i = 0; i < psa->cDims; ++i) {
    count *= psa->rgsabound[i].cElements;  // both factors stay below 2^32
    if (count > kMaxDataBytes / psa->cbElements) return false;
  }
  return true;
}

uint64_t DataBytes(const SAFEARRAY* psa) {
  uint64_t n = 0;
  TotalElements(psa, n);
  return n * psa->cbElements;
}

std::atomic_ref<ULONG> Locks(SAFEARRAY* psa) { return std::atomic_ref<ULONG>(psa->cLocks); }

bool IsInterfaceArray(const SAFEARRAY* psa) { return psa->fFeatures & (FADF_UNKNOWN | FADF_DISPATCH); }

// Releases what elements [first, first + count) own.
void ReleaseElements(SAFEARRAY* psa, uint64_t first, uint64_t count) {
  BYTE* base = static_cast<BYTE*>(psa->pvData) + first * psa->cbElements;
  for (uint64_t i = 0; i < count; ++i) {
    void* cell = base + i * psa->cbElements;
    if (psa->fFeatures & FADF_BSTR) {
      SysFreeString(*static_cast<BSTR*>(cell));
    } else if (IsInterfaceArray(psa)) {
      if (auto* p = *static_cast<IUnknown**>(cell)) p->Release();
    } else if (psa->fFeatures & FADF_VARIANT) {
      VariantClear(static_cast<VARIANT*>(cell));
    }
  }
}

// Copies `count` elements into zeroed storage; on failure what was copied is released.
HRESULT CopyElements(SAFEARRAY* psa, const void* src, void* dst, uint64_t count) {
  const ULONG size = psa->cbElements;
  if (!(psa->fFeatures & (FADF_BSTR | FADF_UNKNOWN | FADF_DISPATCH | FADF_VARIANT))) {
    std::memcpy(dst, src, count * size);
    return S_OK;
  }
  for (uint64_t i = 0; i < count; ++i) {
    const void* from = static_cast<const BYTE*>(src) + i * size;
    void* to = static_cast<BYTE*>(dst) + i * size;
    HRESULT hr = S_OK;
    if (psa->fFeatures & FADF_BSTR) {
      BSTR b = *static_cast<const BSTR*>(from);
      if (b && !(*static_cast<BSTR*>(to) = SysAllocStringLen(b, SysStringLen(b)))) hr = E_OUTOFMEMORY;
    } else if (IsInterfaceArray(psa)) {
      IUnknown* p = *static_cast<IUnknown* const*>(from);
      if (p) p->AddRef();
      *static_cast<IUnknown**>(to) = p;
    } else {
      hr = VariantCopy(static_cast<VARIANT*>(to), static_cast<const VARIANT*>(from));
    }
    if (FAILED(hr)) {
      void* saved = psa->pvData;
      psa->pvData = dst;
      ReleaseElements(psa, 0, i);
      psa->pvData = saved;
      return hr;
    }
  }
  return S_OK;
}

HRESULT CellOf(SAFEARRAY* psa, const LONG* rgIndices, void** cell) {
  if (!psa || !rgIndices || !cell) return E_INVALIDARG;
  uint64_t offset = 0;
  for (USHORT i = 0; i < psa->cDims; ++i) {
    const SAFEARRAYBOUND& b = psa->rgsabound[i];
    const int64_t rel = static_cast<int64_t>(rgIndices[i]) - b.lLbound;
    if (rel < 0 || rel >= static_cast<int64_t>(b.cElements)) return DISP_E_BADINDEX;
    offset = offset * b.cElements + static_cast<uint64_t>(rel);
  }
  if (!psa->pvData) return E_UNEXPECTED;
  *cell = static_cast<BYTE*>(psa->pvData) + offset * psa->cbElements;
  return S_OK;
}

SAFEARRAY* CreateArray(VARTYPE vt, UINT cDims, const SAFEARRAYBOUND* bounds, bool reversed) {
  if (cDims == 0 || cDims > 0xFFFF || !bounds) return nullptr;
  USHORT features = 0;
  const ULONG size = ElementSize(vt, features);
  if (size == 0) return nullptr;
  auto* block = static_cast<BYTE*>(CoTaskMemAlloc(DescriptorBytes(cDims)));
  if (!block) return nullptr;
  std::memset(block, 0, DescriptorBytes(cDims));
  reinterpret_cast<Prefix*>(block)->vt = vt;
  auto* psa = reinterpret_cast<SAFEARRAY*>(block + sizeof(Prefix));
  psa->cDims = static_cast<USHORT>(cDims);
  psa->fFeatures = features;
  psa->cbElements = size;
  for (UINT i = 0; i < cDims; ++i) psa->rgsabound[i] = bounds[reversed ? cDims - 1 - i : i];
  uint64_t count = 0;
  if (!TotalElements(psa, count) || !(psa->pvData = CoTaskMemAlloc(count * size))) {
    CoTaskMemFree(block);
    return nullptr;
  }
  std::memset(psa->pvData, 0, count * size);
  return psa;
}

}  // namespace

SAFEARRAY* SafeArrayCreate(VARTYPE vt, UINT cDims, SAFEARRAYBOUND* rgsabound) {
  return CreateArray(vt, cDims, rgsabound, true);
}

SAFEARRAY* SafeArrayCreateVector(VARTYPE vt, LONG lLbound, ULONG cElements) {
  SAFEARRAYBOUND b{cElements, lLbound};
  return CreateArray(vt, 1, &b, false);
}

HRESULT SafeArrayDestroyData(SAFEARRAY* psa) try {
  if (!psa) return E_INVALIDARG;
  if (Locks(psa).load() != 0) return DISP_E_ARRAYISLOCKED;
  if (psa->pvData) {
    ReleaseElements(psa, 0, DataBytes(psa) / psa->cbElements);
    CoTaskMemFree(psa->pvData);
    psa->pvData = nullptr;
  }
  return S_OK;
} KP_COM_CATCH_RETURN()

HRESULT SafeArrayDestroy(SAFEARRAY* psa) try {
  if (!psa) return S_OK;
  if (HRESULT hr = SafeArrayDestroyData(psa); FAILED(hr)) return hr;
  CoTaskMemFree(PrefixOf(psa));
  return S_OK;
} KP_COM_CATCH_RETURN()

UINT SafeArrayGetDim(SAFEARRAY* psa) { return psa ? psa->cDims : 0; }
UINT SafeArrayGetElemsize(SAFEARRAY* psa) { return psa ? psa->cbElements : 0; }

HRESULT SafeArrayGetLBound(SAFEARRAY* psa, UINT nDim, LONG* plLbound) try {
  if (!psa || !plLbound) return E_INVALIDARG;
  if (nDim == 0 || nDim > psa->cDims) return DISP_E_BADINDEX;
  *plLbound = psa->rgsabound[psa->cDims - nDim].lLbound;
  return S_OK;
} KP_COM_CATCH_RETURN()

HRESULT SafeArrayGetUBound(SAFEARRAY* psa, UINT nDim, LONG* plUbound) try {
  if (!psa || !plUbound) return E_INVALIDARG;
  if (nDim == 0 || nDim > psa->cDims) return DISP_E_BADINDEX;
  const SAFEARRAYBOUND& b = psa->rgsabound[psa->cDims - nDim];
  // Wraps like the platform's LONG arithmetic for bounds at the edge of the range.
  *plUbound = static_cast<LONG>(static_cast<uint32_t>(b.lLbound) + b.cElements - 1u);
  return S_OK;
} KP_COM_CATCH_RETURN()

HRESULT SafeArrayGetVartype(SAFEARRAY* psa, VARTYPE* pvt) try {
  if (!psa || !pvt) return E_INVALIDARG;
  if (!(psa->fFeatures & FADF_HAVEVARTYPE)) return E_INVALIDARG;
  *pvt = PrefixOf(psa)->vt;
  return S_OK;
} KP_COM_CATCH_RETURN()

HRESULT SafeArrayLock(SAFEARRAY* psa) try {
  if (!psa) return E_INVALIDARG;
  Locks(psa).fetch_add(1);
  return S_OK;
} KP_COM_CATCH_RETURN()

HRESULT SafeArrayUnlock(SAFEARRAY* psa) try {
  if (!psa) return E_INVALIDARG;
  ULONG n = Locks(psa).load();
  do {
    if (n == 0) return E_UNEXPECTED;
  } while (!Locks(psa).compare_exchange_weak(n, n - 1));
  return S_OK;
} KP_COM_CATCH_RETURN()

HRESULT SafeArrayAccessData(SAFEARRAY* psa, void** ppvData) try {
  if (!psa || !ppvData) return E_INVALIDARG;
  SafeArrayLock(psa);
  *ppvData = psa->pvData;
  return S_OK;
} KP_COM_CATCH_RETURN()

HRESULT SafeArrayUnaccessData(SAFEARRAY* psa) try { return SafeArrayUnlock(psa); } KP_COM_CATCH_RETURN()

HRESULT SafeArrayPtrOfIndex(SAFEARRAY* psa, LONG* rgIndices, void** ppvData) try {
  return CellOf(psa, rgIndices, ppvData);
} KP_COM_CATCH_RETURN()

HRESULT SafeArrayGetElement(SAFEARRAY* psa, LONG* rgIndices, void* pv) try {
  if (!pv) return E_INVALIDARG;
  void* cell = nullptr;
  if (HRESULT hr = CellOf(psa, rgIndices, &cell); FAILED(hr)) return hr;
  SafeArrayLock(psa);
  if (psa->fFeatures & (FADF_BSTR | FADF_UNKNOWN | FADF_DISPATCH)) std::memset(pv, 0, psa->cbElements);
  if (psa->fFeatures & FADF_VARIANT) VariantInit(static_cast<VARIANT*>(pv));
  const HRESULT hr = CopyElements(psa, cell, pv, 1);
  SafeArrayUnlock(psa);
  return hr;
} KP_COM_CATCH_RETURN()

HRESULT SafeArrayPutElement(SAFEARRAY* psa, LONG* rgIndices, void* pv) try {
  void* cell = nullptr;
  if (HRESULT hr = CellOf(psa, rgIndices, &cell); FAILED(hr)) return hr;
  const bool pointerItself = psa->fFeatures & (FADF_BSTR | FADF_UNKNOWN | FADF_DISPATCH);
  if (!pv && !pointerItself) return E_INVALIDARG;
  SafeArrayLock(psa);
  HRESULT hr = S_OK;
  if (psa->fFeatures & FADF_BSTR) {
    BSTR fresh = nullptr;
    auto* b = static_cast<BSTR>(pv);
    if (b && !(fresh = SysAllocStringLen(b, SysStringLen(b)))) {
      hr = E_OUTOFMEMORY;
    } else {
      SysFreeString(*static_cast<BSTR*>(cell));
      *static_cast<BSTR*>(cell) = fresh;
    }
  } else if (pointerItself) {
    auto* p = static_cast<IUnknown*>(pv);
    if (p) p->AddRef();
    if (auto* old = *static_cast<IUnknown**>(cell)) old->Release();
    *static_cast<IUnknown**>(cell) = p;
  } else if (psa->fFeatures & FADF_VARIANT) {
    hr = VariantCopy(static_cast<VARIANT*>(cell), static_cast<const VARIANT*>(pv));
  } else {
    std::memcpy(cell, pv, psa->cbElements);
  }
  SafeArrayUnlock(psa);
  return hr;
} KP_COM_CATCH_RETURN()

HRESULT SafeArrayCopy(SAFEARRAY* psa, SAFEARRAY** ppsaOut) try {
  if (!ppsaOut) return E_INVALIDARG;
  *ppsaOut = nullptr;
  if (!psa) return S_OK;
  auto* block = static_cast<BYTE*>(CoTaskMemAlloc(DescriptorBytes(psa->cDims)));
  if (!block) return E_OUTOFMEMORY;
  std::memcpy(block, PrefixOf(psa), DescriptorBytes(psa->cDims));
  auto* copy = reinterpret_cast<SAFEARRAY*>(block + sizeof(Prefix));
  copy->cLocks = 0;
  copy->fFeatures &= ~(FADF_AUTO | FADF_STATIC | FADF_EMBEDDED | FADF_FIXEDSIZE);
  copy->pvData = nullptr;
  if (psa->pvData) {
    const uint64_t bytes = DataBytes(psa);
    copy->pvData = CoTaskMemAlloc(bytes);
    if (!copy->pvData) {
      CoTaskMemFree(block);
      return E_OUTOFMEMORY;
    }
    std::memset(copy->pvData, 0, bytes);
    if (HRESULT hr = CopyElements(copy, psa->pvData, copy->pvData, bytes / psa->cbElements); FAILED(hr)) {
      CoTaskMemFree(copy->pvData);
      CoTaskMemFree(block);
      return hr;
    }
  }
  *ppsaOut = copy;
  return S_OK;
} KP_COM_CATCH_RETURN()

HRESULT SafeArrayRedim(SAFEARRAY* psa, SAFEARRAYBOUND* psaboundNew) try {
  if (!psa || !psaboundNew) return E_INVALIDARG;
  if (Locks(psa).load() != 0 || (psa->fFeatures & FADF_FIXEDSIZE)) return DISP_E_ARRAYISLOCKED;
  uint64_t oldCount = 0;
  TotalElements(psa, oldCount);
  const SAFEARRAYBOUND saved = psa->rgsabound[0];
  psa->rgsabound[0] = *psaboundNew;
  uint64_t newCount = 0;
  if (!TotalElements(psa, newCount)) {
    psa->rgsabound[0] = saved;
    return E_OUTOFMEMORY;
  }
  // The outermost dimension varies slowest, so its cells are the tail of the storage.
  psa->rgsabound[0] = saved;
  if (newCount > oldCount || !psa->pvData) {
    void* grown = CoTaskMemRealloc(psa->pvData, newCount * psa->cbElements);
    if (!grown && newCount != 0) return E_OUTOFMEMORY;
    const uint64_t kept = psa->pvData ? oldCount : 0;
    if (grown) std::memset(static_cast<BYTE*>(grown) + kept * psa->cbElements, 0, (newCount - kept) * psa->cbElements);
    psa->pvData = grown;
  } else if (newCount < oldCount) {
    ReleaseElements(psa, newCount, oldCount - newCount);
    if (void* shrunk = CoTaskMemRealloc(psa->pvData, newCount == 0 ? 1 : newCount * psa->cbElements)) psa->pvData = shrunk;
  }
  psa->rgsabound[0] = *psaboundNew;
  return S_OK;
} KP_COM_CATCH_RETURN()
