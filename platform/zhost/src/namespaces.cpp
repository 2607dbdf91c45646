#include <platform/zhost/znamespaces.h>

#include <cstring>
#include <map>
#include <mutex>
#include <new>
#include <string_view>
#include <vector>

namespace kp::zhost {
namespace {

// Views, so that a lookup compares lengths before texts: every item property a component
// sets by URI passes here, and all URIs but one begin with the same host.
struct Fixed {
  LONG id;
  std::u16string_view uri;
};
constexpr Fixed kFixed[] = {
    {ZNS_NONE, u""},
    {ZNS_METADATA, kNsMetadata},
    {ZNS_TRANSFER_CONFIG, kNsTransferConfig},
    {ZNS_TRANSFER_MTP, kNsTransferMtp},
    {ZNS_TRANSFER_ITEM, kNsTransferItem},
    {ZNS_TRANSFER_EVENT, kNsTransferEvent},
    {ZNS_RDS, kNsRds},
    {ZNS_DATASTORE, kNsDatastore},
    {ZNS_BRISALTO, kNsBrisalto},
};

// Dynamic ids: uris[i] has id ZNS_FIRST_DYNAMIC + i.
struct Registry {
  std::mutex lock;
  std::map<std::u16string, LONG, std::less<>> ids;
  std::vector<std::u16string> uris;
};
Registry& TheRegistry() {
  static Registry r;
  return r;
}

}  // namespace

LONG NamespaceIdFromUri(std::u16string_view uri) {
  // memcmp, not the wide traits' unit-by-unit loop: URIs of one length share a long prefix.
  for (const Fixed& f : kFixed)
    if (uri.size() == f.uri.size() &&
        (uri.empty() || std::memcmp(uri.data(), f.uri.data(), uri.size() * sizeof(char16_t)) == 0))
      return f.id;
  Registry& r = TheRegistry();
  std::lock_guard<std::mutex> hold(r.lock);
  auto it = r.ids.find(uri);
  if (it != r.ids.end()) return it->second;
  try {
    const LONG id = ZNS_FIRST_DYNAMIC + static_cast<LONG>(r.uris.size());
    r.uris.emplace_back(uri);
    try {
      r.ids.emplace(std::u16string(uri), id);
    } catch (...) {
      r.uris.pop_back();
      throw;
    }
    return id;
  } catch (const std::bad_alloc&) {
    return -1;
  }
}

bool NamespaceUriFromId(LONG id, std::u16string& uri) {
  for (const Fixed& f : kFixed) {
    if (id == f.id) {
      uri = f.uri;
      return true;
    }
  }
  if (id < ZNS_FIRST_DYNAMIC) return false;
  Registry& r = TheRegistry();
  std::lock_guard<std::mutex> hold(r.lock);
  const size_t i = static_cast<size_t>(id - ZNS_FIRST_DYNAMIC);
  if (i >= r.uris.size()) return false;
  uri = r.uris[i];
  return true;
}

}  // namespace kp::zhost
