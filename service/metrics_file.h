#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>

class TChannels;
class TDataFolder;
class TFileInput;
class TFileOutput;
class THousekeeping;
namespace platform {
class TFolder;
}

// Keeps the metrics file up to date: every kIntervalMs it gathers the
// figures of the input reader, the output writer and the channels, and
// when any of them changed it replaces the file whole (written beside it
// and renamed over it, so that a reader never sees half of it).  The file
// is removed when the writer is destroyed, at service stop, so that a file
// left behind always comes from a service that is running or has crashed.
// Where it sits in the data folder, it is reached without following a link
// (a link in its place, or in place of its `.new`, is replaced, never
// followed).
//
// Threads: one thread (the main sequence) calls Update.  The three sources
// must outlive the writer; they may be in use by their own threads.
class TMetricsFile {
 public:
  static constexpr unsigned kIntervalMs = 2000;

  // An empty `path` turns the writer off.  `housekeeping` (null: none) must
  // be used by the calling thread alone.
  TMetricsFile(std::string path, std::string version, const TFileInput& input,
               const TFileOutput& output, const TChannels& channels,
               const THousekeeping* housekeeping = nullptr);
  ~TMetricsFile();
  TMetricsFile(const TMetricsFile&) = delete;
  TMetricsFile& operator=(const TMetricsFile&) = delete;

  // Writes the file when it is due and something changed.  Never throws.
  void Update();
  // Writes the file now when something changed.  Never throws.
  void Write();

 private:
  // The folder of the file (made with `make` when missing), and its name.
  std::unique_ptr<platform::TFolder> OpenFolder(std::string& name, bool make) const;

  const std::string Path;
  const std::string Version;
  const TFileInput& Input;
  const TFileOutput& Output;
  const TChannels& Channels;
  const THousekeeping* Housekeeping;
  const std::chrono::steady_clock::time_point Start;
  const double StartSeconds;
  std::chrono::steady_clock::time_point LastLook;
  // The figures last written (without the uptime); empty until written.
  std::string Written;
  // What the figures' change counts added up to when they were written.
  uint64_t WrittenStamp = 0;
  TDataFolder* const Data;
};
