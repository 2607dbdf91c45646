// The temporary-state fixture with a folder of files per test, the state root inside it and
// every temporary-folder variable cleared.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include <platform/win32/textutil.h>

#include "tempstateroot.h"

class FileFixture : public TempStateRoot {
 protected:
  void SetUp() override {
    TempStateRoot::SetUp();
    if (HasFatalFailure()) return;
    dir_ = root_ + "/files";
    std::filesystem::create_directory(dir_);
    SetVariable("KPLATFORM_ROOT", dir_ + "/state");
    SetVariable("TMP", std::nullopt);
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
};
