/*
 * Gathers rows and notes in two lists while the figures run, and prints them together at the end,
 * rows first. The statistics sort their own copies, so callers keep their samples in order. The
 * lists have no lock, so callers must not add from several threads at once.
 */
#include "bench/road_table.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "common/text.h"

namespace {

std::vector<TRow>& Rows() {
  static std::vector<TRow> rows;
  return rows;
}

std::vector<std::string>& Notes() {
  static std::vector<std::string> notes;
  return notes;
}

}  // namespace

double Seconds(BenchTime from, BenchTime to) {
  return std::chrono::duration<double>(to - from).count();
}

double Milliseconds(BenchTime from, BenchTime to) {
  return std::chrono::duration<double, std::milli>(to - from).count();
}

double Median(std::vector<double> values) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  // An even count takes the upper middle value, not a mean: the third of four.
  return values[values.size() / 2];
}

double Percentile(std::vector<double> values, double q) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  // For five values and q = 0.5 the rank is ceil(2.5) = 3, the third smallest. The clamp keeps q =
  // 0 from giving rank 0, whose index would wrap.
  size_t rank = static_cast<size_t>(std::ceil(q * static_cast<double>(values.size())));
  return values[std::clamp<size_t>(rank, 1, values.size()) - 1];
}

void AddRow(const TRow& row) { Rows().push_back(row); }

// Needs a row to exist; the reference may dangle after the next AddRow().
TRow& LastRow() { return Rows().back(); }

void Note(const std::string& text) { Notes().push_back(text); }

void NoteRounds(const std::string& figure, const std::vector<double>& service,
                const std::vector<double>& baseline) {
  std::string text = figure + " rounds, service:";
  for (double v : service) text += Format(" %.0f", v);
  text += "; baseline:";
  for (double v : baseline) text += Format(" %.0f", v);
  Note(text);
}

void PrintTable() {
  std::printf("\n%-48s %-4s %12s %12s %7s  %-15s %s\n", "figure", "sync", "service", "baseline",
              "ratio", "target", "");
  for (const TRow& row : Rows()) {
    // A row without a baseline, such as CPU use, shows "-" instead of dividing by zero.
    std::string ratio = row.Baseline > 0 ? Format("%.2f", row.Service / row.Baseline) : "-";
    std::printf("%-48s %-4s %12.*f %12.*f %7s  %-15s %s\n", row.Figure.c_str(), row.Sync.c_str(),
                row.Decimals, row.Service, row.Decimals, row.Baseline, ratio.c_str(),
                row.Target.c_str(), row.Met ? "met" : "MISSED");
  }
  for (const std::string& note : Notes()) std::printf("note: %s\n", note.c_str());
}
