#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "common/thread.h"
#include "exchange/router.h"

namespace platform {
class TFolderWatch;
}

// The thread that consumes the host application's input files.  Four times
// a second, and at once when the data folder changes, it lists the input
// files (out*.txt) in the data folder, cuts each into record texts, hands all
// record texts of the pass to the router in one batch, and then moves the
// files it read into the archive folder.
//
// A file that cannot be read in a pass (its writer still holds it, or it is
// locked) stays where it is, untouched, and is read at a later pass.
//
// Threads: constructed, resumed, terminated and destroyed by the service
// thread; everything else runs on its own thread.  `router` must outlive it.
class TFileInput : public TThread {
 public:
  static constexpr unsigned kPollInterval = 250;

  explicit TFileInput(TRouter* router);
  ~TFileInput() override;

  // One pass: Scan, Parse, MoveFiles.
  void Poll();

  // The result of reading one file.
  enum class TReadResult {
    kRead,        // every record read, or read up to a logged parsing error
    kNotReadYet,  // could not be opened or read now; left for a later pass
  };
  // Cuts a file's contents into record texts, appended to batch.  Logs the
  // parsing errors (206, 207, 208) under `name`.  Pure: touches no file.
  static void ParseData(const std::string& name, const std::string& data, TStringList& batch);

  // Input files and record texts read so far.  Any thread.
  uint64_t FilesRead() const { return FileCount.load(std::memory_order_relaxed); }
  uint64_t RecordsRead() const { return RecordCount.load(std::memory_order_relaxed); }

 protected:
  void Execute() override;
  void OnWake() override;

 private:
  void Scan(TStringList& names);
  // A file that went away is logged again when it comes back unreadable.
  void ForgetGoneFiles();
  // Reads every listed file in name order into one batch and routes it;
  // `read` receives the names of the files whose records were read.
  void Parse(TStringList& names, TStringList& read);
  TReadResult ParseFile(const std::string& name, TStringList& batch);
  void MoveFiles(const TStringList& names);
  void CountRead(size_t files, size_t records);

  TRouter* Channels;
  std::string DataFolder;
  std::string ArchiveFolder;
  std::unique_ptr<platform::TFolderWatch> Watch;
  // Files whose failure to open has been logged; logged again only after
  // they were read or went away (once per appearance).
  std::set<std::string> Unreadable;
  std::atomic<uint64_t> FileCount{0};
  std::atomic<uint64_t> RecordCount{0};
};
