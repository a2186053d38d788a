#pragma once

#include <memory>
#include <ostream>
#include <string>

#include "tools/data_folder.h"

struct TWatchOptions {
  bool Take = false;     // remove each output file once shown
  bool Once = false;     // one look, then end
  bool NewOnly = false;  // pass over the files present at the start
  std::string Until;     // ACTION[:TEXT]; empty: no answer awaited
  double Timeout = 0;    // seconds; 0: no limit
};

// How long transmit --wait waits by default, in seconds.
inline constexpr double kAnswerTimeoutSeconds = 30;
// transmit --wait: the channel answered that the transmit was not written.
inline constexpr int kExitNotWritten = 4;

// How often the data folder is looked at.
inline constexpr int kWatchIntervalMs = 20;

// Follows the data folder's output files in number order and prints a line
// per record (WatchLine) on `out`.  Answers kExitOk, or with --until
// kExitNotFound when the answer did not come before the timeout (or, with
// --once, in the one look).  Throws Exception when the data folder does not
// exist or cannot be listed.
int Watch(const TDataFolders& folders, const TWatchOptions& options, std::ostream& out,
          std::ostream& err);

// Waits for a channel's answer to one transmit.  Made before the transmit is
// sent, so that it looks only at output files that appear after.
class TAnswerWait {
 public:
  explicit TAnswerWait(const TDataFolders& folders);
  ~TAnswerWait();

  // Waits up to `timeout` seconds for the report "Transmitted [CMD#n]" or
  // the error "Transmit [CMD#n]" on `channel`; prints its line (WatchLine)
  // on `out`.  Answers kExitOk, kExitNotWritten, or kExitNotFound when no
  // answer came (said on `err`).
  int Wait(const std::string& channel, int number, double timeout, std::ostream& out,
           std::ostream& err);

 private:
  struct TState;
  const TDataFolders& Folders;
  std::unique_ptr<TState> State;
};
