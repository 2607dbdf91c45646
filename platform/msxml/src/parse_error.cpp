// IXMLDOMParseError: a copy of the reason the last load failed.
#include <platform/com/comguard.h>

#include "com_text.h"
#include "dom_object.h"
#include "dom_objects.h"

namespace kp::msxml {
namespace {

class ParseErrorObject final : public DomObject<IXMLDOMParseError> {
 public:
  ParseErrorObject(HRESULT code, const ParseError& error) : code_(code), error_(error) {}

  HRESULT STDMETHODCALLTYPE get_errorCode(LONG* code) override try { return Number(code_, code); } KP_COM_CATCH_RETURN()
  HRESULT STDMETHODCALLTYPE get_url(BSTR* url) override try { return ReturnText("", url); } KP_COM_CATCH_RETURN()
  HRESULT STDMETHODCALLTYPE get_reason(BSTR* reason) override try {
    return ReturnText(error_.reason, reason);
  } KP_COM_CATCH_RETURN()
  HRESULT STDMETHODCALLTYPE get_srcText(BSTR* text) override try {
    return ReturnText(error_.sourceLine, text);
  } KP_COM_CATCH_RETURN()
  HRESULT STDMETHODCALLTYPE get_line(LONG* line) override try {
    return Number(error_.line, line);
  } KP_COM_CATCH_RETURN()
  HRESULT STDMETHODCALLTYPE get_linepos(LONG* pos) override try {
    return Number(error_.column, pos);
  } KP_COM_CATCH_RETURN()
  HRESULT STDMETHODCALLTYPE get_filepos(LONG* pos) override try { return Number(0, pos); } KP_COM_CATCH_RETURN()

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
