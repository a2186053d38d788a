/*
 * Takes the local time from a single GetLocalTime call, so the fields agree.
 */
#include "platform/clock.h"

#include <windows.h>

namespace platform {

TDateTime LocalNow() {
  SYSTEMTIME local;
  ::GetLocalTime(&local);
  TDateTime now;
  now.Year = local.wYear;
  // Already counted from 1, unlike tm_mon.
  now.Month = local.wMonth;
  now.Day = local.wDay;
  now.Hour = local.wHour;
  now.Minute = local.wMinute;
  now.Second = local.wSecond;
  now.Millisecond = local.wMilliseconds;
  return now;
}

}  // namespace platform
