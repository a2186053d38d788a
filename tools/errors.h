#pragma once

#include <string>

#include "common/exception.h"

// How pavokctl ends, as its exit code tells a script.
inline constexpr int kExitOk = 0;
// watch --until: the answer did not come in time; decode: a record does
// not decode or a file is cut short.
inline constexpr int kExitNotFound = 1;
// The command line is wrong.
inline constexpr int kExitUsage = 2;
// The work could not be done: a folder or file cannot be read or written.
inline constexpr int kExitFailure = 3;

// A mistake in what pavokctl was asked to do (exit code 2).  Other errors
// are Exception (exit code 3).
class TUsageError : public Exception {
 public:
  using Exception::Exception;
};
