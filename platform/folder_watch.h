#pragma once

#include <memory>
#include <string>
#include <vector>

namespace platform {

// Tells when files appear in a folder, and which: a file created, closed
// after writing, or renamed into it.  Used to read input files at once, and
// without a look at the whole folder.  A folder that is removed and created
// again is watched again as soon as it exists.
//
// A watch made for departures tells instead which files left the folder:
// removed, or renamed out of it (or within it, under another name).  The
// output writer learns so that the host application has taken a file.
//
// Only files whose names start with the prefix and end with the suffix,
// compared without regard to letter case, end a wait or are named: files of
// other names that come and go in the same folder (the service's own output
// files) cost no look at the folder.
//
// Thread safety: Wait and TakeNames are called by one thread; Wake from any
// thread.
class TFolderWatch {
 public:
  virtual ~TFolderWatch() = default;
  // Waits up to ms milliseconds for a change in the folder or a Wake.
  // Answers true when woken early.  After news of the folder woke the
  // thread, the watch may rest a moment (Linux: a millisecond) before it
  // listens to the folder again, so that a burst of changes costs one wake;
  // news that comes meanwhile ends the first wait after the rest.  A Wake
  // ends a wait at any time.
  virtual bool Wait(unsigned ms) = 0;
  // Ends the current or the next Wait at once.
  virtual void Wake() = 0;
  // Takes in the changes queued so far and appends the watched names that
  // appeared since the last call, in the order they appeared (a name may
  // come more than once).  Answers false when they may not be all: the
  // folder was not watched for a while since the last call (as before the
  // first call), or the platform had to drop news.  After such an answer
  // the caller lists the folder; the names of the next call that answers
  // true then cover every file that appeared after this call.
  virtual bool TakeNames(std::vector<std::string>& names) = 0;

  enum class TEvents { kArrivals, kDepartures };

  // Never null: where the folder cannot be watched, Wait simply waits and
  // TakeNames answers false.
  static std::unique_ptr<TFolderWatch> Create(const std::string& folder,
                                              const std::string& prefix = "",
                                              const std::string& suffix = "",
                                              TEvents events = TEvents::kArrivals);
};

}  // namespace platform
