/*
 * Fills a SYSTEMTIME from the real-time clock in the process's local time zone, using the
 * reentrant localtime_r.
 */
#include "platform/systime.h"

#include <time.h>

void GetLocalTime(SYSTEMTIME* out) {
  if (!out) return;
  struct timespec ts;
  ::clock_gettime(CLOCK_REALTIME, &ts);
  struct tm tm;
  time_t secs = ts.tv_sec;
  ::localtime_r(&secs, &tm);
  // struct tm counts years from 1900 and months from 0, hence the two offsets.
  out->wYear = static_cast<WORD>(tm.tm_year + 1900);
  out->wMonth = static_cast<WORD>(tm.tm_mon + 1);
  out->wDayOfWeek = static_cast<WORD>(tm.tm_wday);
  out->wDay = static_cast<WORD>(tm.tm_mday);
  out->wHour = static_cast<WORD>(tm.tm_hour);
  out->wMinute = static_cast<WORD>(tm.tm_min);
  out->wSecond = static_cast<WORD>(tm.tm_sec);
  // Milliseconds come from the same clock reading as the seconds, truncated.
  out->wMilliseconds = static_cast<WORD>(ts.tv_nsec / 1000000);
}
