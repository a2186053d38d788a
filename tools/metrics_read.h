#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

// The service's metrics file, read back for people: one row per channel and
// the service's own figures.  Reads the file as the service writes it
// (samples of the form name{label="value",...} number); lines it does not
// understand are passed over.

struct TChannelRow {
  std::string Name;
  std::string Kind;
  bool Up = false;
  std::string Peer;
  uint64_t Queued = 0;
  uint64_t In = 0;   // messages received from the line
  uint64_t Out = 0;  // transmits written
  uint64_t Errors = 0;
  std::string LastError;
};

struct TMetricsView {
  std::string Version;
  double UptimeSeconds = 0;
  std::map<std::string, double> Service;  // the samples without labels
  std::vector<TChannelRow> Channels;      // in the file's order
};

TMetricsView ReadMetrics(const std::string& text);

// The labels of one sample line, unescaped, and its metric name and value.
// False for a line that is no sample.
bool ParseSample(const std::string& line, std::string& name,
                 std::map<std::string, std::string>& labels, double& value);
