// Feeds arbitrary text to the property-set reader: it never throws, crashes or hangs; every
// row it keeps is complete; a failed read leaves the rows it had; appending keeps what was
// there in front; and a text that reads once reads again to the same rows.
#include "zmtptransfer/zmtptransferutils.h"

#include <platform/msxml/msxml.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

void Require(bool condition, const char* what) {
  if (!condition) {
    __builtin_printf("propertyset_fuzz: %s\n", what);
    std::abort();
  }
}

bool SameRows(const CZPropertyMap& a, size_t from, const CZPropertyMap& b) {
  if (a.size() - from != b.size()) return false;
  for (size_t i = 0; i < b.size(); ++i) {
    const SZPropertyMapEntry& x = a[from + i];
    const SZPropertyMapEntry& y = b[i];
    if (!(x.key == y.key) || x.strName != y.strName || x.strNamespace != y.strNamespace || x.strType != y.strType)
      return false;
  }
  return true;
}

void RequireComplete(const CZPropertyMap& map) {
  for (const SZPropertyMapEntry& row : map) {
    Require(row.key.fmtid != GUID_NULL, "row without a key set");
    Require(!row.strName.IsEmpty() && !row.strNamespace.IsEmpty(), "row without a name or namespace");
    (void)CZMTPTransferUtils::GetMatchingProperties(row.key, map);
    (void)CZMTPTransferUtils::GetMatchingProperties(row.strName, row.strNamespace, map);
  }
}

const PROPERTYKEY kPrior = {{0x11111111, 0x2222, 0x3333, {1, 2, 3, 4, 5, 6, 7, 8}}, 1};

void Check(const CStringW& text) {
  const CZPropertyMap prior = {{kPrior, u"Prior", u"urn:prior", u""}};

  CZPropertyMap objects = prior, configs = prior;
  const bool read = CZMTPTransferUtils::ReadPropertyXML(text, objects, configs, false);
  RequireComplete(objects);
  RequireComplete(configs);
  if (text.IsEmpty()) Require(!read && SameRows(objects, 0, prior) && SameRows(configs, 0, prior), "empty text changed a map");

  CZPropertyMap appendedObjects = prior, appendedConfigs = prior;
  const bool appended = CZMTPTransferUtils::ReadPropertyXML(text, appendedObjects, appendedConfigs, true);
  Require(appended == read, "appending changed the outcome");
  Require(!appendedObjects.empty() && appendedObjects.front().strName == u"Prior" && !appendedConfigs.empty() &&
              appendedConfigs.front().strName == u"Prior",
          "appending lost the rows in front");
  if (read) {
    Require(SameRows(appendedObjects, 1, objects) && SameRows(appendedConfigs, 1, configs),
            "appending read other rows than replacing");
    CZPropertyMap againObjects, againConfigs;
    Require(CZMTPTransferUtils::ReadPropertyXML(text, againObjects, againConfigs, false), "second read failed");
    Require(SameRows(againObjects, 0, objects) && SameRows(againConfigs, 0, configs), "second read differs");
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  kp::msxml::RegisterClasses();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // The host hands the text over as wide text; try the bytes as UTF-8 and as UTF-16.
  Check(CStringW(reinterpret_cast<const char*>(data), static_cast<int>(size)));
  std::u16string units(size / 2, u'\0');
  if (!units.empty()) std::memcpy(units.data(), data, units.size() * 2);
  Check(CStringW(units));
  return 0;
}
