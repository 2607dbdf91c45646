/*
 * Whichever block the slot holds goes back through CoTaskMemFree, at destruction or reuse.
 */
#include <kutilitylib/kcotaskmem.h>

#include <platform/com/taskmem.h>

CKCoTaskMem::~CKCoTaskMem() {
  if (m_pMem) CoTaskMemFree(m_pMem);
}

void** CKCoTaskMem::operator&() {
  if (m_pMem) CoTaskMemFree(m_pMem);
  m_pMem = nullptr;
  return &m_pMem;
}
