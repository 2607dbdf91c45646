#include <kutilitylib/kstringhelper.h>

#include <kutilitylib/kbuf.h>
#include <kutilitylib/kexception.h>

#include <platform/win32/codepage.h>
#include <platform/win32/lasterror.h>

#include <cstring>

CKStringList CKStringHelper::TokenizeString(const CStringW& strText) {
  KCATCH_BEGIN(u"CKStringHelper::TokenizeString")
    CKStringList parts;
    const std::u16string_view text = strText.View();
    size_t start = 0;
    while (start <= text.size()) {
      size_t end = text.find(u'/', start);
      if (end == std::u16string_view::npos) end = text.size();
      if (end > start) parts.emplace_back(text.substr(start, end - start));
      start = end + 1;
    }
    return parts;
  KCATCH_END_RETHROW
}

CStringW CKStringHelper::MultiByteToString(const char* pBytes, int nCount) {
  KCATCH_BEGIN(u"CKStringHelper::MultiByteToString")
    if (nCount < 0 || (!pBytes && nCount > 0)) KTHROW_ERROR(KERR_INVALID_PARAMETER);
    if (!pBytes) return CStringW();
    if (nCount == 0) nCount = static_cast<int>(std::strlen(pBytes));
    if (nCount == 0) return CStringW();
    const int nChars = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, pBytes, nCount, nullptr, 0);
    if (nChars <= 0) return CStringW();

    CKBufMalloc buf;
    buf.Alloc((static_cast<LONGLONG>(nChars) + 1) * static_cast<LONGLONG>(sizeof(char16_t)));
    auto* pChars = reinterpret_cast<char16_t*>(buf.GetBuf());
    const int nDone = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, pBytes, nCount, pChars, nChars);
    if (nDone <= 0) KTHROW_LASTERROR();
    pChars[nDone] = u'\0';
    return CStringW(pChars, nDone);
  KCATCH_END_RETHROW
}

void CKStringHelper::StringToMultiByte(const CStringW& strText, CKBuf& buf) {
  KCATCH_BEGIN(u"CKStringHelper::StringToMultiByte")
    // The platform refuses an empty input; its UTF-8 form is empty anyway.
    int nBytes = 0;
    if (!strText.IsEmpty()) {
      nBytes = WideCharToMultiByte(CP_UTF8, 0, strText, strText.GetLength(), nullptr, 0, nullptr, nullptr);
      if (nBytes <= 0) KTHROW_LASTERROR();
    }
    buf.Alloc(nBytes);
    if (nBytes > 0) {
      CKLockHolder holder(buf);
      if (WideCharToMultiByte(CP_UTF8, 0, strText, strText.GetLength(), reinterpret_cast<char*>(buf.GetBuf()),
                              nBytes, nullptr, nullptr) <= 0)
        KTHROW_LASTERROR();
    }
  KCATCH_END_RETHROW
}

CStringW CKStringHelper::IntToString(int n) {
  KCATCH_BEGIN(u"CKStringHelper::IntToString")
    CStringW str;
    str.Format(u"%d", n);
    return str;
  KCATCH_END_RETHROW
}

CStringW& operator+=(CStringW& str, int n) { return str += CKStringHelper::IntToString(n); }

CStringW CKStringHelper::ConvertNewlinesTo(const CStringW& strText) {
  KCATCH_BEGIN(u"CKStringHelper::ConvertNewlinesTo")
    CStringW str(strText);
    str.Replace(u"\r\n", u"\n");
    str.Replace(u"\r", u"\n");
    str.Replace(u"\n", u"\r\n");
    return str;
  KCATCH_END_RETHROW
}

int CKStringHelper::FindString(const CStringW& str, const CKStringList& list) {
  KCATCH_BEGIN(u"CKStringHelper::FindString")
    for (size_t i = 0; i < list.size(); ++i) {
      if (list[i] == str) return static_cast<int>(i);
    }
    return -1;
  KCATCH_END_RETHROW
}

void CKStringHelper::ImplCollect(const CKStringList& a, const CKStringList& b, CKStringList& result) {
  KCATCH_BEGIN(u"CKStringHelper::ImplCollect")
    // The result may be one of the inputs: collect aside first.
    CKStringList collected;
    for (const CStringW& str : a) {
      if (FindString(str, b) < 0) collected.push_back(str);
    }
    result = std::move(collected);
  KCATCH_END_RETHROW
}
