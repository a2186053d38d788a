/*
 * Builds the metrics text from the figures passed in and keeps no state between calls. Everything
 * is appended to one string, a metric at a time: Family writes the head, then Sample or Seconds
 * adds the lines that belong to it, so no other family may begin until those are done. Channel
 * samples take their labels from ChannelLabels and Label, which escapes the values. The caller
 * compares one MetricsText result with the last and adds UptimeText when it writes.
 */
#include "service/metrics_text.h"

#include <algorithm>
#include <functional>

#include "common/text.h"

namespace {

using TSnapshot = TChannelFigures::TSnapshot;

// The help text goes out unescaped, so it must hold no line feed, which would break the line in
// two.
void Family(std::string& out, const char* name, const char* type, const char* help) {
  out.append("# HELP ").append(name).append(" ").append(help).append("\n");
  out.append("# TYPE ").append(name).append(" ").append(type).append("\n");
}

// `labels` is a finished list such as channel="A",kind="B", already escaped. When it is empty the
// braces are left out too: a value of 3 gives the name, a space and 3.
void Sample(std::string& out, const char* name, const std::string& labels, uint64_t value) {
  out.append(name);
  if (!labels.empty()) out.append("{").append(labels).append("}");
  out.append(" ").append(std::to_string(value)).append("\n");
}

// Like Sample, but with three decimals, enough for milliseconds: 12.5 is written as 12.500.
void Seconds(std::string& out, const char* name, const std::string& labels, double value) {
  out.append(name);
  if (!labels.empty()) out.append("{").append(labels).append("}");
  out.append(Format(" %.3f\n", value));
}

// Takes the raw value and escapes it here; a caller that escaped it first would double the
// backslashes.
std::string Label(const char* name, const std::string& value) {
  return std::string(name) + "=\"" + EscapeLabelValue(value) + "\"";
}

// The labels that every per-channel sample begins with. Metrics with a further label append it
// after a comma.
std::string ChannelLabels(const TSnapshot& c) {
  return Label("channel", c.Name) + "," + Label("kind", c.Kind);
}

// One sample per channel of a figure that every channel has.
void PerChannel(std::string& out, const std::vector<TSnapshot>& channels, const char* name,
                const char* type, const char* help,
                const std::function<uint64_t(const TSnapshot&)>& figure) {
  // The head is written even when there are no channels; the metric then has no samples.
  Family(out, name, type, help);
  for (const TSnapshot& c : channels) Sample(out, name, ChannelLabels(c), figure(c));
}

// `field` picks the member to print, held in milliseconds and written in seconds: 1500 becomes
// 1.500. A zero stays 0.000, which the help texts explain as never.
void Timestamps(std::string& out, const std::vector<TSnapshot>& channels, const char* name,
                const char* help, int64_t TSnapshot::*field) {
  Family(out, name, "gauge", help);
  for (const TSnapshot& c : channels)
    Seconds(out, name, ChannelLabels(c), static_cast<double>(c.*field) / 1000.0);
}

}  // namespace

// Works through the input once, byte by byte, so the backslashes it adds are not escaped again.
// Bytes from 128 on are taken as the code points 128 to 255; text that is already UTF-8 would be
// encoded a second time.
std::string EscapeLabelValue(const std::string& value) {
  std::string out;
  out.reserve(value.size());
  for (char ch : value) {
    // Where char is signed, a byte such as 0xE9 is negative and would fail the comparison with
    // 0x80 below.
    unsigned char byte = static_cast<unsigned char>(ch);
    if (ch == '\\') {
      out += "\\\\";
    } else if (ch == '"') {
      out += "\\\"";
    } else if (ch == '\n') {
      out += "\\n";
    } else if (byte >= 0x80) {
      // Two bytes hold any value up to 0xFF. For 0xE9 the top two bits give 0xC0 | 3 = 0xC3, and
      // the low six give 0x80 | 0x29 = 0xA9.
      out += static_cast<char>(0xC0 | (byte >> 6));
      out += static_cast<char>(0x80 | (byte & 0x3F));
    } else {
      out += ch;
    }
  }
  return out;
}

std::string MetricsText(const TServiceFigures& s, const std::vector<TSnapshot>& channels) {
  std::string out;
  Family(out, "pavok_build_info", "gauge", "The version of the service.");
  // The version is text, which a sample's value cannot hold, so it goes in a label and the value
  // is a constant 1.
  Sample(out, "pavok_build_info", Label("version", s.Version), 1);
  // Figures of the whole service that always have a value. The table is filled anew at each call,
  // since its last column holds the current numbers; a new figure needs a row here and no other
  // code.
  const struct {
    const char* name;
    const char* type;
    const char* help;
    uint64_t value;
  } figures[] = {
      {"pavok_input_files_read_total", "counter", "Input files read.", s.InputFiles},
      {"pavok_input_records_read_total", "counter", "Command records read from input files.",
       s.InputRecords},
      {"pavok_input_records_undecodable_total", "counter", "Command records that did not decode.",
       s.UndecodableRecords},
      {"pavok_input_files_stuck", "gauge",
       "Input files read that could be neither archived nor removed (never read again).",
       s.StuckInputFiles},
      {"pavok_input_paused", "gauge", "1 while no input file is taken: the journal cannot be written.",
       s.InputPaused},
      {"pavok_output_records_published_total", "counter",
       "Output records published in the data folder.", s.PublishedRecords},
      {"pavok_output_records_waiting", "gauge",
       "Output records written but waiting for the host to take the file of their name.",
       s.WaitingRecords},
      {"pavok_output_records_unwritten", "gauge",
       "Output records not yet written (waiting while output files cannot be written).",
       s.UnwrittenRecords},
      {"pavok_channels", "gauge", "Channels configured.", channels.size()},
      {"pavok_channels_held_back", "gauge",
       "Channels that hold back reading their line while output waits.",
       static_cast<uint64_t>(std::count_if(channels.begin(), channels.end(),
                                           [](const TSnapshot& c) { return c.HeldBack; }))},
  };
  for (const auto& f : figures) {
    Family(out, f.name, f.type, f.help);
    Sample(out, f.name, "", f.value);
  }
  // Figures that may not be known yet. An unknown one keeps its head but gets no sample, so that
  // it cannot be read as a real 0. The count of removed files is marked known at all times.
  const struct {
    const char* name;
    const char* type;
    const char* help;
    bool known;
    uint64_t value;
  } housekeeping[] = {
      {"pavok_archive_files", "gauge", "Input files in the archive folder, as of the last look.",
       s.ArchiveKnown, s.ArchiveFiles},
      {"pavok_archive_bytes", "gauge",
       "Bytes of the input files in the archive folder, as of the last look.", s.ArchiveKnown,
       s.ArchiveBytes},
      {"pavok_archive_removed_files_total", "counter",
       "Input files removed from the archive folder as older than ArchiveDays.", true,
       s.ArchiveRemoved},
      {"pavok_output_files_untaken", "gauge",
       "Output files in the data folder that the host has not taken yet, as last counted.",
       s.UntakenKnown, s.UntakenFiles},
      {"pavok_data_folder_free_bytes", "gauge",
       "Bytes free to the service on the disk of the data folder, as of the last look.",
       s.FreeKnown, s.FreeBytes},
  };
  for (const auto& f : housekeeping) {
    Family(out, f.name, f.type, f.help);
    if (f.known) Sample(out, f.name, "", f.value);
  }

  // The peer is a label of this metric alone. Labels are part of a sample's identity, so a new
  // peer would otherwise begin a new series in every channel metric.
  Family(out, "pavok_channel_info", "gauge", "A configured channel and the peer of its line.");
  for (const TSnapshot& c : channels)
    Sample(out, "pavok_channel_info", ChannelLabels(c) + "," + Label("peer", c.Peer), 1);
  PerChannel(out, channels, "pavok_channel_up", "gauge", "1 while the channel's line is up.",
             [](const TSnapshot& c) { return c.Up ? 1 : 0; });
  PerChannel(out, channels, "pavok_channel_queued_commands", "gauge",
             "Commands queued on the channel.", [](const TSnapshot& c) { return c.Queued; });
  PerChannel(out, channels, "pavok_channel_received_messages_total", "counter",
             "Messages received from the line.",
             [](const TSnapshot& c) { return c.MessagesReceived; });
  PerChannel(out, channels, "pavok_channel_transmits_total", "counter",
             "Transmits written to the line.", [](const TSnapshot& c) { return c.Transmits; });
  PerChannel(out, channels, "pavok_channel_transmit_errors_total", "counter",
             "Transmits that could not be written.",
             [](const TSnapshot& c) { return c.TransmitErrors; });
  PerChannel(out, channels, "pavok_channel_received_bytes_total", "counter",
             "Bytes read from the line.", [](const TSnapshot& c) { return c.BytesIn; });
  PerChannel(out, channels, "pavok_channel_written_bytes_total", "counter",
             "Bytes written to the line.", [](const TSnapshot& c) { return c.BytesOut; });
  PerChannel(out, channels, "pavok_channel_held_back", "gauge",
             "1 while the channel holds back reading because output waits.",
             [](const TSnapshot& c) { return c.HeldBack ? 1 : 0; });
  PerChannel(out, channels, "pavok_channel_dropped_bytes_total", "counter",
             "Received bytes dropped while the channel held back (lines without flow control).",
             [](const TSnapshot& c) { return c.DroppedBytes; });
  PerChannel(out, channels, "pavok_channel_connects_total", "counter", "Times the line came up.",
             [](const TSnapshot& c) { return c.Connects; });
  PerChannel(out, channels, "pavok_channel_disconnects_total", "counter",
             "Times the line went down.", [](const TSnapshot& c) { return c.Disconnects; });
  Timestamps(out, channels, "pavok_channel_last_received_timestamp_seconds",
             "When the last message came from the line (0: never).", &TSnapshot::LastReceivedMs);
  Timestamps(out, channels, "pavok_channel_last_transmit_timestamp_seconds",
             "When the last transmit was written (0: never).", &TSnapshot::LastTransmitMs);

  // One head serves all channels, so it stands before both loops. A channel that has sent no
  // report adds no line, and each different text adds a line of its own.
  Family(out, "pavok_channel_reports_total", "counter", "Reports sent, by text.");
  for (const TSnapshot& c : channels)
    for (const auto& [text, count] : c.Reports)
      Sample(out, "pavok_channel_reports_total", ChannelLabels(c) + "," + Label("report", text),
             count);
  Family(out, "pavok_channel_errors_total", "counter", "Errors sent, by kind.");
  for (const TSnapshot& c : channels)
    for (const auto& [kind, count] : c.Errors)
      Sample(out, "pavok_channel_errors_total", ChannelLabels(c) + "," + Label("error", kind),
             count);
  // The error text is in the label and the value is a constant 1. As the text is built anew at
  // each call, a new error takes the place of the previous one; a channel without an error is left
  // out.
  Family(out, "pavok_channel_last_error_info", "gauge", "The last error the channel sent.");
  for (const TSnapshot& c : channels)
    if (!c.LastError.empty())
      Sample(out, "pavok_channel_last_error_info",
             ChannelLabels(c) + "," + Label("error", c.LastError), 1);
  return out;
}

// The result follows the MetricsText output directly, which ends in a line feed, so no separator
// is needed between them.
std::string UptimeText(double uptimeSeconds, double startSeconds) {
  std::string out;
  Family(out, "pavok_uptime_seconds", "gauge", "Seconds since the service started.");
  Seconds(out, "pavok_uptime_seconds", "", uptimeSeconds);
  Family(out, "pavok_start_time_seconds", "gauge", "When the service started (since 1970).");
  Seconds(out, "pavok_start_time_seconds", "", startSeconds);
  return out;
}
