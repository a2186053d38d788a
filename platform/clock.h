#pragma once

namespace platform {

struct TDateTime {
  int Year = 0;
  int Month = 0;
  int Day = 0;
  int Hour = 0;
  int Minute = 0;
  int Second = 0;
  int Millisecond = 0;
};

// The local date and time now.
TDateTime LocalNow();

}  // namespace platform
