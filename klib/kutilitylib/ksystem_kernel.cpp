// Names and security of the library's named kernel objects.
#include <kutilitylib/ksystem.h>

#include <kutilitylib/kexception.h>

#include <platform/win32/message.h>
#include <platform/win32/sync.h>
#include <platform/win32/wcrt.h>

namespace {

constexpr char16_t kGlobalPrefix[] = u"Global\\";
constexpr int kMaxNameLength = 260 - 7;

// Everyone: wait and modify state (0x1 for mutexes, 0x2 for events); system, administrators
// and the owner (its creator): full control.  Protected, so nothing inherited widens it.
constexpr char16_t kDescriptorText[] =
    u"D:P(A;;0x00100003;;;WD)(A;;GA;;;SY)(A;;GA;;;BA)(A;;GA;;;OW)";

// Built once; its DACL is what every caller's descriptor points at.
class CSharedDescriptor {
 public:
  CSharedDescriptor() {
    if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(kDescriptorText, SDDL_REVISION_1, &m_pDescriptor,
                                                              nullptr))
      m_pDescriptor = nullptr;
  }
  ~CSharedDescriptor() {
    if (m_pDescriptor) LocalFree(m_pDescriptor);
  }
  CSharedDescriptor(const CSharedDescriptor&) = delete;
  CSharedDescriptor& operator=(const CSharedDescriptor&) = delete;

  PACL Dacl() const {
    BOOL present = FALSE;
    BOOL defaulted = FALSE;
    PACL dacl = nullptr;
    if (!m_pDescriptor || !GetSecurityDescriptorDacl(m_pDescriptor, &present, &dacl, &defaulted) || !present)
      return nullptr;
    return dacl;
  }

 private:
  PSECURITY_DESCRIPTOR m_pDescriptor = nullptr;
};

}  // namespace

void CKSystem::MakeKernelObjectName(CStringW& strName) {
  KCATCH_BEGIN(u"CKSystem::MakeKernelObjectName")
    std::u16string converted(strName.View());
    for (char16_t& c : converted) c = kiswalnum(c) ? ktowupper(c) : u'_';
    if (converted.size() > static_cast<size_t>(kMaxNameLength))
      converted.erase(0, converted.size() - kMaxNameLength);  // the end of a path tells it apart
    strName = CStringW(kGlobalPrefix + converted);
  KCATCH_END_RETHROW
}

void CKSystem::GetSecurityAttributes(SECURITY_ATTRIBUTES& sa, SECURITY_DESCRIPTOR& sd) {
  sa.nLength = sizeof(SECURITY_ATTRIBUTES);
  sa.bInheritHandle = FALSE;
  sa.lpSecurityDescriptor = nullptr;
  static const CSharedDescriptor shared;
  PACL dacl = shared.Dacl();
  if (!dacl || !InitializeSecurityDescriptor(&sd, SECURITY_DESCRIPTOR_REVISION) ||
      !SetSecurityDescriptorDacl(&sd, TRUE, dacl, FALSE))
    return;
  sd.Control |= SE_DACL_PROTECTED;
  sa.lpSecurityDescriptor = &sd;
}
