// Message texts (FormatMessageW) and the local heap its allocated buffers come from.
#pragma once

#include <platform/win32/basetypes.h>

#define FORMAT_MESSAGE_ALLOCATE_BUFFER 0x00000100u
#define FORMAT_MESSAGE_IGNORE_INSERTS 0x00000200u
#define FORMAT_MESSAGE_FROM_STRING 0x00000400u
#define FORMAT_MESSAGE_FROM_HMODULE 0x00000800u
#define FORMAT_MESSAGE_FROM_SYSTEM 0x00001000u
#define FORMAT_MESSAGE_ARGUMENT_ARRAY 0x00002000u
#define FORMAT_MESSAGE_MAX_WIDTH_MASK 0x000000FFu

// The system table speaks English: languages 0, 0x400, 0x800 and 0x409 find it, any other
// fails with ERROR_RESOURCE_LANG_NOT_FOUND.  An unknown id fails with ERROR_MR_MID_NOT_FOUND.
// With FORMAT_MESSAGE_ALLOCATE_BUFFER, lpBuffer is really a char16_t** that receives a
// LocalAlloc block (free it with LocalFree) of at least nSize characters.  Inserts (%1 ...)
// need FORMAT_MESSAGE_IGNORE_INSERTS, or FORMAT_MESSAGE_ARGUMENT_ARRAY with Arguments an
// array of values: wide-string pointers for %n and %n!s!, integers for %n!d! (u x X, with l,
// a width and 0 flag).  Returns the characters written without the NUL, or 0.
KP_WIN32_API DWORD FormatMessageW(DWORD dwFlags, LPCVOID lpSource, DWORD dwMessageId, DWORD dwLanguageId,
                                  LPWSTR lpBuffer, DWORD nSize, const DWORD_PTR* Arguments = nullptr);

#define LMEM_FIXED 0x0000u
#define LMEM_ZEROINIT 0x0040u
#define LPTR (LMEM_FIXED | LMEM_ZEROINIT)

// Fixed blocks only.  LocalFree returns NULL when it freed the block (NULL is accepted), and
// the block itself with ERROR_INVALID_HANDLE when it is not one of ours.
KP_WIN32_API HLOCAL LocalAlloc(UINT uFlags, SIZE_T uBytes);
KP_WIN32_API HLOCAL LocalFree(HLOCAL hMem);
