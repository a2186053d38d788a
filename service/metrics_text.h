#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "channels/core/channel_figures.h"

// The live figures of the service in the text format that monitoring
// systems collect from files (the textfile collectors of the Linux and
// Windows exporters): HELP and TYPE lines, then one sample per line, all
// samples of a metric together.

struct TServiceFigures {
  std::string Version;
  uint64_t InputFiles = 0;
  uint64_t InputRecords = 0;
  uint64_t UndecodableRecords = 0;
  // Input files that could be neither archived nor removed; 1 while input
  // pauses because the journal cannot be written.
  uint64_t StuckInputFiles = 0;
  uint64_t InputPaused = 0;
  uint64_t PublishedRecords = 0;
  // Written, waiting for their name; handed over and not yet written.
  uint64_t WaitingRecords = 0;
  uint64_t UnwrittenRecords = 0;
  // Output files the host has not taken, as the writer counts them (left
  // out until known).
  bool UntakenKnown = false;
  uint64_t UntakenFiles = 0;
  // The housekeeping's figures; the samples of those not known yet are
  // left out.
  bool ArchiveKnown = false;
  uint64_t ArchiveFiles = 0;
  uint64_t ArchiveBytes = 0;
  uint64_t ArchiveRemoved = 0;
  bool FreeKnown = false;
  uint64_t FreeBytes = 0;
};

// Everything but the uptime, so that two texts are equal when nothing has
// happened in between.
std::string MetricsText(const TServiceFigures& service,
                        const std::vector<TChannelFigures::TSnapshot>& channels);
// The uptime and the start time (seconds since 1970), to follow MetricsText.
std::string UptimeText(double uptimeSeconds, double startSeconds);

// A label value as the format wants it: backslash, double quotation mark
// and line feed escaped, bytes from 128 on (8-bit text) written as UTF-8.
std::string EscapeLabelValue(const std::string& value);
