#include <cerrno>

#include <platform/win32/textutil.h>
#include <platform/win32/wcrt.h>

size_t kwcslen(const char16_t* s) { return kp::Utf16Length(s); }

size_t kwcsnlen(const char16_t* s, size_t max) {
  if (!s) return 0;
  size_t n = 0;
  while (n < max && s[n]) ++n;
  return n;
}

namespace {

// Compares at most n units, after folding each through fold.
template <class Fold>
int Compare(const char16_t* a, const char16_t* b, size_t n, Fold fold) {
  for (size_t i = 0; i < n; ++i) {
    const char16_t ca = fold(a[i]);
    const char16_t cb = fold(b[i]);
    if (ca != cb) return ca < cb ? -1 : 1;
    if (!ca) break;
  }
  return 0;
}

constexpr char16_t Same(char16_t c) { return c; }
constexpr char16_t Lower(char16_t c) { return kp::AsciiToLower(c); }

errno_t Fail(char16_t* dest, errno_t err) {
  if (dest) dest[0] = 0;
  errno = err;
  return err;
}

}  // namespace

int kwcscmp(const char16_t* a, const char16_t* b) { return Compare(a, b, SIZE_MAX, Same); }
int kwcsncmp(const char16_t* a, const char16_t* b, size_t n) { return Compare(a, b, n, Same); }
int _wcsicmp(const char16_t* a, const char16_t* b) { return Compare(a, b, SIZE_MAX, Lower); }
int _wcsnicmp(const char16_t* a, const char16_t* b, size_t n) { return Compare(a, b, n, Lower); }

const char16_t* kwcschr(const char16_t* s, char16_t c) {
  for (;; ++s) {
    if (*s == c) return s;
    if (!*s) return nullptr;
  }
}

const char16_t* kwcsrchr(const char16_t* s, char16_t c) {
  const char16_t* found = nullptr;
  for (;; ++s) {
    if (*s == c) found = s;
    if (!*s) return found;
  }
}

const char16_t* kwcsstr(const char16_t* s, const char16_t* what) {
  const size_t n = kwcslen(what);
  for (; *s; ++s)
    if (kwcsncmp(s, what, n) == 0) return s;
  return n == 0 ? s : nullptr;
}

errno_t wcscpy_s(char16_t* dest, size_t size, const char16_t* src) {
  if (!dest || size == 0) return Fail(nullptr, EINVAL);
  if (!src) return Fail(dest, EINVAL);
  const size_t n = kwcsnlen(src, size);
  if (n == size) return Fail(dest, ERANGE);
  for (size_t i = 0; i < n; ++i) dest[i] = src[i];
  dest[n] = 0;
  return 0;
}

errno_t wcsncpy_s(char16_t* dest, size_t size, const char16_t* src, size_t count) {
  if (!dest && size == 0 && count == 0) return 0;
  if (!dest || size == 0) return Fail(nullptr, EINVAL);
  if (count == 0) {
    dest[0] = 0;
    return 0;
  }
  if (!src) return Fail(dest, EINVAL);
  const size_t n = kwcsnlen(src, count == _TRUNCATE ? size : count);
  if (n >= size) {
    if (count != _TRUNCATE) return Fail(dest, ERANGE);
    for (size_t i = 0; i + 1 < size; ++i) dest[i] = src[i];
    dest[size - 1] = 0;
    return STRUNCATE;
  }
  for (size_t i = 0; i < n; ++i) dest[i] = src[i];
  dest[n] = 0;
  return 0;
}

errno_t wcscat_s(char16_t* dest, size_t size, const char16_t* src) {
  if (!dest || size == 0) return Fail(nullptr, EINVAL);
  if (!src) return Fail(dest, EINVAL);
  const size_t have = kwcsnlen(dest, size);
  if (have == size) return Fail(dest, EINVAL);  // destination not terminated
  const size_t n = kwcslen(src);
  if (have + n >= size) return Fail(dest, ERANGE);
  for (size_t i = 0; i <= n; ++i) dest[have + i] = src[i];
  return 0;
}

namespace {

template <char16_t (*Map)(char16_t)>
errno_t MapInPlace(char16_t* s, size_t size) {
  if (!s || size == 0) return Fail(nullptr, EINVAL);
  const size_t n = kwcsnlen(s, size);
  if (n == size) return Fail(s, EINVAL);
  for (size_t i = 0; i < n; ++i) s[i] = Map(s[i]);
  return 0;
}

}  // namespace

errno_t _wcslwr_s(char16_t* s, size_t size) { return MapInPlace<ktowlower>(s, size); }
errno_t _wcsupr_s(char16_t* s, size_t size) { return MapInPlace<ktowupper>(s, size); }
