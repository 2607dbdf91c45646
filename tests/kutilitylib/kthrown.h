// What a call threw: the code of the newest error entry (stack entries skipped) and the
// function that raised it.
#pragma once

#include <kutilitylib/kexception.h>

#include <string>

struct Thrown {
  LONG code = 0;  // 0: nothing was thrown
  std::u16string function;
};

template <class F>
Thrown ThrownBy(F&& call) {
  try {
    call();
  } catch (const CKException& e) {
    Thrown thrown;
    if (const CKXmlNode* entry = e.GetEntry(true)) {
      thrown.code = CKException::GetEntryCode(entry);
      auto functions = entry->FindChildren(u"sourcefunction");
      if (!functions.empty()) thrown.function = std::u16string(functions.front()->m_strValue.View());
    }
    return thrown;
  }
  return {};
}
