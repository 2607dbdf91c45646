// The component's tests run against a private state root with the host's item classes and
// the XML document and WPD value classes in the process's class table.
#pragma once

#include <string>

#include <gtest/gtest.h>

#include <kutilitylib/kcomclassfactory.h>
#include <kutilitylib/kexception.h>

#include <platform/msxml/msxml.h>
#include <platform/wpd/wpdclasses.h>
#include <platform/zhost/zitems.h>
#include <platform/zhost/zregister.h>

#include "tempstateroot.h"

class ZComponentTest : public TempStateRoot {
 protected:
  void SetUp() override {
    TempStateRoot::SetUp();
    ASSERT_EQ(kp::zhost::RegisterClasses(), S_OK);
    ASSERT_EQ(kp::msxml::RegisterClasses(), S_OK);
    kp::wpd::RegisterClasses();
  }
  void TearDown() override {
    factory_.Clear();
    TempStateRoot::TearDown();
  }
  CKCOMClassFactory factory_;
};

// The CKException that fn throws; a test failure when it throws none.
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

// The text of the first child `name` of the newest error entry.
inline std::u16string EntryField(const CKException& e, const char16_t* name) {
  const CKXmlNode* entry = e.GetEntry(true);
  if (!entry) return u"<no entry>";
  auto children = entry->FindChildren(name);
  return children.empty() ? u"<none>" : std::u16string(children.front()->m_strValue.View());
}
