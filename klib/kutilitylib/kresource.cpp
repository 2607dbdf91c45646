#include <kutilitylib/kresource.h>

#include <kutilitylib/kbuf.h>
#include <kutilitylib/kexception.h>
#include <kutilitylib/kfileutilities.h>

#include <platform/win32/lasterror.h>
#include <platform/win32/module.h>

#include <cstdint>

namespace {

constexpr WORD kResourceId = 201;
constexpr const char16_t* kResourceType = u"RT_RCDATA";

}  // namespace

void CKResource::LoadBinaryResource(HMODULE hModule, CKBuf& buf) {
  KCATCH_BEGIN(u"CKResource::LoadBinaryResource")
    HRSRC hInfo = FindResourceW(hModule, MAKEINTRESOURCEW(kResourceId), kResourceType);
    if (hInfo == nullptr) KTHROW_LASTERROR();
    HGLOBAL hData = LoadResource(hModule, hInfo);
    if (hData == nullptr) KTHROW_LASTERROR();
    DWORD dwSize = SizeofResource(hModule, hInfo);
    const void* pBytes = LockResource(hData);
    // No pointer to bytes that exist is a failure, not a silently unchanged buffer.
    if (pBytes == nullptr && dwSize > 0) KTHROW_SYSTEM(ERROR_RESOURCE_DATA_NOT_FOUND);
    if (dwSize > static_cast<DWORD>(INT32_MAX)) KTHROW_SYSTEM(ERROR_ARITHMETIC_OVERFLOW);
    buf.Copy(pBytes, static_cast<int>(dwSize));
  KCATCH_END_RETHROW
}

CStringW CKResource::LoadTextResource(HMODULE hModule) {
  KCATCH_BEGIN(u"CKResource::LoadTextResource")
    CKBufMalloc buf;
    LoadBinaryResource(hModule, buf);
    return CKFileUtilities::FileContentToString(buf);
  KCATCH_END_RETHROW
}
