// A fresh folder per test, with the state root inside it and the path variables cleared;
// the current folder and the environment are restored afterwards.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <unistd.h>

#include <platform/win32/textutil.h>

class FileFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    char cwd[4096];
    ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
    cwd_ = cwd;
    for (const char* name : {"KPLATFORM_ROOT", "KPLATFORM_DRIVES", "KPLATFORM_UNC_ROOT", "TMP", "TEMP", "TMPDIR",
                             "XDG_RUNTIME_DIR"}) {
      const char* v = std::getenv(name);
      saved_[name] = v ? std::optional<std::string>(v) : std::nullopt;
      unsetenv(name);
    }
    char tmpl[] = "/tmp/kp-files-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
    setenv("KPLATFORM_ROOT", (dir_ + "/state").c_str(), 1);
  }

  void TearDown() override {
    ASSERT_EQ(chdir(cwd_.c_str()), 0);
    for (const auto& [name, value] : saved_)
      value ? setenv(name.c_str(), value->c_str(), 1) : unsetenv(name.c_str());
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }

  // The Windows text of a Linux path (C: is "/").
  static std::u16string Win(const std::string& linuxPath) {
    std::u16string out = u"C:";
    for (char16_t c : kp::Utf8ToUtf16Lossy(linuxPath)) out += c == u'/' ? u'\\' : c;
    return out;
  }
  std::u16string W(const std::string& name) const { return Win(dir_ + "/" + name); }
  std::string L(const std::string& name) const { return dir_ + "/" + name; }

  std::string dir_;

 private:
  std::string cwd_;
  std::map<std::string, std::optional<std::string>> saved_;
};
