/*
 * Checks that the metrics reader understands what the service's own writer produces, quoting
 * included. One test feeds single lines to ParseSample. The others fill channel snapshots, turn
 * them into text with MetricsText and read that text back with ReadMetrics, so that writer and
 * reader are held to one format. The last goes on through ChannelsTable to see that control
 * characters in labels do not reach the table raw.
 */
#include "tools/metrics_read.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "service/metrics_text.h"
#include "tools/channels_view.h"

namespace {

TEST(MetricsRead, ParsesSampleLines) {
  // With the C++ escapes removed, the third line reads m{a="q\"\\\n"} 0, and its label must come
  // out as q, a quotation mark, a backslash and a line feed. A label that is not closed, a missing
  // value and a value that is no number each make the line no sample.
  const struct {
    const char* line;
    bool sample;
    const char* name;
    std::map<std::string, std::string> labels;
    double value;
  } cases[] = {
      {"pavok_channels 3", true, "pavok_channels", {}, 3},
      {"m{a=\"x\",b=\"y z\"} 1.5", true, "m", {{"a", "x"}, {"b", "y z"}}, 1.5},
      {"m{a=\"q\\\"\\\\\\n\"} 0", true, "m", {{"a", "q\"\\\n"}}, 0},
      {"m{a=\"caf\xC3\xA9\"} 2", true, "m", {{"a", "caf\xC3\xA9"}}, 2},
      {"# TYPE m gauge", false, "", {}, 0},
      {"", false, "", {}, 0},
      {"m{a=\"open} 1", false, "", {}, 0},
      {"m{a=\"x\"}", false, "", {}, 0},
      {"m nothing", false, "", {}, 0},
  };
  for (const auto& c : cases) {
    std::string name;
    std::map<std::string, std::string> labels;
    // No case expects -1, so a line that is accepted without its value being set fails below.
    double value = -1;
    ASSERT_EQ(c.sample, ParseSample(c.line, name, labels, value)) << c.line;
    if (!c.sample) continue;
    EXPECT_EQ(c.name, name) << c.line;
    EXPECT_EQ(c.labels, labels) << c.line;
    EXPECT_EQ(c.value, value) << c.line;
  }
}

// pavokctl reads back what the service writes, names with quotation marks
// and backslashes included.
TEST(MetricsRead, ReadsTheServicesFile) {
  TChannelFigures::TSnapshot odd, plain;
  odd.Name = "q\"b\\s";
  odd.Kind = "tcp server";
  odd.Queued = 4;
  // Two counts under different names; the row holds only their sum, 2 + 1 = 3.
  odd.Errors = {{"Transmit", 2}, {"Invalid Action", 1}};
  odd.LastError = "Invalid Action [CMD#9]";
  plain.Name = "PLC1";
  plain.Kind = "tcp client";
  plain.Up = true;
  plain.Peer = "127.0.0.1:4001";
  plain.MessagesReceived = 12;
  plain.Transmits = 30;
  TServiceFigures service;
  service.Version = "Pavok-Interface 1.2.3 (build 4)";
  service.InputFiles = 7;
  service.WaitingRecords = 1;
  TMetricsView view = ReadMetrics(MetricsText(service, {odd, plain}) + UptimeText(3725, 0));

  EXPECT_EQ(service.Version, view.Version);
  EXPECT_EQ(3725, view.UptimeSeconds);
  // operator[] yields 0 for a missing name, so the expected figures must not be 0.
  EXPECT_EQ(7, view.Service["pavok_input_files_read_total"]);
  EXPECT_EQ(1, view.Service["pavok_output_records_waiting"]);
  ASSERT_EQ(2u, view.Channels.size());
  const TChannelRow& a = view.Channels[0];
  EXPECT_EQ(odd.Name, a.Name);
  EXPECT_EQ("tcp server", a.Kind);
  EXPECT_FALSE(a.Up);
  EXPECT_EQ("", a.Peer);
  EXPECT_EQ(4u, a.Queued);
  EXPECT_EQ(3u, a.Errors);
  EXPECT_EQ(odd.LastError, a.LastError);
  const TChannelRow& b = view.Channels[1];
  EXPECT_TRUE(b.Up);
  EXPECT_EQ("127.0.0.1:4001", b.Peer);
  EXPECT_EQ(12u, b.In);
  EXPECT_EQ(30u, b.Out);
  EXPECT_EQ(0u, b.Errors);
}

// Labels come from channel names, peers and error texts: the table shows
// them escaped, one line per channel.
TEST(MetricsRead, TheTableKeepsOneLinePerChannel) {
  TChannelFigures::TSnapshot odd;
  odd.Name = "A\r\nB";
  odd.Kind = "tcp server";
  odd.Peer = "\x1b[2J";
  odd.LastError = "Transmit\n";
  std::string table = ChannelsTable(ReadMetrics(MetricsText(TServiceFigures{}, {odd})));
  EXPECT_EQ(std::string::npos, table.find('\x1b')) << table;
  // Three line ends make up the whole table for one channel; the line feeds in Name and LastError
  // would raise the count if they came through raw.
  EXPECT_EQ(3, std::count(table.begin(), table.end(), '\n')) << table;
  EXPECT_NE(std::string::npos, table.find("A\\r\\nB ")) << table;
  EXPECT_NE(std::string::npos, table.find("\\x1b[2J ")) << table;
  EXPECT_NE(std::string::npos, table.find("Transmit\\n\n")) << table;
}

}  // namespace
