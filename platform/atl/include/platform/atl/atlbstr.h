// CComBSTR: owner of one BSTR.  A NULL BSTR is the empty text, as everywhere in COM.
#pragma once

#include <memory>
#include <string_view>

#include <platform/atl/atldef.h>
#include <platform/com/oleauto.h>
#include <platform/win32/textutil.h>

class CComBSTR {
 public:
  BSTR m_str;

  CComBSTR() noexcept : m_str(nullptr) {}
  CComBSTR(std::nullptr_t) noexcept : m_str(nullptr) {}
  // Allocation failures throw CAtlException(E_OUTOFMEMORY), as the platform's constructors do.
  explicit CComBSTR(int nSize) : m_str(Alloc(nullptr, nSize)) {}
  CComBSTR(int nSize, LPCOLESTR sz) : m_str(Alloc(sz, nSize)) {}
  CComBSTR(LPCOLESTR pSrc) : m_str(pSrc ? Alloc(pSrc, static_cast<int>(std::u16string_view(pSrc).size())) : nullptr) {}
  CComBSTR(std::u16string_view text) : m_str(Alloc(text.data(), static_cast<int>(text.size()))) {}
  // Narrow text is UTF-8 here (the platform takes the ANSI code page).
  explicit CComBSTR(const char* pSrc) : m_str(nullptr) {
    if (pSrc) {
      std::u16string wide = kp::Utf8ToUtf16Lossy(pSrc);
      m_str = Alloc(wide.data(), static_cast<int>(wide.size()));
    }
  }
  CComBSTR(const CComBSTR& src) : m_str(src.CopyOrThrow()) {}
  CComBSTR(CComBSTR&& src) noexcept : m_str(src.Detach()) {}
  ~CComBSTR() { ::SysFreeString(m_str); }

  CComBSTR& operator=(const CComBSTR& src) {
    if (this != std::addressof(src)) Attach(src.CopyOrThrow());
    return *this;
  }
  CComBSTR& operator=(CComBSTR&& src) noexcept {
    if (this != std::addressof(src)) Attach(src.Detach());
    return *this;
  }
  CComBSTR& operator=(LPCOLESTR pSrc) {
    if (pSrc != m_str) Attach(pSrc ? Alloc(pSrc, static_cast<int>(std::u16string_view(pSrc).size())) : nullptr);
    return *this;
  }

  unsigned int Length() const noexcept { return ::SysStringLen(m_str); }
  unsigned int ByteLength() const noexcept { return ::SysStringByteLen(m_str); }
  operator BSTR() const noexcept { return m_str; }
  std::u16string_view View() const noexcept { return m_str ? std::u16string_view(m_str, Length()) : std::u16string_view(); }
  BSTR* operator&() noexcept {
    ATLASSERT(m_str == nullptr);
    return &m_str;
  }
  bool operator!() const noexcept { return m_str == nullptr; }

  // A new BSTR with the same content (embedded NULs kept); NULL for NULL or no memory.
  BSTR Copy() const noexcept {
    if (!m_str) return nullptr;
    return ::SysAllocStringByteLen(reinterpret_cast<const char*>(m_str), ::SysStringByteLen(m_str));
  }
  HRESULT CopyTo(BSTR* pbstr) const noexcept {
    if (!pbstr) return E_POINTER;
    *pbstr = Copy();
    return (*pbstr == nullptr && m_str != nullptr) ? E_OUTOFMEMORY : S_OK;
  }
  HRESULT CopyTo(VARIANT* pvarDest) const noexcept {
    if (!pvarDest) return E_POINTER;
    BSTR copy = Copy();
    if (!copy && m_str) return E_OUTOFMEMORY;
    pvarDest->vt = VT_BSTR;
    pvarDest->bstrVal = copy;
    return S_OK;
  }
  void Attach(BSTR src) noexcept {
    if (m_str != src) {
      ::SysFreeString(m_str);
      m_str = src;
    }
  }
  BSTR Detach() noexcept {
    BSTR s = m_str;
    m_str = nullptr;
    return s;
  }
  void Empty() noexcept {
    ::SysFreeString(m_str);
    m_str = nullptr;
  }
  HRESULT AssignBSTR(const BSTR bstrSrc) noexcept {
    if (bstrSrc == m_str) return S_OK;
    BSTR copy = nullptr;
    if (bstrSrc) {
      copy = ::SysAllocStringByteLen(reinterpret_cast<const char*>(bstrSrc), ::SysStringByteLen(bstrSrc));
      if (!copy) return E_OUTOFMEMORY;
    }
    Attach(copy);
    return S_OK;
  }

  HRESULT Append(LPCOLESTR lpsz, int nLen) noexcept {
    if (nLen < 0) return E_INVALIDARG;
    if (nLen == 0 && m_str) return S_OK;
    const unsigned int old = Length();
    BSTR n = ::SysAllocStringLen(nullptr, old + static_cast<unsigned int>(nLen));
    if (!n) return E_OUTOFMEMORY;
    std::char_traits<char16_t>::copy(n, m_str ? m_str : u"", old);
    if (lpsz) std::char_traits<char16_t>::copy(n + old, lpsz, static_cast<size_t>(nLen));
    Attach(n);
    return S_OK;
  }
  HRESULT Append(LPCOLESTR lpsz) noexcept {
    return lpsz ? Append(lpsz, static_cast<int>(std::u16string_view(lpsz).size())) : S_OK;
  }
  HRESULT Append(const CComBSTR& bstrSrc) noexcept { return Append(bstrSrc.m_str, static_cast<int>(bstrSrc.Length())); }
  HRESULT Append(char16_t ch) noexcept { return Append(&ch, 1); }
  HRESULT AppendBSTR(BSTR p) noexcept { return Append(p, static_cast<int>(::SysStringLen(p))); }
  CComBSTR& operator+=(const CComBSTR& s) {
    if (FAILED(Append(s))) AtlThrow(E_OUTOFMEMORY);
    return *this;
  }
  CComBSTR& operator+=(LPCOLESTR s) {
    if (FAILED(Append(s))) AtlThrow(E_OUTOFMEMORY);
    return *this;
  }

  // ASCII letters only, the one case fold of the system.
  HRESULT ToLower() noexcept {
    for (unsigned int i = 0, n = Length(); i < n; ++i) m_str[i] = kp::AsciiToLower(m_str[i]);
    return S_OK;
  }
  HRESULT ToUpper() noexcept {
    for (unsigned int i = 0, n = Length(); i < n; ++i)
      if (m_str[i] >= u'a' && m_str[i] <= u'z') m_str[i] = static_cast<char16_t>(m_str[i] - (u'a' - u'A'));
    return S_OK;
  }

  // Content comparison; NULL equals the empty text.
  bool operator==(const CComBSTR& other) const noexcept { return View() == other.View(); }
  bool operator==(LPCOLESTR psz) const noexcept { return View() == (psz ? std::u16string_view(psz) : std::u16string_view()); }
  bool operator==(std::nullptr_t) const noexcept { return m_str == nullptr; }
  bool operator<(const CComBSTR& other) const noexcept { return View() < other.View(); }

 private:
  static BSTR Alloc(LPCOLESTR sz, int n) {
    if (n < 0) AtlThrow(E_INVALIDARG);
    BSTR s = ::SysAllocStringLen(sz, static_cast<unsigned int>(n));
    if (!s) AtlThrow(E_OUTOFMEMORY);
    return s;
  }
  BSTR CopyOrThrow() const {
    BSTR s = Copy();
    if (!s && m_str) AtlThrow(E_OUTOFMEMORY);
    return s;
  }
};
