#include "xmlobject.h"

#include <platform/zhost/zitems.h>

#include "comhelp.h"
#include "valueops.h"
#include "xmltext.h"

namespace kp::zhost {

HRESULT StateToString(ItemState& state, const XmlObjectKind& kind, BSTR* text) {
  if (!text) return E_POINTER;
  *text = nullptr;
  return AllocBstr(ContentLogText(kind.logName, state.Snapshot(), kind.withIds, 0), text);
}

HRESULT StateToXml(ItemState& state, const XmlObjectKind& kind, BSTR* xml) {
  if (!xml) return E_POINTER;
  *xml = nullptr;
  std::u16string text;
  HRESULT hr = ContentToXml(state.Snapshot(), kind.withIds, text);
  if (hr == E_ZITEMS_TOODEEP)
    return ReportError(kind.className, IID_IZXMLObject, hr, u"The values nest too deep to be written as XML.");
  if (FAILED(hr)) return hr;
  return AllocBstr(text, xml);
}

HRESULT StateFromXml(ItemState& state, const XmlObjectKind& kind, BSTR xml) {
  ItemContent content;
  std::u16string why;
  HRESULT hr = ContentFromXml(Text(xml), kind.withIds, content, why);
  if (hr == E_ZITEMS_BADXML)
    return ReportError(kind.className, IID_IZXMLObject, hr, u"The XML cannot be loaded: " + why + u".");
  if (FAILED(hr)) return hr;
  state.Replace(std::move(content));
  return S_OK;
}

}  // namespace kp::zhost
