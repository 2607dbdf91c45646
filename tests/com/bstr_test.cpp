#include <cstring>

#include <platform/com/oleauto.h>

#include "comdata_fixture.h"

namespace {

class Bstr : public kp::test::TaskMemBalanced {};

TEST_F(Bstr, LengthsPrefixAndTerminator) {
  BSTR b = SysAllocStringLen(u"ab\0cd", 5);  // embedded NUL kept
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(SysStringLen(b), 5u);
  EXPECT_EQ(SysStringByteLen(b), 10u);
  EXPECT_EQ(b[2], 0);
  EXPECT_EQ(b[4], u'd');
  EXPECT_EQ(b[5], 0);
  uint32_t prefix;
  std::memcpy(&prefix, reinterpret_cast<BYTE*>(b) - 4, 4);
  EXPECT_EQ(prefix, 10u);
  SysFreeString(b);

  b = SysAllocString(u"hello");
  EXPECT_EQ(SysStringLen(b), 5u);
  SysFreeString(b);
}

TEST_F(Bstr, NullIsTheEmptyText) {
  EXPECT_EQ(SysAllocString(nullptr), nullptr);
  EXPECT_EQ(SysStringLen(nullptr), 0u);
  EXPECT_EQ(SysStringByteLen(nullptr), 0u);
  SysFreeString(nullptr);

  BSTR zeroed = SysAllocStringLen(nullptr, 3);
  ASSERT_NE(zeroed, nullptr);
  EXPECT_EQ(SysStringLen(zeroed), 3u);
  for (int i = 0; i <= 3; ++i) EXPECT_EQ(zeroed[i], 0);
  SysFreeString(zeroed);
}

TEST_F(Bstr, ByteLengthsKeepOddSizes) {
  BSTR b = SysAllocStringByteLen("abc", 3);
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(SysStringByteLen(b), 3u);
  EXPECT_EQ(SysStringLen(b), 1u);
  const auto* bytes = reinterpret_cast<const char*>(b);
  EXPECT_EQ(std::string(bytes, 3), "abc");
  EXPECT_EQ(bytes[3], 0);
  EXPECT_EQ(bytes[4], 0);
  SysFreeString(b);
}

TEST_F(Bstr, ReallocationCopiesFromItsOwnText) {
  BSTR b = SysAllocString(u"hello world");
  EXPECT_TRUE(SysReAllocString(&b, b + 6));  // source inside the old BSTR
  EXPECT_EQ(std::u16string(b), u"world");

  EXPECT_TRUE(SysReAllocStringLen(&b, nullptr, 3));  // NULL text keeps the head
  EXPECT_EQ(std::u16string(b, SysStringLen(b)), u"wor");
  EXPECT_TRUE(SysReAllocStringLen(&b, nullptr, 5));  // and zeroes what is new
  EXPECT_EQ(std::u16string(b, SysStringLen(b)), std::u16string(u"wor\0\0", 5));

  EXPECT_TRUE(SysReAllocString(&b, nullptr));
  EXPECT_EQ(b, nullptr);
}

TEST_F(Bstr, HugeLengthsFailInsteadOfWrapping) {
  EXPECT_EQ(SysAllocStringLen(nullptr, 0x80000000u), nullptr);
  EXPECT_EQ(SysAllocStringByteLen(nullptr, 0xFFFFFFFFu), nullptr);
}

}  // namespace
