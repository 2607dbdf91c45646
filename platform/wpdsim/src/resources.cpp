// Resources of an object: the default resource (its data file) and small stored ones.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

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
  std::shared_lock lock(s_->mu);
  const Obj* o = s_->Find(id);
  if (!o) return E_ELEMENT_NOT_FOUND;
  if (o->hasData) out.push_back(WPD_RESOURCE_DEFAULT);
  for (const auto& [k, d] : o->resources) out.push_back(k);
  return S_OK;
}

HRESULT Phone::ResourceSize(std::u16string_view id, const PROPERTYKEY& key, uint64_t& size) const {
  size = 0;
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
  std::string path;
  uint64_t total = 0;
  {
    std::shared_lock lock(s_->mu);
    const Obj* o = s_->Find(id);
    if (!o) return E_ELEMENT_NOT_FOUND;
    if (!(key == WPD_RESOURCE_DEFAULT && o->hasData)) {
      const auto* d = FindResource(*o, key);
      if (!d) return E_ELEMENT_NOT_FOUND;
      if (offset < d->size() && size > 0) {
        got = static_cast<size_t>(std::min<uint64_t>(size, d->size() - offset));
        std::memcpy(buffer, d->data() + offset, got);
      }
      return S_OK;
    }
    path = s_->DataPath(o->id);
    total = o->dataSize;
  }
  if (offset >= total) return S_OK;
  size_t want = static_cast<size_t>(std::min<uint64_t>(size, total - offset));
  HRESULT failHr = 0;
  if (auto limit = s_->faults->ReadLimit(failHr)) {
    // Only a read whose data runs past the limit crosses it.
    if (offset + want > *limit && failHr != 0) return failHr;
    if (offset >= *limit) return S_OK;
    want = static_cast<size_t>(std::min<uint64_t>(want, *limit - offset));
  }
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return HRESULT_FROM_WIN32(kp::Win32ErrorFromErrno(errno));
  auto* p = static_cast<uint8_t*>(buffer);
  while (got < want) {
    ssize_t n = pread(fd, p + got, want - got, static_cast<off_t>(offset + got));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      int err = errno;
      close(fd);
      return HRESULT_FROM_WIN32(kp::Win32ErrorFromErrno(err));
    }
    if (n == 0) break;
    got += static_cast<size_t>(n);
  }
  close(fd);
  s_->faults->ModelTransfer(got);
  return S_OK;
}

HRESULT Phone::SetResource(std::u16string_view id, const PROPERTYKEY& key, std::vector<uint8_t> data) {
  if (key == WPD_RESOURCE_DEFAULT) return E_INVALIDARG;
  std::unique_lock lock(s_->mu);
  Obj* o = s_->Find(id);
  if (!o) return E_ELEMENT_NOT_FOUND;
  uint8_t b[16];
  GuidToBytes(key.fmtid, b);
  if (!s_->insRes.Bind(1, static_cast<int64_t>(o->ord)).Bind(2, std::vector<uint8_t>(b, b + 16))
           .Bind(3, int64_t{key.pid}).Bind(4, data).Run())
    return HRESULT_FROM_WIN32(ERROR_WRITE_FAULT);
  for (auto& [k, d] : o->resources)
    if (k == key) {
      d = std::move(data);
      return S_OK;
    }
  o->resources.emplace_back(key, std::move(data));
  return S_OK;
}

}  // namespace kp::wpdsim
