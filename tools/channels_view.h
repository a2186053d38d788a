#pragma once

#include <ostream>
#include <string>

#include "tools/metrics_read.h"

// The range of channels --watch --interval, in seconds.
inline constexpr double kShortestInterval = 0.1;
inline constexpr double kLongestInterval = 3600;

struct TChannelsOptions {
  bool Watch = false;       // redraw in place until interrupted
  double Interval = 1.0;    // seconds between redraws
  std::string MetricsFile;  // --metrics; empty: the one the service writes
};

// The table pavokctl channels prints: a line on the service, then a line
// per channel (name, kind, up/down, peer, queued, in/out counts, errors and
// the last one).
std::string ChannelsTable(const TMetricsView& view);

// What to say when the metrics file is missing: where it was looked for and
// how to turn it on.
std::string NoMetricsText(const std::string& path);

// What to say when no service holds the data folder's lock `lockFile`;
// `leftOver`: the metrics file is there all the same.
std::string NotRunningText(const std::string& lockFile, const std::string& metricsFile,
                           bool leftOver);

// pavokctl channels.  The service runs while it holds `lockFile`; the
// up-time counts from the start time in the file.  Answers kExitOk, or
// kExitFailure when the service is not running or the file is missing
// (without --watch; with it the reason is shown until the table comes).
// --watch redraws in place on a terminal, and elsewhere (a file, a pipe)
// writes one table after the other, each under a line with the time.
int ShowChannels(const std::string& metricsFile, const std::string& lockFile,
                 const TChannelsOptions& options, std::ostream& out, std::ostream& err);
