/*
 * Checks the metrics text as a reader of it would see it: figures are set by hand in snapshot and
 * service structs, turned into text, and the text is searched or parsed line by line. Nothing here
 * opens a file or a channel, so each test stands alone. One test walks the whole text to check its
 * grouping; the later ones look for exact sample lines, and for their absence while a figure is
 * not known.
 */
#include "service/metrics_text.h"

#include <gtest/gtest.h>

#include <set>
#include <sstream>

namespace {

TEST(MetricsText, EscapesLabelValues) {
  const struct {
    std::string value;
    std::string escaped;
  } cases[] = {
      {"PLC1", "PLC1"},
      {"a\"b", "a\\\"b"},
      {"back\\slash", "back\\\\slash"},
      {"two\nlines", "two\\nlines"},
      {"caf\xE9", "caf\xC3\xA9"},  // 8-bit text becomes UTF-8
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(c.escaped, EscapeLabelValue(c.value)) << c.value;
}

// Every metric has one TYPE line, followed by all of its samples: a reader
// of the format refuses samples of one metric spread over the text.
TEST(MetricsText, KeepsTheSamplesOfEachMetricTogether) {
  TChannelFigures::TSnapshot a, b;
  a.Name = "A";
  a.Kind = "serial";
  a.Reports = {{"Connected", 2}};
  a.Errors = {{"Transmit", 1}};
  a.LastError = "Transmit";
  b.Name = "B";
  b.Kind = "tcp client";
  b.Peer = "127.0.0.1:4001";
  b.Up = true;
  b.Reports = {{"Connected", 1}, {"Disconnected", 1}};
  TServiceFigures service;
  service.Version = "Pavok-Interface 1.2.3 (build 4)";
  // The uptime text is made separately and appended, so the walk covers the joined text and would
  // catch a metric typed in both parts.
  std::istringstream lines(MetricsText(service, {a, b}) + UptimeText(5, 1000));
  std::set<std::string> typed, finished;
  std::string line, current;
  while (std::getline(lines, line)) {
    if (line.rfind("# TYPE ", 0) == 0) {
      // The name starts after the 7 characters of "# TYPE " and ends at the next blank: "# TYPE
      // pavok_archive_files gauge" gives "pavok_archive_files".
      std::string name = line.substr(7, line.find(' ', 7) - 7);
      EXPECT_TRUE(typed.insert(name).second) << "second TYPE line for " << name;
      if (!current.empty()) finished.insert(current);
      current = name;
      continue;
    }
    if (line.empty() || line[0] == '#') continue;
    // A sample's name ends at its labels or, without labels, at the blank before the value.
    std::string name = line.substr(0, line.find_first_of("{ "));
    // Also fails for a sample ahead of the first TYPE line, as `current` is still empty then.
    EXPECT_EQ(current, name) << line;
    EXPECT_EQ(0u, finished.count(name)) << line;
  }
  // Without these two checks an empty text would pass, since the loop would have nothing to
  // compare.
  EXPECT_TRUE(typed.count("pavok_uptime_seconds"));
  EXPECT_TRUE(typed.count("pavok_channel_reports_total"));
}

// The housekeeping's figures come once they are known; before that their
// samples are left out rather than shown as 0.
TEST(MetricsText, HousekeepingFiguresOnceKnown) {
  TServiceFigures service;
  std::string before = MetricsText(service, {});
  for (const char* name : {"pavok_archive_files", "pavok_archive_bytes",
                           "pavok_data_folder_free_bytes"}) {
    EXPECT_NE(std::string::npos, before.find(std::string("# TYPE ") + name + " gauge\n")) << name;
    // The line break in front and the blank behind match a sample line only; in the TYPE line a
    // blank precedes the name.
    EXPECT_EQ(std::string::npos, before.find(std::string("\n") + name + " ")) << name;
  }
  // The removed count is a running total, so it is shown as 0 from the start.
  EXPECT_NE(std::string::npos, before.find("\npavok_archive_removed_files_total 0\n"));

  service.ArchiveKnown = true;
  service.ArchiveFiles = 3;
  service.ArchiveBytes = 300;
  service.ArchiveRemoved = 2;
  service.FreeKnown = true;
  // More than 32 bits can hold (4294967295), so a narrowed figure would show.
  service.FreeBytes = 5000000000;
  std::string after = MetricsText(service, {});
  for (const char* sample : {"pavok_archive_files 3", "pavok_archive_bytes 300",
                             "pavok_archive_removed_files_total 2",
                             "pavok_data_folder_free_bytes 5000000000"})
    EXPECT_NE(std::string::npos, after.find(std::string("\n") + sample + "\n")) << sample;
}

// What waits on the way out: records, files the host has not taken (once
// counted), channels that hold back and what serial lines dropped.
TEST(MetricsText, OutputThatWaitsAndChannelsHeldBack) {
  TChannelFigures::TSnapshot a, b;
  a.Name = "A";
  a.Kind = "serial";
  a.HeldBack = true;
  a.DroppedBytes = 10;
  b.Name = "B";
  b.Kind = "tcp server";
  TServiceFigures service;
  service.WaitingRecords = 5;
  service.UnwrittenRecords = 2;
  std::string before = MetricsText(service, {a, b});
  EXPECT_EQ(std::string::npos, before.find("\npavok_output_files_untaken "));
  service.UntakenKnown = true;
  service.UntakenFiles = 7;
  std::string text = MetricsText(service, {a, b});
  for (const char* sample :
       {"pavok_output_records_waiting 5", "pavok_output_records_unwritten 2",
        "pavok_output_files_untaken 7", "pavok_channels_held_back 1",
        "pavok_channel_held_back{channel=\"A\",kind=\"serial\"} 1",
        "pavok_channel_held_back{channel=\"B\",kind=\"tcp server\"} 0",
        "pavok_channel_dropped_bytes_total{channel=\"A\",kind=\"serial\"} 10"})
    EXPECT_NE(std::string::npos, text.find(std::string("\n") + sample + "\n")) << sample;
}

}  // namespace
