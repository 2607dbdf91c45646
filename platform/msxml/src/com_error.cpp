#include <platform/com/errorinfo.h>
#include <platform/win32/textutil.h>

#include "com_text.h"

namespace kp::msxml {

HRESULT FailWithInfo(HRESULT hr, REFIID iid, std::string_view description) {
  ICreateErrorInfo* create = nullptr;
  if (FAILED(CreateErrorInfo(&create)) || create == nullptr) return hr;
  std::u16string text = kp::Utf8ToUtf16Lossy(description);
  create->SetGUID(iid);
  create->SetSource(const_cast<LPOLESTR>(u"kp_msxml"));
  create->SetDescription(text.data());
  IErrorInfo* info = nullptr;
  if (SUCCEEDED(create->QueryInterface(IID_IErrorInfo, reinterpret_cast<void**>(&info))) && info != nullptr) {
    SetErrorInfo(0, info);
    info->Release();
  }
  create->Release();
  return hr;
}

}  // namespace kp::msxml
