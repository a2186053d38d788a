#pragma once

#include <cstdint>
#include <ostream>
#include <string>

// pavokctl trace: shows a channel's byte trace file (see doc/trace.md) from
// the service's log folder, and with --follow goes on showing what is added,
// as tail -f does, across the file's rotation.

struct TTraceOptions {
  std::string Channel;
  bool Follow = false;
  // --log: the log folder; empty: the one the service uses.
  std::string LogFolder;
};

// How often a followed trace file is looked at.
inline constexpr int kTraceFollowMs = 200;

// Hands over what a trace file holds beyond what it handed over before.
// When the file has been rotated since (it is shorter than what was handed
// over), the rest of the older file (<path>.1) comes first, then the new
// file from its start.  A rotation and more than the older file's worth of
// bytes between two looks is not told apart; at the trace's pace of at most
// a few MiB per second, a look every 200 ms keeps far from that.
class TTraceFollower {
 public:
  explicit TTraceFollower(std::string path) : Path(std::move(path)) {}

  // Appends the new bytes to `text`; false while the file does not exist.
  bool Poll(std::string& text);

 private:
  std::string Path;
  uint64_t Offset = 0;
};

// Prints the trace of options.Channel from `logFolder` (ending in a path
// delimiter) on `out`; with Follow it never returns.  kExitFailure, said on
// `err`, when there is no trace file and it is not followed.
int ShowTrace(const std::string& logFolder, const TTraceOptions& options, std::ostream& out,
              std::ostream& err);
