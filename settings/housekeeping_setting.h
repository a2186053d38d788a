#pragma once

#include <cstdint>
#include <string>

class TIniFile;

// How the service keeps its files within bounds, as section GLOBAL of the
// settings file says.  Everything is off unless the file (or, for the log
// of a platform without a log rotation of its own, the program) says
// otherwise:
//   ArchiveDays=N   input files older than N days are removed from Archive
//   LogMaxSize=S    the log is rotated once it has reached S bytes ("10M",
//                   "512K", "1G" count in 1024s)
//   LogKeep=N       rotated logs kept: Pavok-Interface-Log.txt.1 ... .N

// The log's bound: no rotation while MaxSize is 0.
struct TLogRotation {
  static constexpr int kLargestKeep = 99;
  uint64_t MaxSize = 0;
  int Keep = 5;
};

struct THousekeepingSettings {
  int ArchiveDays = 0;  // 0: every input file is kept
  TLogRotation Log;
  // The settings file names one of the keys (the settings report shows
  // them then).
  bool Given = false;
};

// Reads the keys over `settings`, which holds the defaults: a key that is
// missing, or whose value does not read, keeps its default.
void ReadHousekeepingSettings(const TIniFile& ini, THousekeepingSettings& settings);

// A size in bytes: digits, optionally followed by K, M or G (KiB, MiB,
// GiB; a trailing "B" or "iB" may follow).  False for anything else.
bool ParseSize(const std::string& text, uint64_t& bytes);

// The settings report's line: "Housekeeping: ArchiveDays=30, LogMaxSize=...".
std::string HousekeepingReportLine(const THousekeepingSettings& settings);
