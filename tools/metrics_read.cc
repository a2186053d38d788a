/*
 * Reads the service's metrics text into a view for display. ReadMetrics goes line by line:
 * ParseSample splits a line into name, labels and value, and the name then decides where the value
 * goes. Samples with a channel label are gathered into one row per channel, the others go to the
 * version, the uptime or the service map. Lines that do not parse, comments among them, are passed
 * over.
 */
#include "tools/metrics_read.h"

#include <cstdlib>
#include <sstream>

namespace {

// A label value of the file with its escapes undone; the text stays UTF-8,
// as a terminal shows it.
bool UnescapeValue(const std::string& line, size_t& at, std::string& value) {
  // On entry `at` stands just after the opening quote, on success just after the closing one. A
  // backslash followed by n becomes a line feed; any other escaped character stands for itself, so
  // \" does not end the value. False means the closing quote is missing.
  value.clear();
  while (at < line.size()) {
    char ch = line[at++];
    if (ch == '"') return true;
    if (ch == '\\' && at < line.size()) {
      char next = line[at++];
      value += next == 'n' ? '\n' : next;
      continue;
    }
    value += ch;
  }
  return false;
}

// Finds the channel's row or appends one, so the rows keep the order in which the channels first
// appear in the text.
TChannelRow& RowFor(TMetricsView& view, const std::map<std::string, std::string>& labels) {
  auto found = labels.find("channel");
  std::string name = found == labels.end() ? std::string() : found->second;
  for (TChannelRow& row : view.Channels)
    if (row.Name == name) return row;
  view.Channels.push_back(TChannelRow{});
  view.Channels.back().Name = name;
  return view.Channels.back();
}

std::string LabelOf(const std::map<std::string, std::string>& labels, const char* name) {
  auto found = labels.find(name);
  return found == labels.end() ? std::string() : found->second;
}

}  // namespace

// Use the results only when it returns true: a line that breaks off among its labels has already
// changed `name` and `labels`.
bool ParseSample(const std::string& line, std::string& name,
                 std::map<std::string, std::string>& labels, double& value) {
  labels.clear();
  if (line.empty() || line[0] == '#') return false;
  size_t at = line.find_first_of("{ ");
  if (at == std::string::npos || at == 0) return false;
  name = line.substr(0, at);
  if (line[at] == '{') {
    ++at;
    while (at < line.size() && line[at] != '}') {
      size_t equals = line.find('=', at);
      if (equals == std::string::npos || equals + 1 >= line.size() || line[equals + 1] != '"')
        return false;
      std::string key = line.substr(at, equals - at);
      // Steps over the equals sign and the opening quote, both checked above.
      at = equals + 2;
      std::string text;
      if (!UnescapeValue(line, at, text)) return false;
      labels[key] = text;
      if (at < line.size() && line[at] == ',') ++at;
    }
    if (at >= line.size()) return false;
    ++at;
  }
  // strtod skips the blanks before the number and stops behind it, so further text on the line is
  // ignored. No number at all leaves `end` at `start`.
  const char* start = line.c_str() + at;
  char* end = nullptr;
  value = std::strtod(start, &end);
  return end != start;
}

TMetricsView ReadMetrics(const std::string& text) {
  TMetricsView view;
  std::istringstream lines(text);
  std::string line, name;
  std::map<std::string, std::string> labels;
  double value = 0;
  while (std::getline(lines, line)) {
    if (!ParseSample(line, name, labels, value)) continue;
    if (name == "pavok_build_info") {
      view.Version = LabelOf(labels, "version");
    } else if (name == "pavok_uptime_seconds") {
      view.UptimeSeconds = value;
    } else if (labels.count("channel") == 0) {
      // A name that occurs again overwrites the earlier value.
      view.Service[name] = value;
    } else {
      TChannelRow& row = RowFor(view, labels);
      auto count = static_cast<uint64_t>(value);
      if (name == "pavok_channel_info") {
        row.Kind = LabelOf(labels, "kind");
        row.Peer = LabelOf(labels, "peer");
      } else if (name == "pavok_channel_up") {
        row.Up = value != 0;
      } else if (name == "pavok_channel_queued_commands") {
        row.Queued = count;
      } else if (name == "pavok_channel_received_messages_total") {
        row.In = count;
      } else if (name == "pavok_channel_transmits_total") {
        row.Out = count;
      } else if (name == "pavok_channel_errors_total") {
        // Adds up, unlike the fields above: two error samples of 2 and 3 for one channel give 5.
        // This relies on a new row starting at zero.
        row.Errors += count;
      } else if (name == "pavok_channel_last_error_info") {
        row.LastError = LabelOf(labels, "error");
      }
    }
  }
  return view;
}
