// Resources of an object: the default resource (its data file) and small stored ones.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <optional>

#include <platform/win32/lasterror.h>
#include <platform/win32/winerror.h>
#include <platform/wpd/wpdconstants.h>

#include "guidtext.h"
#include "phonestate.h"

namespace kp::wpdsim {

namespace {
const std::vector<uint8_t>* FindResource(const Obj& o, const PROPERTYKEY& key) {
  for (const auto& [k, d] : o.resources)
    if (k == key) return &d;
  return nullptr;
}
}  // namespace

HRESULT Phone::Resources(std::u16string_view id, std::vector<PROPERTYKEY>& out) const {
  out.clear();
  if (HRESULT hr = s_->Sync(); FAILED(hr)) return hr;
  std::shared_lock lock(s_->mu);
  const Obj* o = s_->Find(id);
  if (!o) return E_ELEMENT_NOT_FOUND;
  if (o->hasData) out.push_back(WPD_RESOURCE_DEFAULT);
  for (const auto& [k, d] : o->resources) out.push_back(k);
  return S_OK;
}

HRESULT Phone::ResourceSize(std::u16string_view id, const PROPERTYKEY& key, uint64_t& size) const {
  size = 0;
  if (HRESULT hr = s_->Sync(); FAILED(hr)) return hr;
  std::shared_lock lock(s_->mu);
  const Obj* o = s_->Find(id);
  if (!o) return E_ELEMENT_NOT_FOUND;
  if (key == WPD_RESOURCE_DEFAULT && o->hasData) {
    size = o->dataSize;
    return S_OK;
  }
  const auto* d = FindResource(*o, key);
  if (!d) return E_ELEMENT_NOT_FOUND;
  size = d->size();
  return S_OK;
}

HRESULT Phone::ReadResource(std::u16string_view id, const PROPERTYKEY& key, uint64_t offset, void* buffer,
                            size_t size, size_t& got) const {
  got = 0;
  if (HRESULT hr = s_->Sync(); FAILED(hr)) return hr;
  HRESULT failHr = 0;
  const std::optional<uint64_t> limit = s_->faults->ReadLimit(key, failHr);
  // How much of [offset, offset + size) a resource of total bytes gives under the limit.
  size_t want = 0;
  auto measure = [&](uint64_t total) -> HRESULT {
    if (offset >= total) return S_OK;
    want = static_cast<size_t>(std::min<uint64_t>(size, total - offset));
    if (limit) {
      // Only a read whose data runs past the limit crosses it.
      if (offset + want > *limit && failHr != 0) return failHr;
      want = offset >= *limit ? 0 : static_cast<size_t>(std::min<uint64_t>(want, *limit - offset));
    }
    return S_OK;
  };
  std::string name;
  {
    std::shared_lock lock(s_->mu);
    const Obj* o = s_->Find(id);
    if (!o) return E_ELEMENT_NOT_FOUND;
    if (!(key == WPD_RESOURCE_DEFAULT && o->hasData)) {
      const auto* d = FindResource(*o, key);
      if (!d) return E_ELEMENT_NOT_FOUND;
      if (HRESULT hr = measure(d->size()); FAILED(hr)) return hr;
      if (want) std::memcpy(buffer, d->data() + offset, want);
      got = want;
      return S_OK;
    }
    if (HRESULT hr = measure(o->dataSize); FAILED(hr)) return hr;
    name = DataName(o->id);
  }
  if (want == 0) return S_OK;
  int fd = openat(s_->dirFd, name.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) return HRESULT_FROM_WIN32(errno == ENOENT ? ERROR_READ_FAULT : kp::Win32ErrorFromErrno(errno));
  auto* p = static_cast<uint8_t*>(buffer);
  while (got < want) {
    ssize_t n = pread(fd, p + got, want - got, static_cast<off_t>(offset + got));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      int err = errno;
      close(fd);
      return HRESULT_FROM_WIN32(kp::Win32ErrorFromErrno(err));
    }
    if (n == 0) {
      // The file ends before the size the object records: the phone cannot give what it
      // promised, which is a failure of the read and not an end of the data.
      close(fd);
      return HRESULT_FROM_WIN32(ERROR_READ_FAULT);
    }
    got += static_cast<size_t>(n);
  }
  close(fd);
  s_->faults->ModelTransfer(got);
  return S_OK;
}

HRESULT Phone::SetResource(std::u16string_view id, const PROPERTYKEY& key, std::vector<uint8_t> data) {
  if (key == WPD_RESOURCE_DEFAULT) return E_INVALIDARG;
  std::unique_lock lock(s_->mu);
  StoreWrite w(*s_);
  if (FAILED(w.hr())) return w.hr();
  Obj* o = s_->Find(id);
  if (!o) return E_ELEMENT_NOT_FOUND;
  Counters saved = s_->counters;
  size_t journalSize = s_->journal.size();
  HRESULT hr = s_->SaveResource(*o, key, data) && s_->AppendJournal(*o, JournalKind::Changed) && s_->SaveCounters()
                   ? w.Commit()
                   : StoreResult(s_->store);
  if (FAILED(hr)) {
    s_->counters = saved;
    s_->journal.resize(journalSize);
    return hr;
  }
  for (auto& [k, d] : o->resources)
    if (k == key) {
      d = std::move(data);
      return S_OK;
    }
  o->resources.emplace_back(key, std::move(data));
  return S_OK;
}

}  // namespace kp::wpdsim
