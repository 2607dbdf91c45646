// Owner of one block of COM task memory.
#pragma once

class CKCoTaskMem {
 public:
  CKCoTaskMem() = default;
  virtual ~CKCoTaskMem();
  CKCoTaskMem(const CKCoTaskMem&) = delete;
  CKCoTaskMem& operator=(const CKCoTaskMem&) = delete;

  // Frees the held block and hands out the slot, for a call that returns a new block.
  void** operator&();
  void* Get() const { return m_pMem; }
  template <class T>
  T* As() const {
    return static_cast<T*>(m_pMem);
  }

 private:
  void* m_pMem = nullptr;
};
