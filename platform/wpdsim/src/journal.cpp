// The change journal behind vendor operations 0x9201 (changed and deleted objects) and
// 0x9202 (objects the phone acquired itself); the paging rules are in simulator.h.
//
// A pass keeps a cursor: the entries found so far and how far the journal was read, so that
// each page costs its own entries and the records new since the previous page, not a walk of
// the whole journal.
#include <algorithm>

#include "guidtext.h"
#include "phonestate.h"

namespace kp::wpdsim {

uint32_t Phone::JournalHead() const {
  s_->Sync();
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

constexpr size_t kCursors = 8;  // passes followed at once (one per client and operation, say)

// The cursor of (operation, anchor), a new one when the pass starts again at offset 0.
// Caller holds cursorsMu and mu (shared at least).
JournalCursor& CursorFor(const Phone::State& s, uint16_t operation, uint32_t anchor, uint32_t offset) {
  auto& cursors = s.cursors;
  auto it = std::find_if(cursors.begin(), cursors.end(),
                         [&](const JournalCursor& c) { return c.operation == operation && c.anchor == anchor; });
  if (it == cursors.end() || offset == 0) {
    if (it == cursors.end()) {
      if (cursors.size() >= kCursors)
        cursors.erase(std::min_element(cursors.begin(), cursors.end(),
                                       [](const JournalCursor& a, const JournalCursor& b) { return a.used < b.used; }));
      it = cursors.insert(cursors.end(), JournalCursor{});
    }
    *it = JournalCursor{};
    it->operation = operation;
    it->anchor = anchor;
    const auto& j = s.journal;
    it->scanned = static_cast<size_t>(
        std::upper_bound(j.begin(), j.end(), anchor, [](uint32_t a, const JournalRec& rec) { return a < rec.seq; }) -
        j.begin());
  }
  it->used = ++s.cursorClock;
  for (const auto& j = s.journal; it->scanned < j.size(); ++it->scanned) {
    const JournalRec& rec = j[it->scanned];
    if (operation == kOpAcquiredObjects) {
      // Listed as acquired only while it exists.
      if (rec.kind != JournalKind::Created || rec.origin != Origin::Phone || !s.byPuoid.count(rec.puoid)) continue;
    }
    if (it->seen.insert(rec.puoid).second) it->entries.push_back(rec.puoid);
  }
  return *it;
}
}  // namespace

VendorReply Phone::VendorOperation(uint16_t operation, uint32_t anchor, uint32_t offset, uint32_t maxBytes) const {
  if (auto scripted = s_->faults->TakeVendorReply(operation))
    return {scripted->responseCode, std::move(scripted->data), scripted->newAnchor, scripted->more};
  VendorReply r;
  const bool known = operation == kOpChangedObjects || operation == kOpAcquiredObjects;
  const uint32_t header = operation == kOpChangedObjects ? 8 : 4;
  if (!known || maxBytes < header + 16) {
    r.responseCode = known ? kResponseInvalidParameter : kResponseOperationNotSupported;
    r.newAnchor = anchor;
    return r;
  }
  s_->Sync();
  std::shared_lock lock(s_->mu);
  std::lock_guard cursorLock(s_->cursorsMu);
  const JournalCursor& c = CursorFor(*s_, operation, anchor, offset);
  const auto& entries = c.entries;
  size_t perPage = (maxBytes - header) / 16;
  size_t begin = std::min<size_t>(offset, entries.size());
  size_t end = std::min(entries.size(), begin + perPage);
  r.more = end < entries.size();
  r.newAnchor = r.more ? anchor : s_->counters.head;
  if (operation == kOpAcquiredObjects) {
    PutU32(r.data, static_cast<uint32_t>(end - begin));
    for (size_t i = begin; i < end; ++i) PutGuid(r.data, entries[i]);
    return r;
  }
  std::vector<bool> gone(end - begin);
  for (size_t i = begin; i < end; ++i) gone[i - begin] = !s_->byPuoid.count(entries[i]);
  for (bool deleted : {false, true}) {
    uint32_t count = 0;
    for (size_t i = begin; i < end; ++i) count += gone[i - begin] == deleted;
    PutU32(r.data, count);
    for (size_t i = begin; i < end; ++i)
      if (gone[i - begin] == deleted) PutGuid(r.data, entries[i]);
  }
  return r;
}

}  // namespace kp::wpdsim
