// Feeds arbitrary text to put_XML of the host's items and filter elements, as the host and
// the component hand such texts over: nothing crashes, hangs or leaks; a refused text is
// E_ZITEMS_BADXML and leaves the object as it was; an object that loaded writes XML that
// loads into a fresh object and writes again to the same text, with the same log text.
#include <platform/com/objbase.h>
#include <platform/zhost/zitems.h>
#include <platform/zhost/zregister.h>

#include "fuzzcommon.h"

namespace {

constexpr const char* kTarget = "zitemxml_fuzz";

using kpfuzz::Require;

struct Kind {
  const CLSID* clsid;
  const char16_t* prior;  // what the object holds before the text arrives
};

const Kind kKinds[] = {
    {&CLSID_ZItem,
     u"<item id=\"prior\" text2=\"x\"><property name=\"Title\" ns=\"urn:p\" type=\"bstr\">old</property></item>"},
    {&CLSID_ZEnumProperty, u"<properties><property name=\"Genre\" ns=\"urn:p\" type=\"i4\">7</property></properties>"},
};

CComPtr<IZXMLObject> NewObject(const CLSID& clsid) {
  CComPtr<IZXMLObject> object;
  Require(SUCCEEDED(CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IZXMLObject,
                                     reinterpret_cast<void**>(&object))) &&
              object,
          kTarget, "the class cannot be created");
  return object;
}

// The object's XML; false when it cannot be written.
bool XmlOf(IZXMLObject* object, CComBSTR& xml) {
  xml.Empty();
  return SUCCEEDED(object->get_XML(&xml));
}

CComBSTR TextOf(IZXMLObject* object) {
  CComBSTR text;
  VARIANT missing;
  missing.vt = VT_ERROR;
  missing.scode = DISP_E_PARAMNOTFOUND;
  Require(SUCCEEDED(object->ToString(missing, &text)), kTarget, "ToString failed");
  return text;
}

void Check(const Kind& kind, const std::u16string& text) {
  CComPtr<IZXMLObject> object = NewObject(*kind.clsid);
  Require(object->put_XML(CComBSTR(kind.prior)) == S_OK, kTarget, "the prior text does not load");
  CComBSTR before;
  Require(XmlOf(object, before), kTarget, "the prior object cannot be written");

  CComBSTR input(static_cast<int>(text.size()), text.data());
  const HRESULT hr = object->put_XML(input);
  CComBSTR after;
  if (FAILED(hr)) {
    Require(hr == E_ZITEMS_BADXML || hr == E_OUTOFMEMORY, kTarget, "put_XML failed with an unexpected HRESULT");
    Require(XmlOf(object, after) && after.View() == before.View(), kTarget, "a refused text changed the object");
    return;
  }
  Require(hr == S_OK, kTarget, "put_XML succeeded with another code than S_OK");
  if (!XmlOf(object, after)) return;  // a value the writer refuses (nested too deep) is its own error

  CComPtr<IZXMLObject> again = NewObject(*kind.clsid);
  Require(again->put_XML(after) == S_OK, kTarget, "written XML does not load again");
  CComBSTR rewritten;
  Require(XmlOf(again, rewritten), kTarget, "a reloaded object cannot be written");
  Require(rewritten.View() == after.View(), kTarget, "written XML does not read back unchanged");
  Require(TextOf(again).View() == TextOf(object).View(), kTarget, "the reloaded object logs another text");
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  kpfuzz::UsePrivateStateRoot();
  Require(kp::zhost::RegisterClasses() == S_OK, kTarget, "the host's classes cannot be registered");
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  // The first byte picks the class; the rest is the text, as UTF-8 and as UTF-16.
  const Kind& kind = kKinds[data[0] % 2];
  Check(kind, kpfuzz::AsUtf8(data + 1, size - 1));
  Check(kind, kpfuzz::AsUnits(data + 1, size - 1));
  return 0;
}
