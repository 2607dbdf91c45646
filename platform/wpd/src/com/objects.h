// Factories of the value and collection classes, and the conversions between the phone's
// values and PROPVARIANTs that every COM face shares.
#pragma once

#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

#include <platform/com/propvariant.h>
#include <platform/wpd/portabledevicetypes.h>
#include <wpdsim/simvalue.h>

#include "comobject.h"

namespace kp::wpd {

Ref<IPortableDeviceValues> NewValues();
Ref<IPortableDeviceKeyCollection> NewKeys(std::vector<PROPERTYKEY> keys = {});
Ref<IPortableDevicePropVariantCollection> NewPropVariants();
Ref<IPortableDeviceValuesCollection> NewValuesCollection();

// Every class above as a bare IUnknown with one reference (for the class factories).
IUnknown* CreateValuesObject();
IUnknown* CreateKeysObject();
IUnknown* CreatePropVariantsObject();
IUnknown* CreateValuesCollectionObject();

// The object a factory hands out while class creation of one of these classes is refused
// (RefuseClassCreation), nullptr when none is.
IUnknown* RefusedObject(std::initializer_list<CLSID> classes);

// A task-memory copy of text (NUL-terminated); nullptr when out of memory.
LPWSTR TaskString(std::u16string_view text);

// The phone's value as a PROPVARIANT (strings, GUIDs, buffers in task memory).
HRESULT ToPropVariant(const wpdsim::Value& v, PROPVARIANT& out);
// A PROPVARIANT as the phone's value (the kinds simvalue.h lists); a type the phone has no
// kind for becomes an Unsupported value, which the phone refuses for its key alone.  Fails
// only when memory runs out.
HRESULT FromPropVariant(const PROPVARIANT& pv, wpdsim::Value& out);

// Calls fn with each key and value of a set, in order, until fn or the set fails.
template <class Fn>
HRESULT ForEachValue(IPortableDeviceValues* values, Fn fn);

HRESULT ToValues(const wpdsim::PropertyList& list, Ref<IPortableDeviceValues>& out);
HRESULT FromValues(IPortableDeviceValues* values, wpdsim::PropertyList& out);
HRESULT FromKeys(IPortableDeviceKeyCollection* keys, std::vector<PROPERTYKEY>& out);
// The strings of a PROPVARIANT collection (VT_LPWSTR elements; others fail E_INVALIDARG).
HRESULT FromStrings(IPortableDevicePropVariantCollection* c, std::vector<std::u16string>& out);
Ref<IPortableDevicePropVariantCollection> ToStrings(const std::vector<std::u16string>& items);
Ref<IPortableDevicePropVariantCollection> ToGuids(const std::vector<GUID>& items);

template <class Fn>
HRESULT ForEachValue(IPortableDeviceValues* values, Fn fn) {
  DWORD n = 0;
  HRESULT hr = values->GetCount(&n);
  for (DWORD i = 0; SUCCEEDED(hr) && i < n; ++i) {
    PROPERTYKEY k{};
    PROPVARIANT pv{};
    hr = values->GetAt(i, &k, &pv);
    if (SUCCEEDED(hr)) hr = fn(k, pv);
    PropVariantClear(&pv);
  }
  return hr;
}

}  // namespace kp::wpd
