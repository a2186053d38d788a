#pragma once

#include <cstdint>
#include <functional>

// The write loop of a serial port whose driver takes bytes in tries that end
// after a time-out (kWriteSliceMs): a try may take only part of the bytes,
// or none, and may end with a time-out error after taking some.  Neither is
// a failure: the loop goes on with the rest until every byte is taken or the
// caller gives up.

// How one try ended, and how many bytes the driver took in it (some may be
// taken whichever way it ended).
struct TWriteTry {
  enum class TEnd {
    kDone,      // the driver answered with a count, maybe a short one
    kTimedOut,  // the driver answered with a time-out error
    kFailed,    // any other error
  };
  uint32_t Taken = 0;
  TEnd End = TEnd::kDone;
};

// Hands `size` bytes from `buffer` to `tryWrite` until all are taken,
// asking `giveUp` (when given) after every try that left bytes over.
// Answers the bytes taken, or kCommWriteFailed when a try failed with an
// error other than a time-out.
int WriteInTries(const char* buffer, int size,
                 const std::function<TWriteTry(const char* bytes, int count)>& tryWrite,
                 const std::function<bool()>& giveUp);
