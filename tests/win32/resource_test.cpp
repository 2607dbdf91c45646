#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>

#include <platform/win32/lasterror.h>
#include <platform/win32/message.h>
#include <platform/win32/module.h>
#include <platform/win32/textutil.h>
#include <platform/win32/winerror.h>


namespace {

std::string FileBytes(const char* name) {
  std::ifstream in(std::string(KP_TEST_DATA) + "/" + name, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::string ResourceBytes(HRSRC res) {
  HGLOBAL data = LoadResource(nullptr, res);
  EXPECT_NE(data, nullptr);
  return std::string(static_cast<const char*>(LockResource(data)), SizeofResource(nullptr, res));
}

TEST(Resource, BytesReadBackExactly) {
  HRSRC res = FindResourceW(nullptr, MAKEINTRESOURCEW(201), u"RT_RCDATA");
  ASSERT_NE(res, nullptr);
  EXPECT_EQ(ResourceBytes(res), FileBytes("blob.bin"));
  EXPECT_EQ(SizeofResource(nullptr, res), 12u);

  // Text names and types ignore case; "#n" is the id n.
  EXPECT_EQ(FindResourceW(GetModuleHandleW(nullptr), u"#201", u"rt_rcdata"), res);
  HRSRC custom = FindResourceExW(nullptr, u"custom TYPE", MAKEINTRESOURCEW(300), 1031);
  ASSERT_NE(custom, nullptr);
  EXPECT_EQ(ResourceBytes(custom), FileBytes("numeric.bin"));

  HRSRC empty = FindResourceW(nullptr, MAKEINTRESOURCEW(101), u"REGISTRY");
  ASSERT_NE(empty, nullptr);
  EXPECT_EQ(SizeofResource(nullptr, empty), 0u);
  EXPECT_NE(LoadResource(nullptr, empty), nullptr);
}

TEST(Resource, TextTypeIsNotNumericType) {
  HRSRC numeric = FindResourceW(nullptr, MAKEINTRESOURCEW(202), RT_RCDATA);
  ASSERT_NE(numeric, nullptr);
  EXPECT_EQ(ResourceBytes(numeric), FileBytes("numeric.bin"));
  EXPECT_EQ(FindResourceW(nullptr, u"#202", u"#10"), numeric);

  struct Case {
    LPCWSTR name, type;
    WORD language;
    DWORD error;
  } const cases[] = {
      {MAKEINTRESOURCEW(202), u"RT_RCDATA", 0, ERROR_RESOURCE_NAME_NOT_FOUND},
      {MAKEINTRESOURCEW(201), RT_RCDATA, 0, ERROR_RESOURCE_NAME_NOT_FOUND},
      {MAKEINTRESOURCEW(201), RT_VERSION, 0, ERROR_RESOURCE_TYPE_NOT_FOUND},
      {MAKEINTRESOURCEW(201), u"RT_RCDATAX", 0, ERROR_RESOURCE_TYPE_NOT_FOUND},
      {u"201", u"RT_RCDATA", 0, ERROR_RESOURCE_NAME_NOT_FOUND},  // a text, not an id
      {MAKEINTRESOURCEW(201), u"RT_RCDATA", 1031, ERROR_RESOURCE_LANG_NOT_FOUND},
      {MAKEINTRESOURCEW(300), u"Custom Type", 1033, ERROR_RESOURCE_LANG_NOT_FOUND},
  };
  for (const auto& c : cases) {
    SetLastError(0);
    EXPECT_EQ(FindResourceExW(nullptr, c.type, c.name, c.language), nullptr);
    EXPECT_EQ(GetLastError(), c.error);
  }
  EXPECT_NE(FindResourceExW(nullptr, u"RT_RCDATA", MAKEINTRESOURCEW(201), 1033), nullptr);
  // A handle of another module's resource is refused by this one.
  HMODULE lib = GetModuleHandleW(u"kp_win32");
  EXPECT_EQ(LoadResource(lib, numeric), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_RESOURCE_DATA_NOT_FOUND);
  SetLastError(0);
  EXPECT_EQ(FindResourceW(lib, MAKEINTRESOURCEW(201), u"RT_RCDATA"), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_RESOURCE_TYPE_NOT_FOUND);
}

TEST(Resource, LoadStringBlocksAndBuffers) {
  char16_t buf[64];
  EXPECT_EQ(LoadStringW(nullptr, 100, buf, 64), 12);
  EXPECT_EQ(std::u16string(buf), u"ZMTPTransfer");
  EXPECT_EQ(LoadStringW(nullptr, 101, buf, 64), 10);
  EXPECT_EQ(std::u16string(buf), u"  padded  ");
  // 115 and 116 sit at the edges of two neighbouring blocks.
  EXPECT_EQ(LoadStringW(nullptr, 115, buf, 64), 15);
  EXPECT_EQ(std::u16string(buf), u"last of block 7");
  EXPECT_EQ(LoadStringW(nullptr, 116, buf, 64), 16);
  EXPECT_EQ(std::u16string(buf), u"first of block 8");

  EXPECT_EQ(LoadStringW(nullptr, 100, buf, 5), 4);  // truncated, NUL-terminated
  EXPECT_EQ(std::u16string(buf), u"ZMTP");

  const char16_t* direct = nullptr;
  EXPECT_EQ(LoadStringW(nullptr, 100, reinterpret_cast<LPWSTR>(&direct), 0), 12);
  ASSERT_NE(direct, nullptr);
  EXPECT_EQ(std::u16string(direct, 12), u"ZMTPTransfer");

  for (UINT missing : {102u, 117u, 5000u}) {
    buf[0] = u'x';
    SetLastError(0);
    EXPECT_EQ(LoadStringW(nullptr, missing, buf, 64), 0);
    EXPECT_EQ(buf[0], 0);
    EXPECT_NE(GetLastError(), 0u);
  }
}

TEST(Resource, MessageTableById) {
  struct Case {
    DWORD id, language;
    bool found;
    std::u16string text;
  } const cases[] = {
      {1, 0, true, u"%1\r\n"},
      {1, 0x400, true, u"%1\r\n"},
      {1, 1033, true, u"%1\r\n"},
      {2, 0, true, u"Second message"},
      {10, 0, true, u"Caf\u00e9 \u20ac"},  // a block of its own
      {3, 0, false, u""},
      {9, 0, false, u""},
      {11, 0, false, u""},
      {1, 1031, false, u""},
  };
  // Read through FormatMessageW with the program's own module and no inserts.
  auto find = [](HMODULE module, DWORD id, DWORD language, std::u16string& text) {
    char16_t buffer[256] = {};
    const DWORD n = FormatMessageW(FORMAT_MESSAGE_FROM_HMODULE | FORMAT_MESSAGE_IGNORE_INSERTS, module, id, language,
                                   buffer, 256, nullptr);
    text.assign(buffer, n);
    return n != 0;
  };
  for (const auto& c : cases) {
    std::u16string text;
    EXPECT_EQ(find(nullptr, c.id, c.language, text), c.found) << c.id;
    if (c.found) {
      EXPECT_EQ(text, c.text) << c.id;
    }
  }
  std::u16string text;
  SetLastError(0);
  EXPECT_FALSE(find(GetModuleHandleW(u"kp_win32"), 1, 0, text));
  EXPECT_EQ(GetLastError(), ERROR_RESOURCE_TYPE_NOT_FOUND);
}

}  // namespace
