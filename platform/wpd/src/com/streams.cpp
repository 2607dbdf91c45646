// The streams of a device: an upload that becomes an object at Commit, and resource reads.
#include <atomic>
#include <cstring>
#include <limits>

#include <platform/com/taskmem.h>

#include "objects.h"
#include "parts.h"

namespace kp::wpd {
namespace {

// What both streams answer alike.
template <class... Itfs>
class StreamBase : public ComObject<Itfs...> {
 public:
  HRESULT STDMETHODCALLTYPE SetSize(ULARGE_INTEGER) override { return STG_E_INVALIDFUNCTION; }
  HRESULT STDMETHODCALLTYPE CopyTo(IStream*, ULARGE_INTEGER, ULARGE_INTEGER*, ULARGE_INTEGER*) override {
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE LockRegion(ULARGE_INTEGER, ULARGE_INTEGER, DWORD) override {
    return STG_E_INVALIDFUNCTION;
  }
  HRESULT STDMETHODCALLTYPE UnlockRegion(ULARGE_INTEGER, ULARGE_INTEGER, DWORD) override {
    return STG_E_INVALIDFUNCTION;
  }
  HRESULT STDMETHODCALLTYPE Clone(IStream**) override { return E_NOTIMPL; }

 protected:
  void* QueryMore(REFIID riid) override {
    if (riid == IID_ISequentialStream) return static_cast<ISequentialStream*>(static_cast<IStream*>(this));
    return nullptr;
  }
  static HRESULT Fill(STATSTG* st, DWORD flag, uint64_t size, DWORD mode, std::u16string_view name) {
    if (!st) return STG_E_INVALIDPOINTER;
    *st = STATSTG{};
    st->type = STGTY_STREAM;
    st->cbSize.QuadPart = size;
    st->grfMode = mode;
    if (!(flag & STATFLAG_NONAME)) {
      st->pwcsName = TaskString(name);
      if (!st->pwcsName) return E_OUTOFMEMORY;
    }
    return S_OK;
  }
  // The new position of a seek over [0, size], or an error.
  static HRESULT Seek(LARGE_INTEGER move, DWORD origin, uint64_t pos, uint64_t size, uint64_t& out) {
    int64_t base = 0;
    switch (origin) {
      case STREAM_SEEK_SET: base = 0; break;
      case STREAM_SEEK_CUR: base = static_cast<int64_t>(pos); break;
      case STREAM_SEEK_END: base = static_cast<int64_t>(size); break;
      default: return STG_E_INVALIDFUNCTION;
    }
    int64_t to = 0;
    if (__builtin_add_overflow(base, move.QuadPart, &to) || to < 0) return STG_E_INVALIDFUNCTION;
    out = static_cast<uint64_t>(to);
    return S_OK;
  }
};

class UploadStream final : public StreamBase<IPortableDeviceDataStream> {
 public:
  UploadStream(std::shared_ptr<Session> s, uint64_t upload) : s_(std::move(s)), upload_(upload) {
    s_->AddUpload(upload_);
  }
  ~UploadStream() override { Abort(); }

  HRESULT STDMETHODCALLTYPE Read(void*, ULONG, ULONG* pcbRead) override {
    if (pcbRead) *pcbRead = 0;
    return STG_E_ACCESSDENIED;
  }
  HRESULT STDMETHODCALLTYPE Write(const void* pv, ULONG cb, ULONG* pcbWritten) override {
    if (pcbWritten) *pcbWritten = 0;
    if (!pv && cb) return STG_E_INVALIDPOINTER;
    std::lock_guard lock(mu_);
    if (cancelled_) return kCancelled;
    if (done_) return E_WPD_OBJECT_ALREADY_ATTACHED_TO_DEVICE;
    Call c(*s_, "Write");
    if (!c.ok()) return c.hr();
    size_t written = 0;
    HRESULT hr = s_->phone().Write(upload_, pv, cb, written);
    if (cancelled_) return kCancelled;  // cancelled while it ran: the data went with the upload
    written_ += written;
    if (pcbWritten) *pcbWritten = static_cast<ULONG>(written);
    return hr;
  }
  HRESULT STDMETHODCALLTYPE Seek(LARGE_INTEGER move, DWORD origin, ULARGE_INTEGER* newPos) override {
    std::lock_guard lock(mu_);
    uint64_t to = 0;
    HRESULT hr = StreamBase::Seek(move, origin, written_, written_, to);
    if (FAILED(hr)) return hr;
    if (to != written_) return STG_E_INVALIDFUNCTION;  // an upload only goes forward
    if (newPos) newPos->QuadPart = to;
    return S_OK;
  }
  // A failed Commit leaves nothing behind: the phone drops the staged data.
  HRESULT STDMETHODCALLTYPE Commit(DWORD) override {
    std::lock_guard lock(mu_);
    if (cancelled_) return kCancelled;
    if (done_) return committed_ ? S_OK : E_WPD_OBJECT_NOT_COMMITED;
    Call c(*s_, "Commit");
    if (!c.ok()) return c.hr();
    HRESULT hr = s_->phone().Commit(upload_, id_);
    s_->RemoveUpload(upload_);
    done_ = true;
    if (FAILED(hr)) return cancelled_ ? kCancelled : hr;
    committed_ = true;
    s_->open().Broadcast(ObjectEvent(WPD_EVENT_OBJECT_ADDED, id_, *s_));
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE Revert() override {
    Abort();
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE Stat(STATSTG* st, DWORD flag) override {
    std::lock_guard lock(mu_);
    Call c(*s_, "Stat");
    if (!c.ok()) return c.hr();
    return Fill(st, flag, written_, STGM_WRITE, id_);
  }
  HRESULT STDMETHODCALLTYPE GetObjectID(LPWSTR* ppszObjectID) override {
    if (!ppszObjectID) return E_POINTER;
    *ppszObjectID = nullptr;
    std::lock_guard lock(mu_);
    Call c(*s_, "GetObjectID", id_);
    if (!c.ok()) return c.hr();
    if (!committed_) return E_WPD_OBJECT_NOT_COMMITED;
    *ppszObjectID = TaskString(id_);
    return *ppszObjectID ? S_OK : E_OUTOFMEMORY;
  }
  // Stops the upload without waiting for a call in progress: that call, and every later
  // Write and Commit, fail with ERROR_CANCELLED.  S_OK when an upload was stopped; a
  // committed object is not undone (E_WPD_OBJECT_ALREADY_ATTACHED_TO_DEVICE), and with
  // nothing pending there is nothing to cancel (E_UNEXPECTED).
  HRESULT STDMETHODCALLTYPE Cancel() override {
    if (cancelled_.exchange(true)) return E_UNEXPECTED;
    bool stopped = false;
    if (s_->Hold()) {  // a closed session has dropped its staged uploads already
      stopped = s_->phone().Abort(upload_);
      s_->RemoveUpload(upload_);
      s_->Leave();
    }
    if (stopped) return S_OK;
    cancelled_ = false;
    std::lock_guard lock(mu_);
    return committed_ ? E_WPD_OBJECT_ALREADY_ATTACHED_TO_DEVICE : E_UNEXPECTED;
  }

 protected:
  void* QueryMore(REFIID riid) override {
    if (riid == IID_IStream) return static_cast<IStream*>(this);
    return StreamBase::QueryMore(riid);
  }

 private:
  void Abort() {
    std::lock_guard lock(mu_);
    if (done_) return;
    done_ = true;
    if (s_->Hold()) {  // a closed session has dropped its staged uploads already
      s_->phone().Abort(upload_);
      s_->RemoveUpload(upload_);
      s_->Leave();
    }
  }

  static constexpr HRESULT kCancelled = HRESULT_FROM_WIN32(ERROR_CANCELLED);
  std::mutex mu_;
  std::atomic<bool> cancelled_{false};
  std::shared_ptr<Session> s_;
  uint64_t upload_;
  uint64_t written_ = 0;
  bool done_ = false;
  bool committed_ = false;
  std::u16string id_;
};

class ReadStream final : public StreamBase<IStream> {
 public:
  ReadStream(std::shared_ptr<Session> s, std::u16string id, PROPERTYKEY key, uint64_t size)
      : s_(std::move(s)), id_(std::move(id)), key_(key), size_(size) {}

  HRESULT STDMETHODCALLTYPE Read(void* pv, ULONG cb, ULONG* pcbRead) override {
    if (pcbRead) *pcbRead = 0;
    if (!pv && cb) return STG_E_INVALIDPOINTER;
    std::lock_guard lock(mu_);
    Call c(*s_, "Read", id_, std::span<const PROPERTYKEY>(&key_, 1));
    if (!c.ok()) return c.hr();
    size_t got = 0;
    HRESULT hr = s_->phone().ReadResource(id_, key_, pos_, pv, cb, got);
    pos_ += got;
    if (pcbRead) *pcbRead = static_cast<ULONG>(got);
    if (FAILED(hr)) return hr;
    return got < cb ? S_FALSE : S_OK;
  }
  HRESULT STDMETHODCALLTYPE Write(const void*, ULONG, ULONG* pcbWritten) override {
    if (pcbWritten) *pcbWritten = 0;
    return STG_E_ACCESSDENIED;
  }
  HRESULT STDMETHODCALLTYPE Seek(LARGE_INTEGER move, DWORD origin, ULARGE_INTEGER* newPos) override {
    std::lock_guard lock(mu_);
    uint64_t to = 0;
    HRESULT hr = StreamBase::Seek(move, origin, pos_, size_, to);
    if (FAILED(hr)) return hr;
    pos_ = to;
    if (newPos) newPos->QuadPart = to;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE Commit(DWORD) override { return S_OK; }
  HRESULT STDMETHODCALLTYPE Revert() override { return S_OK; }
  HRESULT STDMETHODCALLTYPE Stat(STATSTG* st, DWORD flag) override {
    Call c(*s_, "Stat", id_);
    if (!c.ok()) return c.hr();
    return Fill(st, flag, size_, STGM_READ, id_);
  }

 private:
  std::mutex mu_;
  std::shared_ptr<Session> s_;
  std::u16string id_;
  PROPERTYKEY key_;
  uint64_t size_;
  uint64_t pos_ = 0;
};

}  // namespace

HRESULT NewUploadStream(std::shared_ptr<Session> s, uint64_t upload, IStream** out) {
  return GiveOut<IStream>(static_cast<IPortableDeviceDataStream*>(new (std::nothrow) UploadStream(std::move(s), upload)),
                          out);
}

HRESULT NewReadStream(std::shared_ptr<Session> s, std::u16string id, PROPERTYKEY key, uint64_t size, IStream** out) {
  return GiveOut(new (std::nothrow) ReadStream(std::move(s), std::move(id), key, size), out);
}

}  // namespace kp::wpd
