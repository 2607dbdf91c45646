// The failure of a call as one comparable text: "code raiser < stack function < ...".
#pragma once

#include <kutilitylib/kexception.h>

#include <string>

namespace ktest {

inline std::string SourceFunction(const CKXmlNode* entry) {
  auto found = entry->FindChildren(u"sourcefunction");
  return found.empty() ? "" : std::string(CW2A(found.front()->m_strValue));
}

template <class F>
std::string Failure(F call) {
  try {
    call();
  } catch (const CKException& e) {
    const CKXmlNode* error = e.GetEntry(true);
    std::string text = std::to_string(CKException::GetEntryCode(error)) + " " + SourceFunction(error);
    for (const CKXmlNode* entry : e.GetRoot().FindChildren(u"errorentry")) {
      if (entry != error) text += " < " + SourceFunction(entry);
    }
    return text;
  }
  return "no failure";
}

}  // namespace ktest
