// Date and time conversions that keep milliseconds.  Dates are OLE Automation DATEs: days
// since 1899-12-30, the time of day as the fraction's magnitude (also before that day).
#pragma once

#include <platform/atl/atlstr.h>
#include <platform/win32/basetypes.h>
#include <platform/win32/systime.h>

class CKTime {
 public:
  // The whole seconds by the system, then (milliseconds + 0.5) / 86,400,000 away from day 0:
  // the half millisecond makes the way back land on the same millisecond.
  static DATE SystemTimeToVariantTime(const SYSTEMTIME& st);
  // The fraction of the second is cut off before the system converts (so its rounding cannot
  // carry into the next second) and becomes the milliseconds, rounded down.
  static SYSTEMTIME VariantTimeToSystemTime(DATE date);
  // A UTC date in the current time zone, daylight saving time included.
  static DATE TimeToLocalTime(const DATE& utc);
  // "YYYY-MM-DDThh:mm:ss" and a designator or fraction of up to 6 characters, which is
  // required but not applied: the clock reading as written.  0.0 for a text of another
  // shape; an impossible date throws 2002.
  static DATE ParseW3CDate(const CStringW& strText);
  static DATE ToDATE(WORD wYear, WORD wMonth, WORD wDay, WORD wHour, WORD wMinute, WORD wSecond,
                     WORD wMilliseconds);
};
