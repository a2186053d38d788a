// What a channel's byte trace (trace=yes) costs per piece of bytes, beside
// the least work that keeps the same bytes in a file: one write of the bare
// bytes per piece to a file kept open.  Both run on the same disk in the
// same run; rounds of both kinds alternate and the median of each is
// reported, for pieces of several sizes (a short message, a typical frame,
// the most one read of a line gives).
//
//   trace_bench [pieces per round] [folder]
//
// The folder (default: the system's temporary folder) must be on the disk
// to be measured.  The trace rotates its file at 1 MiB as in the service.

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "channels/core/channel_trace.h"
#include "platform/files.h"
#include "platform/plain_append.h"

namespace {

constexpr int kRounds = 5;
using Clock = std::chrono::steady_clock;

double NanosPerPiece(Clock::duration elapsed, int pieces) {
  return std::chrono::duration<double, std::nano>(elapsed).count() / pieces;
}

double TraceRound(const std::string& folder, const std::string& piece, int pieces) {
  TChannelTrace trace(folder, "BENCH");
  Clock::time_point start = Clock::now();
  for (int i = 0; i < pieces; ++i) trace.Sent(piece);
  return NanosPerPiece(Clock::now() - start, pieces);
}

double BareRound(const std::string& folder, const std::string& piece, int pieces) {
  uint64_t size = 0;
  std::string error;
  std::string path = folder + "bare.bin";
  platform::RemoveFile(path);
  auto file = platform::OpenPlainAppend(path, size, error);
  if (!file) {
    std::fprintf(stderr, "trace_bench: %s\n", error.c_str());
    std::exit(1);
  }
  Clock::time_point start = Clock::now();
  for (int i = 0; i < pieces; ++i) file->Append(piece);
  return NanosPerPiece(Clock::now() - start, pieces);
}

double Median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  int pieces = argc > 1 ? std::atoi(argv[1]) : 20000;
  std::filesystem::path base =
      argc > 2 ? std::filesystem::path(argv[2]) : std::filesystem::temp_directory_path();
  std::filesystem::path scratch =
      base / ("trace_bench." + std::to_string(Clock::now().time_since_epoch().count()));
  std::filesystem::create_directories(scratch);
  std::string folder = scratch.string() + "/";

  std::printf("%-10s %14s %14s %8s %16s\n", "piece", "trace ns", "bare ns", "ratio",
              "trace MB/s line");
  for (size_t size : {8u, 64u, 512u}) {
    std::string piece;
    for (size_t i = 0; i < size; ++i) piece += static_cast<char>("hello\r\n\x02\x03"[i % 9]);
    std::vector<double> traced, bare;
    for (int round = 0; round < kRounds; ++round) {
      traced.push_back(TraceRound(folder, piece, pieces));
      bare.push_back(BareRound(folder, piece, pieces));
    }
    double t = Median(traced), b = Median(bare);
    std::printf("%-10zu %14.0f %14.0f %8.1f %16.1f\n", size, t, b, t / b, size * 1e3 / t);
  }
  std::filesystem::remove_all(scratch);
  return 0;
}
