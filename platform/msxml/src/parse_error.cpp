// IXMLDOMParseError: a copy of the reason the last load failed.
#include "com_text.h"
#include "dom_object.h"
#include "dom_objects.h"

namespace kp::msxml {
namespace {

class ParseErrorObject final : public DomObject<IXMLDOMParseError> {
 public:
  ParseErrorObject(HRESULT code, const ParseError& error) : code_(code), error_(error) {}

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
    if (out == nullptr) return E_POINTER;
    IXMLDOMParseError* self = this;
    return Hand(IsOneOf(iid, {IID_IUnknown, IID_IDispatch, IID_IXMLDOMParseError}) ? self : nullptr, out);
  }

  HRESULT STDMETHODCALLTYPE get_errorCode(LONG* code) override { return Number(code_, code); }
  HRESULT STDMETHODCALLTYPE get_url(BSTR* url) override { return ReturnText("", url); }
  HRESULT STDMETHODCALLTYPE get_reason(BSTR* reason) override { return ReturnText(error_.reason, reason); }
  HRESULT STDMETHODCALLTYPE get_srcText(BSTR* text) override { return ReturnText(error_.sourceLine, text); }
  HRESULT STDMETHODCALLTYPE get_line(LONG* line) override { return Number(error_.line, line); }
  HRESULT STDMETHODCALLTYPE get_linepos(LONG* pos) override { return Number(error_.column, pos); }
  HRESULT STDMETHODCALLTYPE get_filepos(LONG* pos) override { return Number(0, pos); }

 private:
  static HRESULT Number(LONG value, LONG* out) {
    if (out == nullptr) return E_INVALIDARG;
    *out = value;
    return S_OK;
  }

  HRESULT code_;
  ParseError error_;
};

}  // namespace

HRESULT NewParseError(HRESULT code, const ParseError& error, IXMLDOMParseError** out) {
  if (out == nullptr) return E_INVALIDARG;
  *out = new (std::nothrow) ParseErrorObject(code, error);
  return *out != nullptr ? S_OK : E_OUTOFMEMORY;
}

}  // namespace kp::msxml
