#include <kutilitylib/ksystem.h>

#include <kutilitylib/kexception.h>

#include <platform/win32/environment.h>
#include <platform/win32/lasterror.h>

#include <vector>

CStringW CKSystem::ExpandEnvironment(const CStringW& strText) {
  KCATCH_BEGIN(u"CKSystem::ExpandEnvironment")
    constexpr DWORD kChars = 32768;
    std::vector<char16_t> buffer(kChars, u'\0');
    if (ExpandEnvironmentStringsW(strText, buffer.data(), kChars) == 0) KTHROW_LASTERROR();
    return CStringW(buffer.data());
  KCATCH_END_RETHROW
}
