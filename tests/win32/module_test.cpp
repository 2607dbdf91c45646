#include <gtest/gtest.h>

#include <string>
#include <unistd.h>

#include <platform/win32/lasterror.h>
#include <platform/win32/module.h>
#include <platform/win32/textutil.h>
#include <platform/win32/winerror.h>

namespace {

std::u16string FileNameOf(HMODULE h) {
  char16_t buf[1024];
  const DWORD n = GetModuleFileNameW(h, buf, 1024);
  return std::u16string(buf, n);
}

std::string SelfExe() {
  char buf[4096];
  const ssize_t n = readlink("/proc/self/exe", buf, sizeof buf);
  return n > 0 ? std::string(buf, size_t(n)) : std::string();
}

TEST(Module, MainProgramIsNullAndOwnHandle) {
  HMODULE self = GetModuleHandleW(nullptr);
  ASSERT_NE(self, nullptr);
  EXPECT_EQ(self, kp_this_module());
  EXPECT_EQ(FileNameOf(nullptr), kp::Utf8ToUtf16Lossy(SelfExe()));
  EXPECT_EQ(FileNameOf(self), FileNameOf(nullptr));
  EXPECT_EQ(GetModuleHandleW(u"win32_tests"), self);
  EXPECT_EQ(GetModuleHandleW(u"WIN32_TESTS.exe"), self);
}

// The running program is loaded already: loading its file (to read its resources, say)
// answers its handle, and freeing that reference leaves it alone.
TEST(Module, LoadingTheRunningProgramAnswersItsHandle) {
  HMODULE self = GetModuleHandleW(nullptr);
  HMODULE loaded = LoadLibraryExW(FileNameOf(nullptr).c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE);
  EXPECT_EQ(loaded, self);
  EXPECT_TRUE(FreeLibrary(loaded));
  EXPECT_EQ(GetModuleHandleW(u"win32_tests"), self);
}

TEST(Module, LibraryByEveryNameForm) {
  HMODULE lib = nullptr;
  ASSERT_TRUE(GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS |
                                     GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                                 reinterpret_cast<LPCWSTR>(&GetModuleHandleW), &lib));
  EXPECT_NE(lib, GetModuleHandleW(nullptr));
  for (const char16_t* name : {u"libkp_win32.so", u"LIBKP_WIN32.SO", u"libkp_win32", u"kp_win32",
                               u"kp_win32.dll", u"libkp_win32.dll"})
    EXPECT_EQ(GetModuleHandleW(name), lib) << kp::Utf16ToUtf8Lossy(name);

  const std::u16string path = FileNameOf(lib);
  EXPECT_EQ(path.front(), u'/');
  EXPECT_TRUE(path.ends_with(u"/libkp_win32.so")) << kp::Utf16ToUtf8Lossy(path);
  EXPECT_EQ(GetModuleHandleW(path.c_str()), lib);  // the whole path works too
  EXPECT_EQ(access(kp::Utf16ToUtf8Lossy(path).c_str(), R_OK), 0);

  for (const char16_t* name : {u"kp_win", u"winhttp.dll", u"libkp_win32.so.1", u""}) {
    SetLastError(0);
    EXPECT_EQ(GetModuleHandleW(name), nullptr) << kp::Utf16ToUtf8Lossy(name);
    EXPECT_EQ(GetLastError(), ERROR_MOD_NOT_FOUND);
  }
}

TEST(Module, FileNameTruncation) {
  const std::u16string full = FileNameOf(nullptr);
  ASSERT_GT(full.size(), 4u);
  char16_t buf[8] = {};
  SetLastError(0);
  EXPECT_EQ(GetModuleFileNameW(nullptr, buf, 5), 5u);
  EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);
  EXPECT_EQ(std::u16string(buf), full.substr(0, 4));

  // Exactly the length: no room for the NUL, so still truncated.
  std::u16string exact(full.size(), u'x');
  EXPECT_EQ(GetModuleFileNameW(nullptr, exact.data(), DWORD(full.size())), DWORD(full.size()));
  EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);
  std::u16string room(full.size() + 1, u'x');
  EXPECT_EQ(GetModuleFileNameW(nullptr, room.data(), DWORD(room.size())), DWORD(full.size()));
  EXPECT_EQ(room.c_str(), full);

  SetLastError(0);
  EXPECT_EQ(GetModuleFileNameW(reinterpret_cast<HMODULE>(0x10), buf, 8), 0u);
  EXPECT_EQ(GetLastError(), ERROR_MOD_NOT_FOUND);
}

TEST(Module, LoadedLibraryRegistersUntilFreed) {
  std::u16string path;
  ASSERT_TRUE(kp::Utf8ToUtf16(KP_TEST_PLUGIN, path));
  HMODULE plugin = LoadLibraryW(path.c_str());
  ASSERT_NE(plugin, nullptr);
  EXPECT_EQ(GetModuleHandleW(u"kp_test_plugin.dll"), plugin);
  EXPECT_EQ(FileNameOf(plugin), path);

  auto answer = reinterpret_cast<int (*)()>(GetProcAddress(plugin, "kp_test_plugin_answer"));
  ASSERT_NE(answer, nullptr);
  EXPECT_EQ(answer(), 42);
  // Its own kp_this_module, not ours: the hidden copies do not interpose.
  auto own = reinterpret_cast<HMODULE (*)()>(GetProcAddress(plugin, "kp_test_plugin_module"));
  ASSERT_NE(own, nullptr);
  EXPECT_EQ(own(), plugin);
  // Only the module's own exports; not what it merely links against.
  EXPECT_EQ(GetProcAddress(plugin, "GetModuleHandleW"), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_PROC_NOT_FOUND);

  HRSRC res = FindResourceW(plugin, MAKEINTRESOURCEW(1), u"rt_rcdata");
  ASSERT_NE(res, nullptr);
  EXPECT_EQ(std::string(static_cast<const char*>(LockResource(LoadResource(plugin, res))),
                        SizeofResource(plugin, res)),
            "plugin data");

  // A second load is one more reference: the first FreeLibrary keeps it loaded.
  ASSERT_EQ(LoadLibraryExW(path.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH), plugin);
  ASSERT_TRUE(FreeLibrary(plugin));
  EXPECT_EQ(GetModuleHandleW(u"kp_test_plugin"), plugin);
  ASSERT_TRUE(FreeLibrary(plugin));
  SetLastError(0);
  EXPECT_EQ(GetModuleHandleW(u"kp_test_plugin"), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_MOD_NOT_FOUND);
  EXPECT_FALSE(FreeLibrary(plugin));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
}

TEST(Module, LoadFailures) {
  struct Case {
    const char16_t* name;
    DWORD error;
  } const cases[] = {
      {u"/nonexistent/libnothing.so", ERROR_MOD_NOT_FOUND},
      {u"libnothing_at_all.so", ERROR_MOD_NOT_FOUND},
      {u"" KP_TEST_DATA "/blob.bin", ERROR_BAD_EXE_FORMAT},
      {u"", ERROR_INVALID_PARAMETER},
  };
  for (const auto& c : cases) {
    SetLastError(0);
    EXPECT_EQ(LoadLibraryW(c.name), nullptr) << kp::Utf16ToUtf8Lossy(c.name);
    EXPECT_EQ(GetLastError(), c.error) << kp::Utf16ToUtf8Lossy(c.name);
  }
  EXPECT_EQ(GetProcAddress(GetModuleHandleW(u"kp_win32"), "NoSuchFunction"), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_PROC_NOT_FOUND);
}

}  // namespace
