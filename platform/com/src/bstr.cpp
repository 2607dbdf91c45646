#include <algorithm>
#include <cstring>
#include <limits>

#include <platform/com/oleauto.h>
#include <platform/com/taskmem.h>
#include <platform/win32/textutil.h>

namespace {

constexpr size_t kPrefix = sizeof(uint32_t);

uint32_t* Header(BSTR b) { return reinterpret_cast<uint32_t*>(reinterpret_cast<BYTE*>(b) - kPrefix); }

// A new BSTR of `bytes` bytes, copied from `data` (or zeroed), with its two zero bytes.
BSTR AllocBytes(const void* data, size_t bytes) {
  if (bytes > std::numeric_limits<uint32_t>::max() - kPrefix - 2) return nullptr;
  auto* block = static_cast<BYTE*>(CoTaskMemAlloc(kPrefix + bytes + 2));
  if (!block) return nullptr;
  const uint32_t len = static_cast<uint32_t>(bytes);
  std::memcpy(block, &len, kPrefix);
  if (data)
    std::memcpy(block + kPrefix, data, bytes);
  else
    std::memset(block + kPrefix, 0, bytes);
  block[kPrefix + bytes] = 0;
  block[kPrefix + bytes + 1] = 0;
  return reinterpret_cast<BSTR>(block + kPrefix);
}

}  // namespace

BSTR SysAllocString(const OLECHAR* psz) {
  if (!psz) return nullptr;
  return AllocBytes(psz, kp::Utf16Length(psz) * sizeof(OLECHAR));
}

BSTR SysAllocStringLen(const OLECHAR* strIn, UINT ui) {
  return AllocBytes(strIn, static_cast<size_t>(ui) * sizeof(OLECHAR));
}

BSTR SysAllocStringByteLen(LPCSTR psz, UINT len) { return AllocBytes(psz, len); }

INT SysReAllocString(BSTR* pbstr, const OLECHAR* psz) {
  if (!pbstr) return FALSE;
  BSTR fresh = SysAllocString(psz);
  if (psz && !fresh) return FALSE;
  SysFreeString(*pbstr);
  *pbstr = fresh;
  return TRUE;
}

INT SysReAllocStringLen(BSTR* pbstr, const OLECHAR* psz, UINT len) {
  if (!pbstr) return FALSE;
  BSTR fresh = SysAllocStringLen(psz, len);
  if (!fresh) return FALSE;
  if (!psz && *pbstr) {
    const UINT keep = std::min(len, SysStringLen(*pbstr));
    std::memcpy(fresh, *pbstr, keep * sizeof(OLECHAR));
  }
  SysFreeString(*pbstr);
  *pbstr = fresh;
  return TRUE;
}

void SysFreeString(BSTR bstrString) {
  if (bstrString) CoTaskMemFree(Header(bstrString));
}

UINT SysStringByteLen(BSTR bstr) {
  if (!bstr) return 0;
  uint32_t len;
  std::memcpy(&len, Header(bstr), kPrefix);
  return len;
}

UINT SysStringLen(BSTR pbstr) { return SysStringByteLen(pbstr) / sizeof(OLECHAR); }
