#pragma once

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

// How often the data folder is looked at.
inline constexpr int kWatchIntervalMs = 20;

// Follows the data folder's output files in number order and prints a line
// per record (WatchLine) on `out`.  Answers kExitOk, or with --until
// kExitNotFound when the answer did not come before the timeout (or, with
// --once, in the one look).  Throws Exception when the data folder does not
// exist or cannot be listed.
int Watch(const TDataFolders& folders, const TWatchOptions& options, std::ostream& out,
          std::ostream& err);
