// The change journal behind vendor operations 0x9201 (changed and deleted objects) and
// 0x9202 (objects the phone acquired itself).
//
// Paging: the entries since an anchor are the objects with a journal record after it, each
// once, ordered by its first such record; an entry is "deleted" when the object is gone now,
// "changed" otherwise.  New records only append entries, so an offset stays valid between
// passes.  A reply carries entries [offset, offset + n), n as large as the reply fits in
// maxBytes (0x9201: changed entries first, then the deleted ones of the same page).  While
// more follows, the anchor goes back unchanged; the last page answers the journal head.
#include <algorithm>
#include <unordered_set>

#include "guidtext.h"
#include "phonestate.h"

namespace kp::wpdsim {

uint32_t Phone::JournalHead() const {
  std::shared_lock lock(s_->mu);
  return s_->counters.head;
}

namespace {
void PutU32(std::vector<uint8_t>& out, uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}
void PutGuid(std::vector<uint8_t>& out, const GUID& g) {
  uint8_t b[16];
  GuidToBytes(g, b);
  out.insert(out.end(), b, b + 16);
}
}  // namespace

VendorReply Phone::VendorOperation(uint16_t operation, uint32_t anchor, uint32_t offset, uint32_t maxBytes) const {
  if (auto scripted = s_->faults->TakeVendorReply(operation))
    return {scripted->responseCode, std::move(scripted->data), scripted->newAnchor, scripted->more};
  VendorReply r;
  const uint32_t header = operation == kOpChangedObjects ? 8 : 4;
  if ((operation != kOpChangedObjects && operation != kOpAcquiredObjects) || maxBytes < header + 16) {
    r.responseCode = operation == kOpChangedObjects || operation == kOpAcquiredObjects ? 0x201D  // invalid parameter
                                                                                       : 0x2005;  // not supported
    r.newAnchor = anchor;
    return r;
  }
  std::shared_lock lock(s_->mu);
  const auto& j = s_->journal;
  auto it = std::upper_bound(j.begin(), j.end(), anchor, [](uint32_t a, const JournalRec& rec) { return a < rec.seq; });
  struct Entry {
    GUID puoid;
    bool deleted;
  };
  std::vector<Entry> entries;
  std::unordered_set<GUID, kp::GuidHash> seen;
  for (; it != j.end(); ++it) {
    if (operation == kOpAcquiredObjects && !(it->kind == JournalKind::Created && it->origin == Origin::Phone)) continue;
    if (!seen.insert(it->puoid).second) continue;
    bool gone = s_->byPuoid.find(it->puoid) == s_->byPuoid.end();
    if (operation == kOpAcquiredObjects && gone) continue;  // listed as acquired only while it exists
    entries.push_back({it->puoid, gone});
  }
  size_t perPage = (maxBytes - header) / 16;
  size_t begin = std::min<size_t>(offset, entries.size());
  size_t end = std::min(entries.size(), begin + perPage);
  r.more = end < entries.size();
  r.newAnchor = r.more ? anchor : s_->counters.head;
  if (operation == kOpAcquiredObjects) {
    PutU32(r.data, static_cast<uint32_t>(end - begin));
    for (size_t i = begin; i < end; ++i) PutGuid(r.data, entries[i].puoid);
    return r;
  }
  for (bool deleted : {false, true}) {
    uint32_t count = 0;
    for (size_t i = begin; i < end; ++i) count += entries[i].deleted == deleted;
    PutU32(r.data, count);
    for (size_t i = begin; i < end; ++i)
      if (entries[i].deleted == deleted) PutGuid(r.data, entries[i].puoid);
  }
  return r;
}

}  // namespace kp::wpdsim
