#pragma once

#include <cstdint>
#include <memory>
#include <string>

namespace platform {

// Tells when files appear in a folder: a file created, closed after
// writing, or renamed into it.  Used to read input files at once instead of
// at the next look.  A folder that is removed and created again is watched
// again as soon as it exists.
//
// Where the platform names the files (Linux), only files whose names start
// with the prefix and end with the suffix, compared without regard to
// letter case, end a wait: files of other names that come and go in the
// same folder (the service's own output files) cost no look at the folder.
// Elsewhere any change ends it.
//
// Thread safety: Wait is called by one thread; Wake from any thread.
class TFolderWatch {
 public:
  virtual ~TFolderWatch() = default;
  // Waits up to ms milliseconds for a change in the folder or a Wake.
  // Answers true when woken early.
  virtual bool Wait(unsigned ms) = 0;
  // Ends the current or the next Wait at once.
  virtual void Wake() = 0;
  // Takes in the changes queued so far and sets `count` to the number of
  // changes of watched names seen in all.  Answers false where that cannot
  // be told (the platform does not name the files, or the folder is not
  // watched at the moment).  Called by the thread that waits.
  virtual bool CountChanges(uint64_t& count) {
    (void)count;
    return false;
  }

  // Never null: where the platform cannot watch, Wait simply waits.
  static std::unique_ptr<TFolderWatch> Create(const std::string& folder,
                                              const std::string& prefix = "",
                                              const std::string& suffix = "");
};

}  // namespace platform
