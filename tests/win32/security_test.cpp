#include <gtest/gtest.h>

#include <platform/win32/handleapi.h>
#include <platform/win32/lasterror.h>
#include <platform/win32/message.h>
#include <platform/win32/sync.h>
#include <platform/win32/winerror.h>


namespace {

TEST(Security, DescriptorKeepsItsDacl) {
  SECURITY_DESCRIPTOR sd;
  EXPECT_FALSE(InitializeSecurityDescriptor(&sd, 2));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
  ASSERT_TRUE(InitializeSecurityDescriptor(&sd, SECURITY_DESCRIPTOR_REVISION));
  ACL acl{};
  ASSERT_TRUE(SetSecurityDescriptorDacl(&sd, TRUE, &acl, FALSE));
  BOOL present = FALSE, defaulted = TRUE;
  PACL got = nullptr;
  ASSERT_TRUE(GetSecurityDescriptorDacl(&sd, &present, &got, &defaulted));
  EXPECT_TRUE(present);
  EXPECT_FALSE(defaulted);
  EXPECT_EQ(got, &acl);
  SECURITY_ATTRIBUTES sa{sizeof sa, &sd, FALSE};
  HANDLE m = CreateMutexW(&sa, FALSE, nullptr);
  EXPECT_NE(m, nullptr);
  CloseHandle(m);
}

TEST(Security, DescriptorStrings) {
  struct Case {
    const char16_t* text;
    bool valid;
    WORD aces;
  } cases[] = {
      {u"D:P(A;;0x00100001;;;WD)(A;;GA;;;SY)(A;;GA;;;BA)(A;;GA;;;CO)", true, 4},
      {u"O:BAG:SYD:(A;OICI;GRGW;;;S-1-5-32-545)S:", true, 1},
      {u"D:", true, 0},
      {u"D:(A;;GA;;;WD", false, 0},          // unclosed
      {u"D:(A;;GA;;WD)", false, 0},          // a field short
      {u"D:(A;;0xZZ;;;WD)", false, 0},       // rights not hexadecimal
      {u"D:(A;;GA;;;S-1-)", false, 0},       // trustee cut short
      {u"X:(A;;GA;;;WD)", false, 0},         // no such part
      {u"D:(A;;GA;not-a-guid;;WD)", false, 0},
  };
  for (const auto& c : cases) {
    PSECURITY_DESCRIPTOR sd = nullptr;
    ULONG size = 0;
    SetLastError(0);
    const BOOL ok = ConvertStringSecurityDescriptorToSecurityDescriptorW(c.text, SDDL_REVISION_1, &sd, &size);
    if (!c.valid) {
      EXPECT_FALSE(ok);
      EXPECT_EQ(GetLastError(), ERROR_INVALID_SECURITY_DESCR);
      EXPECT_EQ(sd, nullptr);
      continue;
    }
    ASSERT_TRUE(ok);
    BOOL present, defaulted;
    PACL dacl;
    ASSERT_TRUE(GetSecurityDescriptorDacl(sd, &present, &dacl, &defaulted));
    EXPECT_TRUE(present);
    EXPECT_EQ(dacl->AceCount, c.aces);
    LocalFree(sd);
  }
}

}  // namespace
