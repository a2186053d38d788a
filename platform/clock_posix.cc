/*
 * Splits the system clock's time into local calendar fields.
 */
#include "platform/clock.h"

#include <sys/time.h>
#include <time.h>

namespace platform {

TDateTime LocalNow() {
  struct timeval tv;
  ::gettimeofday(&tv, nullptr);
  struct tm local;
  time_t seconds = tv.tv_sec;
  ::localtime_r(&seconds, &local);
  TDateTime now;
  // struct tm counts years from 1900 and months from 0: 124 and 0 become 2024 and 1.
  now.Year = local.tm_year + 1900;
  now.Month = local.tm_mon + 1;
  now.Day = local.tm_mday;
  now.Hour = local.tm_hour;
  now.Minute = local.tm_min;
  now.Second = local.tm_sec;
  now.Millisecond = static_cast<int>(tv.tv_usec / 1000);
  return now;
}

}  // namespace platform
