// The host's property namespaces: URIs on one namespace host, each with a ZNamespaceId.
//
// Fixed ids:
//     0  ""                                             (no namespace)
//     1  <host>/Jqx                                     metadata schema
//    34  <host>/Vo3x/ns/transfer#config                 transfer configuration
//    35  <host>/Vo3x/ns/transfer#mtp
//    36  <host>/Vo3x/ns/transfer#item
//    37  <host>/Vo3x/ns/transfer#event
//    38  <host>/Vo3x/ns/rds
//    39  <host>/Vo3x/ns/datastore
//    40  <host>/Brisalto
// Any other URI gets an id on first use, from 1000 up, for the life of the process; so every
// namespace round-trips between its URI and its id.  URIs compare exactly (case-sensitive).
#pragma once

#include <string>
#include <string_view>

#include <platform/win32/basetypes.h>
#include <platform/zhost/zhostapi.h>

enum ZNamespaceId : LONG {
  ZNS_NONE = 0,
  ZNS_METADATA = 1,
  ZNS_TRANSFER_CONFIG = 34,
  ZNS_TRANSFER_MTP = 35,
  ZNS_TRANSFER_ITEM = 36,
  ZNS_TRANSFER_EVENT = 37,
  ZNS_RDS = 38,
  ZNS_DATASTORE = 39,
  ZNS_BRISALTO = 40,
  ZNS_FIRST_DYNAMIC = 1000
};

namespace kp::zhost {

#define KP_ZNS_HOST u"http://ns.example.invalid"
inline constexpr char16_t kNamespaceHost[] = KP_ZNS_HOST;
inline constexpr char16_t kNsMetadata[] = KP_ZNS_HOST u"/Jqx";
inline constexpr char16_t kNsTransfer[] = KP_ZNS_HOST u"/Vo3x/ns/transfer";
inline constexpr char16_t kNsTransferConfig[] = KP_ZNS_HOST u"/Vo3x/ns/transfer#config";
inline constexpr char16_t kNsTransferMtp[] = KP_ZNS_HOST u"/Vo3x/ns/transfer#mtp";
inline constexpr char16_t kNsTransferItem[] = KP_ZNS_HOST u"/Vo3x/ns/transfer#item";
inline constexpr char16_t kNsTransferEvent[] = KP_ZNS_HOST u"/Vo3x/ns/transfer#event";
inline constexpr char16_t kNsRds[] = KP_ZNS_HOST u"/Vo3x/ns/rds";
inline constexpr char16_t kNsDatastore[] = KP_ZNS_HOST u"/Vo3x/ns/datastore";
inline constexpr char16_t kNsBrisalto[] = KP_ZNS_HOST u"/Brisalto";
#undef KP_ZNS_HOST

// The id of a URI; an unknown URI is given the next free id (thread-safe).  -1 only when
// memory runs out.
KP_ZHOST_API LONG NamespaceIdFromUri(std::u16string_view uri);
// The URI of an id; false for an id no URI was given.
KP_ZHOST_API bool NamespaceUriFromId(LONG id, std::u16string& uri);

}  // namespace kp::zhost
