#pragma once

// The result table of the road benchmark: one row per figure, each beside
// its baseline measured in the same run, with the ratio and the target; and
// the notes printed under it (every round of a throughput figure, and what
// went wrong on the way).

#include <string>
#include <vector>

#include "bench/road_net.h"

double Seconds(BenchTime from, BenchTime to);
double Milliseconds(BenchTime from, BenchTime to);
double Median(std::vector<double> values);
// The value below which the fraction q of the values lie (nearest rank).
double Percentile(std::vector<double> values, double q);

struct TRow {
  std::string Figure;
  std::string Sync;  // "on" or "off": the service's SyncWrites; empty where it plays no part
  double Service = 0;
  double Baseline = 0;
  std::string Target;
  bool Met = false;
  int Decimals = 0;
};

void AddRow(const TRow& row);
// The row added last, for a verdict known only later.
TRow& LastRow();
void Note(const std::string& text);
// Lists the rounds of a throughput figure under the table.
void NoteRounds(const std::string& figure, const std::vector<double>& service,
                const std::vector<double>& baseline);
void PrintTable();
