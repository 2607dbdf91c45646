// Byte buffers with 64-bit sizes: the interface, a C-heap buffer and a byte SAFEARRAY.
#pragma once

#include <kutilitylib/klock.h>

#include <platform/com/comtypes.h>
#include <platform/win32/basetypes.h>

#include <span>

class CKBuf : public CKLock {
 public:
  // What a 32-bit process can address: larger sizes fail as an exhausted heap does.
  static constexpr LONGLONG MAX_SIZE = 0xFFFFFFFFll;

  // Makes the bytes reachable; only the array buffer needs it.
  bool Lock() override { return true; }
  void Unlock() override {}
  virtual ~CKBuf() = default;
  // Discards the content; the new bytes are undefined.
  virtual void Alloc(LONGLONG nSize) = 0;
  // Keeps the content up to the smaller size.
  virtual void Realloc(LONGLONG nSize) = 0;
  virtual BYTE* GetBuf() = 0;
  virtual void Clear() = 0;
  virtual LONGLONG GetSize() const = 0;
  // The buffer becomes a copy of the bytes (empty for a length below 1).  The source may lie
  // in this buffer.  A failure leaves the buffer empty and is rethrown.
  virtual void Copy(const void* pSource, int nLength);

  // A copy of the other buffer's bytes; an empty source leaves this content as it was.
  CKBuf& operator=(CKBuf& source);

 protected:
  CKBuf() = default;
  CKBuf(const CKBuf&) = delete;
  // The bytes held now, reachable or not; empty when there are none.
  virtual std::span<const BYTE> GetBlock() const = 0;
  // Negative sizes are 1010, sizes above MAX_SIZE E_OUTOFMEMORY, raised from `function`.
  static void CheckSize(LONGLONG nSize, const char16_t* function);

 private:
  // Fills the allocated buffer under its lock; on failure it is cleared.
  void FillFrom(const void* pSource, LONGLONG nLength);
};

class CKBufMalloc : public CKBuf {
 public:
  CKBufMalloc() = default;
  // A failed allocation is logged and leaves the buffer empty.
  explicit CKBufMalloc(LONGLONG nSize);
  ~CKBufMalloc() override;
  CKBufMalloc& operator=(CKBufMalloc& source) {
    CKBuf::operator=(source);
    return *this;
  }
  using CKBuf::operator=;

  void Alloc(LONGLONG nSize) override;
  // A failure keeps the old block and size.
  void Realloc(LONGLONG nSize) override;
  BYTE* GetBuf() override { return m_pBuf; }
  void Clear() override;
  LONGLONG GetSize() const override { return m_nSize; }

 protected:
  std::span<const BYTE> GetBlock() const override;

 private:
  BYTE* m_pBuf = nullptr;
  LONGLONG m_nSize = 0;
};

// Bytes in a VT_ARRAY|VT_UI1 variant, reachable between Lock and Unlock.
class CKBufSafeArray : public CKBuf {
 public:
  CKBufSafeArray();
  ~CKBufSafeArray() override;
  CKBufSafeArray& operator=(CKBufSafeArray& source) {
    CKBuf::operator=(source);
    return *this;
  }
  using CKBuf::operator=;

  // Locks nest: the bytes stay reachable until the last Unlock.
  bool Lock() override;
  void Unlock() override;
  void Alloc(LONGLONG nSize) override;
  void Realloc(LONGLONG nSize) override;
  // 2007 "Array not locked." outside Lock and Unlock.
  BYTE* GetBuf() override;
  void Clear() override;
  LONGLONG GetSize() const override;

  // 1015 "Invalid variant type" unless the variant holds a byte array.
  void CheckVariantType() const;
  // Moves the array into the result (initialised first), which then owns it; this buffer is
  // left empty and unlocked.
  void Detach(VARIANT* pResult);

 protected:
  std::span<const BYTE> GetBlock() const override;

 private:
  SAFEARRAY* Array() const;

  VARIANT m_var;
  BYTE* m_pData = nullptr;
  ULONG m_nLocks = 0;
};
