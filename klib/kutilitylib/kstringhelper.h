// Text helpers of the library: device folder paths, UTF-8, decimal numbers, log-file line
// ends and string lists.  Every function rethrows its failures; none logs.
#pragma once

#include <platform/atl/atlstr.h>
#include <platform/win32/basetypes.h>

#include <vector>

class CKBuf;

// Ordered; order and duplicates count.
using CKStringList = std::vector<CStringW>;

class CKStringHelper {
 public:
  // The parts between "/" characters; empty parts are dropped.
  static CKStringList TokenizeString(const CStringW& strText);
  // Strict UTF-8 to wide text.  nCount 0: the bytes end at the first NUL.  Invalid UTF-8 (or
  // nothing to convert) gives an empty string, not an error.
  static CStringW MultiByteToString(const char* pBytes, int nCount);
  // The buffer holds exactly the UTF-8 bytes of the text: no NUL, no byte-order mark.
  static void StringToMultiByte(const CStringW& strText, CKBuf& buf);
  // As "%d" writes it.
  static CStringW IntToString(int n);
  // Every line break (CR LF, lone CR, lone LF) as CR LF.
  static CStringW ConvertNewlinesTo(const CStringW& strText);
  // The index of the first element equal to str (case-sensitive), or -1.
  static int FindString(const CStringW& str, const CKStringList& list);
  // The elements of a that b lacks, in a's order, duplicates kept.
  static void ImplCollect(const CKStringList& a, const CKStringList& b, CKStringList& result);
};

// Appends CKStringHelper::IntToString(n).
CStringW& operator+=(CStringW& str, int n);
