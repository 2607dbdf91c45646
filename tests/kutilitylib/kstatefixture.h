// A fresh temporary folder per test: the state root, the lock folder and TMP point into it,
// drive T: is the folder itself, and the registry cache starts empty.  The current folder
// and the environment are restored afterwards.
#pragma once

#include <kutilitylib/kexception.h>

#include <gtest/gtest.h>

#include <platform/win32/registry.h>
#include <platform/win32/textutil.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <unistd.h>
#include <vector>

class KStateFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    char cwd[4096];
    ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
    cwd_ = cwd;
    for (const char* name : {"KPLATFORM_ROOT", "KPLATFORM_LOCK_DIR", "KPLATFORM_DRIVES", "KPLATFORM_REGISTRY_READONLY_HKLM",
                             "TMP", "TEMP", "TMPDIR", "XDG_RUNTIME_DIR"}) {
      const char* v = std::getenv(name);
      saved_[name] = v ? std::optional<std::string>(v) : std::nullopt;
      unsetenv(name);
    }
    char tmpl[] = "/tmp/kfiles-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
    std::filesystem::create_directories(dir_ + "/state");
    std::filesystem::create_directories(dir_ + "/locks");
    std::filesystem::create_directories(dir_ + "/tmp");
    setenv("KPLATFORM_ROOT", (dir_ + "/state").c_str(), 1);
    setenv("KPLATFORM_LOCK_DIR", (dir_ + "/locks").c_str(), 1);
    setenv("TMP", (dir_ + "/tmp").c_str(), 1);
    setenv("KPLATFORM_DRIVES", ("T=" + dir_).c_str(), 1);
    kp::ResetRegistryCache();
  }

  void TearDown() override {
    ASSERT_EQ(chdir(cwd_.c_str()), 0);
    for (const auto& [name, value] : saved_) value ? setenv(name.c_str(), value->c_str(), 1) : unsetenv(name.c_str());
    kp::ResetRegistryCache();
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }

  // The Linux path of a name in the folder.
  std::string Local(const std::string& name) const { return dir_ + "/" + name; }
  void WriteLocal(const std::string& name, const std::string& bytes) const {
    std::ofstream(Local(name), std::ios::binary) << bytes;
  }
  std::string ReadLocal(const std::string& name) const {
    std::ifstream in(Local(name), std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
  }

  std::string dir_;

 private:
  std::string cwd_;
  std::map<std::string, std::optional<std::string>> saved_;
};

// What tests read of an exception: the codes of its entries, oldest first, and one info.
inline std::vector<LONG> EntryCodes(const CKException& e) {
  std::vector<LONG> codes;
  for (const CKXmlNode* entry : e.GetRoot().FindChildren(u"errorentry")) codes.push_back(CKException::GetEntryCode(entry));
  return codes;
}

// The text of the first child `name` of the first entry with `code`; "<none>" without one.
inline CStringW EntryChild(const CKException& e, LONG code, const char16_t* name) {
  for (const CKXmlNode* entry : e.GetRoot().FindChildren(u"errorentry")) {
    if (CKException::GetEntryCode(entry) != code) continue;
    auto found = entry->FindChildren(name);
    return found.empty() ? CStringW(u"<none>") : found.front()->m_strValue;
  }
  return u"<none>";
}

// Runs fn and returns the CKException it throws; fails the test when it throws none.
template <class F>
CKException CatchK(F&& fn) {
  try {
    fn();
  } catch (const CKException& e) {
    return e;
  }
  ADD_FAILURE() << "no CKException thrown";
  return CKException();
}

inline std::string Narrow(const CStringW& s) { return std::string(CW2A(s)); }
