// The temporary-state fixture with the files of a test beside the state: the state root, the
// lock folder and TMP are subfolders of the test's folder, and drive T: is the folder itself.
#pragma once

#include <kutilitylib/kexception.h>

#include <gtest/gtest.h>

#include <platform/win32/textutil.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "tempstateroot.h"

class KStateFixture : public TempStateRoot {
 protected:
  void SetUp() override {
    TempStateRoot::SetUp();
    if (HasFatalFailure()) return;
    dir_ = root_;
    std::filesystem::create_directories(dir_ + "/state");
    std::filesystem::create_directories(dir_ + "/locks");
    SetVariable("KPLATFORM_ROOT", dir_ + "/state");
    SetVariable("KPLATFORM_LOCK_DIR", dir_ + "/locks");
    SetVariable("KPLATFORM_DRIVES", "T=" + dir_);
    kp::testing::ResetRegistryCache();
  }

  // The Linux path of a name in the folder.
  std::string Local(const std::string& name) const { return dir_ + "/" + name; }
  void WriteLocal(const std::string& name, const std::string& bytes) const {
    std::ofstream(Local(name), std::ios::binary) << bytes;
  }
  std::string ReadLocal(const std::string& name) const { return FileText(Local(name)); }

  std::string dir_;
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
