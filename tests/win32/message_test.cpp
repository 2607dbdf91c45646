#include <gtest/gtest.h>

#include <fstream>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include <platform/win32/lasterror.h>
#include <platform/win32/message.h>
#include <platform/win32/winerror.h>

namespace {

constexpr DWORD kSystem = FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS;

// The system text of id, or "<error N>" with the last error.
std::u16string SystemText(DWORD id, DWORD lang = 0, DWORD extraFlags = 0) {
  char16_t buf[512];
  SetLastError(0);
  const DWORD n = FormatMessageW(kSystem | extraFlags, nullptr, id, lang, buf, 512);
  if (n == 0) {
    const std::string e = "<error " + std::to_string(GetLastError()) + ">";
    return std::u16string(e.begin(), e.end());
  }
  EXPECT_EQ(n, std::char_traits<char16_t>::length(buf));
  return std::u16string(buf, n);
}

TEST(FormatMessage, SystemTexts) {
  struct Case {
    DWORD id;
    const char16_t* text;
  };
  const Case cases[] = {
      {ERROR_SUCCESS, u"The operation completed successfully.\r\n"},
      {ERROR_FILE_NOT_FOUND, u"The system cannot find the file specified.\r\n"},
      {ERROR_ACCESS_DENIED, u"Access is denied.\r\n"},
      {static_cast<DWORD>(E_FAIL), u"Unspecified error\r\n"},
      {static_cast<DWORD>(E_ABORT), u"Operation aborted\r\n"},
      {static_cast<DWORD>(E_INVALIDARG), u"The parameter is incorrect.\r\n"},  // FACILITY_WIN32 shares
      {static_cast<DWORD>(HRESULT_FROM_WIN32(ERROR_NOT_FOUND)), u"Element not found.\r\n"},
      {ERROR_BAD_EXE_FORMAT, u"%1 is not a valid Win32 application.\r\n"},  // inserts left alone
      {0x8007FFFF, u"<error 317>"},
      {12345, u"<error 317>"},
  };
  for (const auto& c : cases) EXPECT_EQ(SystemText(c.id), c.text) << std::hex << c.id;
}

TEST(FormatMessage, EveryCodeOfTheErrorHeaderHasAText) {
  std::ifstream header(KP_WINERROR_HEADER);
  ASSERT_TRUE(header.good());
  const std::regex win32(R"(^#define (ERROR_\w+|NO_ERROR) (\d+)u)");
  const std::regex hresult(R"(^#define (\w+) KP_HR\((0x[0-9A-Fa-f]+)\))");
  size_t codes = 0;
  for (std::string line; std::getline(header, line);) {
    std::smatch m;
    DWORD id;
    if (std::regex_search(line, m, win32)) id = static_cast<DWORD>(std::stoul(m[2]));
    else if (std::regex_search(line, m, hresult)) id = static_cast<DWORD>(std::stoul(m[2], nullptr, 16));
    else continue;
    // The component's own error-document code is no system code: it has no system text.
    if (m[1] == "KP_E_ERROR_DOCUMENT") continue;
    ++codes;
    const std::u16string text = SystemText(id);
    EXPECT_FALSE(text.starts_with(u"<error")) << m[1];
    EXPECT_TRUE(text.size() > 2 && text.ends_with(u"\r\n")) << m[1];
  }
  EXPECT_GT(codes, 150u);
  EXPECT_EQ(SystemText(static_cast<DWORD>(KP_E_ERROR_DOCUMENT)), u"<error 317>");
}

TEST(FormatMessage, Languages) {
  for (DWORD lang : {0x0u, 0x400u, 0x409u, 0x800u}) EXPECT_EQ(SystemText(5, lang), u"Access is denied.\r\n") << lang;
  for (DWORD lang : {0x407u, 0x40Cu, 0x809u, 0x1u}) EXPECT_EQ(SystemText(5, lang), u"<error 1815>") << lang;
}

TEST(FormatMessage, AllocatedBuffer) {
  char16_t* text = nullptr;
  const DWORD n = FormatMessageW(kSystem | FORMAT_MESSAGE_ALLOCATE_BUFFER, nullptr, 2, 0x400,
                                 reinterpret_cast<LPWSTR>(&text), 0);
  ASSERT_NE(text, nullptr);
  EXPECT_EQ(std::u16string(text, n), u"The system cannot find the file specified.\r\n");
  EXPECT_EQ(text[n], u'\0');
  EXPECT_EQ(LocalFree(text), nullptr);

  // nSize is the least number of characters to allocate.
  text = nullptr;
  EXPECT_EQ(FormatMessageW(kSystem | FORMAT_MESSAGE_ALLOCATE_BUFFER, nullptr, 5, 0, reinterpret_cast<LPWSTR>(&text),
                           100), 19u);
  ASSERT_NE(text, nullptr);
  text[99] = u'x';  // inside the block (asan checks)
  EXPECT_EQ(LocalFree(text), nullptr);

  text = nullptr;
  SetLastError(0);
  EXPECT_EQ(FormatMessageW(kSystem | FORMAT_MESSAGE_ALLOCATE_BUFFER, nullptr, 12345, 0,
                           reinterpret_cast<LPWSTR>(&text), 0), 0u);
  EXPECT_EQ(text, nullptr);
  EXPECT_EQ(GetLastError(), ERROR_MR_MID_NOT_FOUND);
}

TEST(FormatMessage, CallErrorsAndBufferSize) {
  char16_t buf[18];
  SetLastError(0);
  EXPECT_EQ(FormatMessageW(kSystem, nullptr, 5, 0, buf, 18), 0u);  // 19 characters and the NUL
  EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);
  EXPECT_EQ(FormatMessageW(kSystem, nullptr, 5, 0, nullptr, 100), 0u);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
  EXPECT_EQ(FormatMessageW(FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, 5, 0, buf, 18), 0u);  // no source
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
  // A text with inserts needs IGNORE_INSERTS or arguments.
  EXPECT_EQ(FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM, nullptr, ERROR_BAD_EXE_FORMAT, 0, buf, 18), 0u);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
  EXPECT_EQ(FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM, nullptr, 5, 0, buf, 0), 0u);
  EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);
  char16_t big[64];
  EXPECT_EQ(FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM, nullptr, 5, 0, big, 64), 19u);  // no inserts: fine
  // The module table is asked first; with none there, the system's answers.
  EXPECT_EQ(FormatMessageW(FORMAT_MESSAGE_FROM_HMODULE | kSystem, nullptr, 5, 0, big, 64), 19u);
  SetLastError(0);
  EXPECT_EQ(FormatMessageW(FORMAT_MESSAGE_FROM_HMODULE | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, 5, 0, big, 64), 0u);
  EXPECT_NE(GetLastError(), 0u);
}

TEST(FormatMessage, InsertsEscapesAndWidth) {
  char16_t buf[128];
  const DWORD_PTR args[] = {reinterpret_cast<DWORD_PTR>(u"C:\\x.exe"), 42, 0xBEEF};
  const DWORD flags = FORMAT_MESSAGE_FROM_STRING | FORMAT_MESSAGE_ARGUMENT_ARRAY;
  struct Case {
    const char16_t* source;
    DWORD width;
    const char16_t* result;
  };
  const Case cases[] = {
      {u"%1 is bad: %2!d!, %3!08lX!%n", 0, u"C:\\x.exe is bad: 42, 0000BEEF\r\n"},
      {u"100%% done%.%0 hidden", 0, u"100% done."},
      {u"a%tb%rc", 0, u"a\tb\rc"},
      {u"one\r\ntwo\r\n", FORMAT_MESSAGE_MAX_WIDTH_MASK, u"one two "},
      {u"aaa bbb ccc dddddddd", 7, u"aaa bbb\r\nccc\r\nddddddd\r\nd"},  // a longer word is cut
  };
  for (const auto& c : cases) {
    const DWORD n = FormatMessageW(flags | c.width, c.source, 0, 0, buf, 128, args);
    EXPECT_EQ(std::u16string(buf, n), c.result);
  }
  EXPECT_EQ(FormatMessageW(flags, u"%1!q!", 0, 0, buf, 128, args), 0u);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
  EXPECT_EQ(FormatMessageW(FORMAT_MESSAGE_FROM_STRING | FORMAT_MESSAGE_IGNORE_INSERTS, u"%1 %n", 0, 0, buf, 128), 5u);
  EXPECT_EQ(std::u16string(buf), u"%1 %n");
  EXPECT_EQ(SystemText(2, 0, FORMAT_MESSAGE_MAX_WIDTH_MASK), u"The system cannot find the file specified. ");
}

TEST(LocalMemory, AllocZeroAndFree) {
  auto* p = static_cast<unsigned char*>(LocalAlloc(LPTR, 16));
  ASSERT_NE(p, nullptr);
  for (int i = 0; i < 16; ++i) EXPECT_EQ(p[i], 0);
  EXPECT_EQ(LocalFree(p), nullptr);
  EXPECT_EQ(LocalFree(nullptr), nullptr);
  int notOurs = 0;
  SetLastError(0);
  EXPECT_EQ(LocalFree(&notOurs), &notOurs);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
  EXPECT_EQ(LocalAlloc(0x2 /* moveable */, 16), nullptr);
  void* empty = LocalAlloc(LMEM_FIXED, 0);
  EXPECT_NE(empty, nullptr);
  EXPECT_EQ(LocalFree(empty), nullptr);
}

TEST(LocalMemoryThreads, ConcurrentAllocatedMessages) {
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([] {
      for (int i = 0; i < 200; ++i) {
        char16_t* text = nullptr;
        if (FormatMessageW(kSystem | FORMAT_MESSAGE_ALLOCATE_BUFFER, nullptr, 5, 0, reinterpret_cast<LPWSTR>(&text), 0) !=
                19u ||
            LocalFree(text) != nullptr)
          ADD_FAILURE();
      }
    });
  }
  for (auto& t : threads) t.join();
}

}  // namespace
