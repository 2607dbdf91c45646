#include <cstring>
#include <string_view>

#include <platform/win32/callguard.h>
#include <platform/win32/lasterror.h>
#include <platform/win32/sync.h>
#include <platform/win32/textutil.h>
#include <platform/win32/winerror.h>

#include <platform/win32/message.h>

namespace {

SECURITY_DESCRIPTOR* Descriptor(PSECURITY_DESCRIPTOR p) { return static_cast<SECURITY_DESCRIPTOR*>(p); }

bool IsUpper(char16_t c) { return c >= u'A' && c <= u'Z'; }
bool IsHex(char16_t c) { return (c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'f') || (c >= u'A' && c <= u'F'); }

// A trustee: a two-letter alias (WD, SY, BA, ...) or "S-1-..." with decimal parts.
bool ValidSid(std::u16string_view s) {
  if (s.size() == 2) return IsUpper(s[0]) && IsUpper(s[1]);
  if (s.size() < 5 || s.substr(0, 4) != u"S-1-") return false;
  bool digit = false;
  for (char16_t c : s.substr(4)) {
    if (c == u'-') {
      if (!digit) return false;
      digit = false;
    } else if (c >= u'0' && c <= u'9') {
      digit = true;
    } else {
      return false;
    }
  }
  return digit;
}

// Rights: 0x followed by hexadecimal digits, or two-letter codes one after another.
bool ValidRights(std::u16string_view s) {
  if (s.size() > 2 && s[0] == u'0' && (s[1] == u'x' || s[1] == u'X')) {
    for (char16_t c : s.substr(2))
      if (!IsHex(c)) return false;
    return s.size() <= 10;
  }
  if (s.empty() || s.size() % 2) return false;
  for (char16_t c : s)
    if (!IsUpper(c)) return false;
  return true;
}

bool ValidGuidOrEmpty(std::u16string_view s) {
  if (s.empty()) return true;
  if (s.size() != 36) return false;
  for (size_t i = 0; i < s.size(); ++i) {
    const bool dash = i == 8 || i == 13 || i == 18 || i == 23;
    if (dash ? s[i] != u'-' : !IsHex(s[i])) return false;
  }
  return true;
}

// "type;flags;rights;object;inherited object;trustee", without the parentheses.
bool ValidAce(std::u16string_view ace) {
  std::u16string_view fields[6];
  for (int i = 0; i < 6; ++i) {
    const size_t semi = ace.find(u';');
    if ((semi == std::u16string_view::npos) != (i == 5)) return false;
    fields[i] = ace.substr(0, semi);
    ace = i == 5 ? std::u16string_view() : ace.substr(semi + 1);
  }
  for (char16_t c : fields[0])
    if (!IsUpper(c)) return false;
  for (char16_t c : fields[1])
    if (!IsUpper(c)) return false;
  return !fields[0].empty() && fields[1].size() % 2 == 0 && ValidRights(fields[2]) && ValidGuidOrEmpty(fields[3]) &&
         ValidGuidOrEmpty(fields[4]) && ValidSid(fields[5]);
}

struct ParsedAcl {
  bool present = false;
  bool isProtected = false;
  WORD aces = 0;
};

// Flags (P, AI, AR and the like) and then "(ace)" entries.
bool ParseAcl(std::u16string_view s, ParsedAcl& acl) {
  acl.present = true;
  size_t i = 0;
  while (i < s.size() && s[i] != u'(') {
    if (s[i] == u'P') acl.isProtected = true;
    else if (!IsUpper(s[i])) return false;
    ++i;
  }
  while (i < s.size()) {
    if (s[i] != u'(') return false;
    const size_t close = s.find(u')', i);
    if (close == std::u16string_view::npos || !ValidAce(s.substr(i + 1, close - i - 1))) return false;
    ++acl.aces;
    i = close + 1;
  }
  return true;
}

bool ParseSddl(std::u16string_view s, ParsedAcl& dacl) {
  while (!s.empty()) {
    if (s.size() < 2 || s[1] != u':') return false;
    const char16_t part = s[0];
    // A part runs to the next "X:" that stands outside parentheses.
    size_t end = 2;
    int depth = 0;
    for (; end < s.size(); ++end) {
      if (s[end] == u'(') ++depth;
      else if (s[end] == u')') --depth;
      else if (depth == 0 && end + 1 < s.size() && s[end + 1] == u':' && IsUpper(s[end])) break;
    }
    const std::u16string_view body = s.substr(2, end - 2);
    s.remove_prefix(end);
    ParsedAcl sacl;
    switch (part) {
      case u'O':
      case u'G':
        if (!ValidSid(body)) return false;
        break;
      case u'D':
        if (!ParseAcl(body, dacl)) return false;
        break;
      case u'S':
        if (!ParseAcl(body, sacl)) return false;
        break;
      default:
        return false;
    }
  }
  return true;
}

}  // namespace

BOOL InitializeSecurityDescriptor(PSECURITY_DESCRIPTOR pSecurityDescriptor, DWORD dwRevision) try {
  if (!pSecurityDescriptor || dwRevision != SECURITY_DESCRIPTOR_REVISION) return kp::FailWith(ERROR_INVALID_PARAMETER);
  *Descriptor(pSecurityDescriptor) = SECURITY_DESCRIPTOR{};
  Descriptor(pSecurityDescriptor)->Revision = SECURITY_DESCRIPTOR_REVISION;
  return TRUE;
} KP_WIN32_CATCH_RETURN(FALSE)

BOOL IsValidSecurityDescriptor(PSECURITY_DESCRIPTOR pSecurityDescriptor) {
  return pSecurityDescriptor && Descriptor(pSecurityDescriptor)->Revision == SECURITY_DESCRIPTOR_REVISION;
}

BOOL SetSecurityDescriptorDacl(PSECURITY_DESCRIPTOR pSecurityDescriptor, BOOL bDaclPresent, PACL pDacl,
                               BOOL bDaclDefaulted) try {
  if (!IsValidSecurityDescriptor(pSecurityDescriptor)) return kp::FailWith(ERROR_INVALID_SECURITY_DESCR);
  auto* sd = Descriptor(pSecurityDescriptor);
  if (sd->Control & SE_SELF_RELATIVE) return kp::FailWith(ERROR_INVALID_SECURITY_DESCR);
  sd->Control &= static_cast<WORD>(~(SE_DACL_PRESENT | SE_DACL_DEFAULTED));
  if (bDaclPresent) {
    sd->Control |= SE_DACL_PRESENT;
    if (bDaclDefaulted) sd->Control |= SE_DACL_DEFAULTED;
  }
  sd->Dacl = bDaclPresent ? pDacl : nullptr;
  return TRUE;
} KP_WIN32_CATCH_RETURN(FALSE)

BOOL GetSecurityDescriptorDacl(PSECURITY_DESCRIPTOR pSecurityDescriptor, LPBOOL lpbDaclPresent, PACL* pDacl,
                               LPBOOL lpbDaclDefaulted) try {
  if (!IsValidSecurityDescriptor(pSecurityDescriptor)) return kp::FailWith(ERROR_INVALID_SECURITY_DESCR);
  if (!lpbDaclPresent || !pDacl || !lpbDaclDefaulted) return kp::FailWith(ERROR_INVALID_PARAMETER);
  const auto* sd = Descriptor(pSecurityDescriptor);
  *lpbDaclPresent = (sd->Control & SE_DACL_PRESENT) ? TRUE : FALSE;
  *lpbDaclDefaulted = (sd->Control & SE_DACL_DEFAULTED) ? TRUE : FALSE;
  *pDacl = sd->Dacl;
  return TRUE;
} KP_WIN32_CATCH_RETURN(FALSE)

BOOL ConvertStringSecurityDescriptorToSecurityDescriptorW(LPCWSTR StringSecurityDescriptor, DWORD StringSDRevision,
                                                         PSECURITY_DESCRIPTOR* SecurityDescriptor,
                                                         PULONG SecurityDescriptorSize) try {
  if (!StringSecurityDescriptor || !SecurityDescriptor || StringSDRevision != SDDL_REVISION_1)
    return kp::FailWith(ERROR_INVALID_PARAMETER);
  *SecurityDescriptor = nullptr;
  ParsedAcl dacl;
  if (!ParseSddl(std::u16string_view(StringSecurityDescriptor, kp::Utf16Length(StringSecurityDescriptor)), dacl))
    return kp::FailWith(ERROR_INVALID_SECURITY_DESCR);
  // One block: the descriptor, then its ACL, which the descriptor points into.
  constexpr SIZE_T kSize = sizeof(SECURITY_DESCRIPTOR) + sizeof(ACL);
  void* block = LocalAlloc(LMEM_ZEROINIT, kSize);
  if (!block) return kp::FailWith(ERROR_NOT_ENOUGH_MEMORY);
  auto* sd = static_cast<SECURITY_DESCRIPTOR*>(block);
  auto* acl = reinterpret_cast<ACL*>(static_cast<unsigned char*>(block) + sizeof(SECURITY_DESCRIPTOR));
  sd->Revision = SECURITY_DESCRIPTOR_REVISION;
  sd->Control = SE_SELF_RELATIVE;
  if (dacl.present) {
    sd->Control |= SE_DACL_PRESENT;
    if (dacl.isProtected) sd->Control |= SE_DACL_PROTECTED;
    acl->AclRevision = 2;
    acl->AclSize = sizeof(ACL);
    acl->AceCount = dacl.aces;
    sd->Dacl = acl;
  }
  if (SecurityDescriptorSize) *SecurityDescriptorSize = static_cast<ULONG>(kSize);
  *SecurityDescriptor = sd;
  return TRUE;
} KP_WIN32_CATCH_RETURN(FALSE)
