// IStream over a file handle of the Win32 stand-in.
#include <algorithm>
#include <cstring>
#include <mutex>
#include <string>

#include <platform/com/comguard.h>
#include <platform/com/comobject.h>
#include <platform/com/shlwapi.h>
#include <platform/win32/fileapi.h>
#include <platform/win32/handleapi.h>
#include <platform/win32/lasterror.h>

#include "rt_deps.h"

namespace {

HRESULT StgErrorFromWin32(DWORD err) {
  switch (err) {
    case ERROR_ACCESS_DENIED: return STG_E_ACCESSDENIED;
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL: return STG_E_MEDIUMFULL;
    case ERROR_NEGATIVE_SEEK: return STG_E_INVALIDFUNCTION;
    default: return HRESULT_FROM_WIN32(err);
  }
}

HRESULT LastStgError() { return StgErrorFromWin32(GetLastError()); }

class FileStream final : public kp::com::Object<IStream> {
 public:
  FileStream(HANDLE file, std::u16string name, DWORD mode) : file_(file), name_(std::move(name)), mode_(mode) {}

  HRESULT STDMETHODCALLTYPE Read(void* pv, ULONG cb, ULONG* pcbRead) override try {
    if (pcbRead) *pcbRead = 0;
    if (pv == nullptr) return STG_E_INVALIDPOINTER;
    std::lock_guard guard(lock_);
    DWORD got = 0;
    if (!ReadFile(file_, pv, cb, &got, nullptr)) return LastStgError();
    if (pcbRead) *pcbRead = got;
    return got < cb ? S_FALSE : S_OK;
  } KP_COM_CATCH_RETURN()

  HRESULT STDMETHODCALLTYPE Write(const void* pv, ULONG cb, ULONG* pcbWritten) override try {
    if (pcbWritten) *pcbWritten = 0;
    if (pv == nullptr) return STG_E_INVALIDPOINTER;
    std::lock_guard guard(lock_);
    DWORD put = 0;
    if (!WriteFile(file_, pv, cb, &put, nullptr)) return LastStgError();
    if (pcbWritten) *pcbWritten = put;
    return put < cb ? STG_E_MEDIUMFULL : S_OK;
  } KP_COM_CATCH_RETURN()

  HRESULT STDMETHODCALLTYPE Seek(LARGE_INTEGER move, DWORD origin, ULARGE_INTEGER* newPos) override try {
    if (origin > STREAM_SEEK_END) return STG_E_INVALIDFUNCTION;
    std::lock_guard guard(lock_);
    return SeekLocked(move.QuadPart, origin, newPos);
  } KP_COM_CATCH_RETURN()

  HRESULT STDMETHODCALLTYPE SetSize(ULARGE_INTEGER size) override try {
    if (size.QuadPart > static_cast<ULONGLONG>(INT64_MAX)) return STG_E_INVALIDFUNCTION;
    std::lock_guard guard(lock_);
    ULARGE_INTEGER here{};
    HRESULT hr = SeekLocked(0, STREAM_SEEK_CUR, &here);
    if (FAILED(hr)) return hr;
    hr = SeekLocked(static_cast<LONGLONG>(size.QuadPart), STREAM_SEEK_SET, nullptr);
    if (SUCCEEDED(hr) && !SetEndOfFile(file_)) hr = LastStgError();
    const HRESULT back = SeekLocked(static_cast<LONGLONG>(here.QuadPart), STREAM_SEEK_SET, nullptr);
    return FAILED(hr) ? hr : back;
  } KP_COM_CATCH_RETURN()

  HRESULT STDMETHODCALLTYPE CopyTo(IStream* target, ULARGE_INTEGER cb, ULARGE_INTEGER* pcbRead,
                                   ULARGE_INTEGER* pcbWritten) override try {
    if (pcbRead) pcbRead->QuadPart = 0;
    if (pcbWritten) pcbWritten->QuadPart = 0;
    if (target == nullptr) return STG_E_INVALIDPOINTER;
    char buffer[64 * 1024];
    ULONGLONG left = cb.QuadPart, read = 0, written = 0;
    HRESULT hr = S_OK;
    while (left > 0) {
      ULONG got = 0;
      hr = Read(buffer, static_cast<ULONG>(std::min<ULONGLONG>(left, sizeof buffer)), &got);
      if (FAILED(hr) || got == 0) break;
      read += got;
      left -= got;
      ULONG put = 0;
      hr = target->Write(buffer, got, &put);
      written += put;
      if (FAILED(hr)) break;
    }
    if (pcbRead) pcbRead->QuadPart = read;
    if (pcbWritten) pcbWritten->QuadPart = written;
    return FAILED(hr) ? hr : S_OK;
  } KP_COM_CATCH_RETURN()

  HRESULT STDMETHODCALLTYPE Commit(DWORD) override try {
    std::lock_guard guard(lock_);
    if ((mode_ & (STGM_WRITE | STGM_READWRITE)) != 0 && !FlushFileBuffers(file_)) return LastStgError();
    return S_OK;
  } KP_COM_CATCH_RETURN()
  HRESULT STDMETHODCALLTYPE Revert() override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE LockRegion(ULARGE_INTEGER, ULARGE_INTEGER, DWORD) override {
    return STG_E_INVALIDFUNCTION;
  }
  HRESULT STDMETHODCALLTYPE UnlockRegion(ULARGE_INTEGER, ULARGE_INTEGER, DWORD) override {
    return STG_E_INVALIDFUNCTION;
  }

  HRESULT STDMETHODCALLTYPE Stat(STATSTG* st, DWORD flags) override try {
    if (st == nullptr) return STG_E_INVALIDPOINTER;
    std::memset(st, 0, sizeof *st);
    std::lock_guard guard(lock_);
    LARGE_INTEGER size{};
    if (!GetFileSizeEx(file_, &size)) return LastStgError();
    if (!GetFileTime(file_, &st->ctime, &st->atime, &st->mtime)) return LastStgError();
    st->type = STGTY_STREAM;
    st->cbSize.QuadPart = static_cast<ULONGLONG>(size.QuadPart);
    st->grfMode = mode_;
    if ((flags & STATFLAG_NONAME) == 0) {
      const size_t bytes = (name_.size() + 1) * sizeof(char16_t);
      st->pwcsName = static_cast<LPOLESTR>(CoTaskMemAlloc(bytes));
      if (st->pwcsName == nullptr) return STG_E_INSUFFICIENTMEMORY;
      std::memcpy(st->pwcsName, name_.c_str(), bytes);
    }
    return S_OK;
  } KP_COM_CATCH_RETURN()

  HRESULT STDMETHODCALLTYPE Clone(IStream** pp) override try {
    if (pp) *pp = nullptr;
    return E_NOTIMPL;
  } KP_COM_CATCH_RETURN()

  ~FileStream() override { CloseHandle(file_); }

 private:
  void* InterfaceFor(REFIID riid) override {
    if (riid == IID_ISequentialStream) return static_cast<ISequentialStream*>(this);
    return Object::InterfaceFor(riid);
  }

  HRESULT SeekLocked(LONGLONG move, DWORD origin, ULARGE_INTEGER* newPos) {
    LARGE_INTEGER distance{};
    distance.QuadPart = move;
    LARGE_INTEGER result{};
    if (!SetFilePointerEx(file_, distance, &result, origin)) return LastStgError();
    if (newPos) newPos->QuadPart = static_cast<ULONGLONG>(result.QuadPart);
    return S_OK;
  }

  std::mutex lock_;
  HANDLE file_;
  std::u16string name_;
  DWORD mode_;
};

constexpr DWORD kAccessMask = 0x3;
constexpr DWORD kShareMask = 0x70;

DWORD ShareModeOf(DWORD grfMode) {
  switch (grfMode & kShareMask) {
    case STGM_SHARE_EXCLUSIVE: return 0;
    case STGM_SHARE_DENY_WRITE: return FILE_SHARE_READ;
    case STGM_SHARE_DENY_READ: return FILE_SHARE_WRITE;
    default: return FILE_SHARE_READ | FILE_SHARE_WRITE;  // DENY_NONE and the compatibility mode
  }
}

std::u16string LastComponent(std::u16string_view path) {
  const size_t cut = path.find_last_of(u"\\/");
  return std::u16string(cut == std::u16string_view::npos ? path : path.substr(cut + 1));
}

HRESULT OpenStream(LPCWSTR path, DWORD grfMode, DWORD attributes, DWORD disposition, IStream** ppstm) {
  if (ppstm == nullptr) return E_INVALIDARG;
  *ppstm = nullptr;
  if (path == nullptr) return E_INVALIDARG;
  const DWORD access = grfMode & kAccessMask;
  if (access == kAccessMask || (grfMode & STGM_TRANSACTED) != 0 || (grfMode & kShareMask) > STGM_SHARE_DENY_NONE)
    return E_INVALIDARG;
  const DWORD desired = access == STGM_READ    ? GENERIC_READ
                        : access == STGM_WRITE ? GENERIC_WRITE
                                               : GENERIC_READ | GENERIC_WRITE;
  DWORD flags = attributes == 0 ? FILE_ATTRIBUTE_NORMAL : attributes;
  if (grfMode & STGM_DELETEONRELEASE) flags |= FILE_FLAG_DELETE_ON_CLOSE;
  std::u16string name = LastComponent(path);
  HANDLE file = CreateFileW(path, desired, ShareModeOf(grfMode), nullptr, disposition, flags, nullptr);
  if (file == INVALID_HANDLE_VALUE) return HRESULT_FROM_WIN32(GetLastError());
  // The stream owns the handle from here; only its own allocation can fail first.
  auto* stream = new (std::nothrow) FileStream(file, std::move(name), grfMode);
  if (!stream) {
    CloseHandle(file);
    return E_OUTOFMEMORY;
  }
  *ppstm = stream;
  return S_OK;
}

}  // namespace

HRESULT SHCreateStreamOnFileW(LPCWSTR pszFile, DWORD grfMode, IStream** ppstm) try {
  return OpenStream(pszFile, grfMode, 0, (grfMode & STGM_CREATE) ? CREATE_ALWAYS : OPEN_EXISTING, ppstm);
} KP_COM_CATCH_RETURN()

HRESULT SHCreateStreamOnFileEx(LPCWSTR pszFile, DWORD grfMode, DWORD dwAttributes, BOOL fCreate,
                               IStream* pstmTemplate, IStream** ppstm) try {
  if (pstmTemplate != nullptr) {
    if (ppstm) *ppstm = nullptr;
    return E_INVALIDARG;
  }
  const DWORD disposition = (grfMode & STGM_CREATE) ? CREATE_ALWAYS : fCreate ? CREATE_NEW : OPEN_EXISTING;
  return OpenStream(pszFile, grfMode, dwAttributes, disposition, ppstm);
} KP_COM_CATCH_RETURN()
