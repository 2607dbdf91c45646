// Streams on files.
//
// grfMode: STGM_READ / STGM_WRITE / STGM_READWRITE for the access; STGM_SHARE_DENY_NONE (also
// the compatibility mode 0), _DENY_READ, _DENY_WRITE and _EXCLUSIVE become CreateFileW's share
// modes, so sharing is checked between the opens of this process as CreateFileW checks it;
// STGM_CREATE replaces an existing file.  STGM_DELETEONRELEASE removes the file at the last
// Release.  STGM_TRANSACTED is refused with E_INVALIDARG (streams write straight through).
// Opening errors are HRESULT_FROM_WIN32 of CreateFileW's error.
//
// The stream: Read answers S_FALSE with the bytes read when it reaches the end; Seek is 64-bit
// (before the start: STG_E_INVALIDFUNCTION); SetSize keeps the position; Commit flushes;
// Revert, Clone and the region locks answer E_NOTIMPL / STG_E_INVALIDFUNCTION; Stat gives the
// file's name (task memory, the last path component) unless STATFLAG_NONAME, its 64-bit size
// and times.  Calls on one stream from several threads are serialised.
#pragma once

#include <platform/com/objidl.h>

KP_COM_API HRESULT SHCreateStreamOnFileW(LPCWSTR pszFile, DWORD grfMode, IStream** ppstm);
// fCreate: with STGM_CREATE the file is replaced; without it, TRUE creates a new file (failing
// when it exists) and FALSE opens an existing one.  dwAttributes is given to CreateFileW;
// the template must be NULL.
KP_COM_API HRESULT SHCreateStreamOnFileEx(LPCWSTR pszFile, DWORD grfMode, DWORD dwAttributes, BOOL fCreate,
                                          IStream* pstmTemplate, IStream** ppstm);
