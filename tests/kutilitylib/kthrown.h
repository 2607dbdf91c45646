// What a call threw: the code of the newest error entry (stack entries skipped), the
// function that raised it, and the functions of the other entries, oldest first.
#pragma once

#include "kstatefixture.h"

#include <string>
#include <vector>

struct Thrown {
  LONG code = 0;  // 0: no error entry
  std::u16string function;
  std::vector<std::u16string> passed;

  // "code function < passed < passed ...", for comparing a whole way up at once.
  std::string Text() const {
    std::string text = std::to_string(code) + " " + std::string(CW2A(function.c_str()));
    for (const std::u16string& f : passed) text += " < " + std::string(CW2A(f.c_str()));
    return text;
  }
};

inline std::u16string SourceFunctionOf(const CKXmlNode* entry) {
  auto functions = entry->FindChildren(u"sourcefunction");
  return functions.empty() ? std::u16string() : std::u16string(functions.front()->m_strValue.View());
}

template <class F>
Thrown ThrownBy(F&& call) {
  const CKException e = CatchK(call);
  Thrown thrown;
  const CKXmlNode* error = e.GetEntry(true);
  if (error) {
    thrown.code = CKException::GetEntryCode(error);
    thrown.function = SourceFunctionOf(error);
  }
  for (const CKXmlNode* entry : e.GetRoot().FindChildren(u"errorentry")) {
    if (entry != error) thrown.passed.push_back(SourceFunctionOf(entry));
  }
  return thrown;
}
