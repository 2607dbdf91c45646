#include <kutilitylib/ktime.h>

#include <kutilitylib/kexception.h>

#include <platform/win32/wcrt.h>

#include <cmath>

namespace {
constexpr double kSecondsPerDay = 86'400.0;
constexpr double kMillisecondsPerDay = 86'400'000.0;
}  // namespace

DATE CKTime::SystemTimeToVariantTime(const SYSTEMTIME& st) {
  KCATCH_BEGIN(u"CKTime::SystemTimeToVariantTime")
    DATE date = 0.0;
    if (!::SystemTimeToVariantTime(&st, &date)) KTHROW_ERROR(KERR_TIME_CONVERSION);
    // Before day 0 the time of day counts away from zero, and so do its milliseconds.
    const double fraction = (st.wMilliseconds + 0.5) / kMillisecondsPerDay;
    return date < 0.0 ? date - fraction : date + fraction;
  KCATCH_END_RETHROW
}

SYSTEMTIME CKTime::VariantTimeToSystemTime(DATE date) {
  KCATCH_BEGIN(u"CKTime::VariantTimeToSystemTime")
    if (!std::isfinite(date)) KTHROW_ERROR(KERR_TIME_CONVERSION);
    // The time of day is the fraction's magnitude on both sides of day 0.
    const double seconds = std::fabs(date - std::trunc(date)) * kSecondsPerDay;
    const double subSecond = seconds - std::floor(seconds);
    const double whole = date < 0.0 ? date + subSecond / kSecondsPerDay : date - subSecond / kSecondsPerDay;
    SYSTEMTIME st{};
    if (!::VariantTimeToSystemTime(whole, &st)) KTHROW_ERROR(KERR_TIME_CONVERSION);
    st.wMilliseconds = static_cast<WORD>(std::floor(subSecond * 1000.0));
    return st;
  KCATCH_END_RETHROW
}

DATE CKTime::TimeToLocalTime(const DATE& utc) {
  KCATCH_BEGIN(u"CKTime::TimeToLocalTime")
    const SYSTEMTIME stUtc = VariantTimeToSystemTime(utc);
    SYSTEMTIME stLocal{};
    if (!SystemTimeToTzSpecificLocalTime(nullptr, &stUtc, &stLocal)) KTHROW_ERROR(KERR_TIME_CONVERSION);
    stLocal.wMilliseconds = stUtc.wMilliseconds;
    return SystemTimeToVariantTime(stLocal);
  KCATCH_END_RETHROW
}

DATE CKTime::ParseW3CDate(const CStringW& strText) {
  KCATCH_BEGIN(u"CKTime::ParseW3CDate")
    SYSTEMTIME st{};
    char16_t suffix[7] = {};
    const int nFields = swscanf_s(strText, u"%04hd-%02hd-%02hdT%02hd:%02hd:%02hd%06ls", &st.wYear, &st.wMonth,
                                  &st.wDay, &st.wHour, &st.wMinute, &st.wSecond, suffix, 7);
    if (nFields != 7) return 0.0;
    st.wMilliseconds = 0;
    return SystemTimeToVariantTime(st);
  KCATCH_END_RETHROW
}

DATE CKTime::ToDATE(WORD wYear, WORD wMonth, WORD wDay, WORD wHour, WORD wMinute, WORD wSecond, WORD wMilliseconds) {
  KCATCH_BEGIN(u"CKTime::ToDATE")
    SYSTEMTIME st{};
    st.wYear = wYear;
    st.wMonth = wMonth;
    st.wDay = wDay;
    st.wHour = wHour;
    st.wMinute = wMinute;
    st.wSecond = wSecond;
    st.wMilliseconds = wMilliseconds;
    return SystemTimeToVariantTime(st);
  KCATCH_END_RETHROW
}
