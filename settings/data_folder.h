#pragma once

#include <atomic>
#include <chrono>
#include <map>
#include <memory>
#include <string>

#include "common/mutex.h"
#include "platform/folder.h"

// The data folder that the host application shares with the service, and
// the service's subfolders in it.
//
// Whoever may write the data folder can put anything there: a link in place
// of Config/, a FIFO named out1.txt.  The service runs with more rights than
// that user, so it never follows a link in the data folder: the folder is
// opened once and every file in it is reached through platform::TFolder,
// which refuses links.  A subfolder that is a link or anything but a folder
// is not used and logged once while it stands there ("Not a plain folder,
// not used [...]", code 215); one that is missing is made, never over
// anything that stands at its name.  What that means for the work:
//   Config/      counters, channel list, journal and lock are not read or
//                saved (numbering goes on in memory);
//   InProgress/  output records wait in memory until it is usable again;
//   Archive/     no input file is read until it is usable again.
// The data folder's own path is the administrator's (the settings name it),
// so a link on that path is followed.
//
// Thread safety: every member may be called from any thread.
class TDataFolder {
 public:
  enum class TPart { kConfig, kInProgress, kArchive };

  // The data folder is looked at again (has it been removed or replaced?)
  // at most this often.
  static constexpr auto kRecheck = std::chrono::milliseconds(250);

  // `path` ends in a path delimiter.
  explicit TDataFolder(std::string path);

  const std::string& Path() const { return FolderPath; }

  // The data folder, opened again when its path names another folder (the
  // host application removed it and made it again).  Null while there is
  // no folder at the path.
  std::shared_ptr<const platform::TFolder> Root();

  // The subfolder, made when nothing stands at its name (Config/ for the
  // service's own user, the others shared with the host application's
  // group).  Null when the data folder is missing or the subfolder cannot
  // be used (logged unless `report` is false).  Where the platform keeps
  // folders open (platform::KeepFoldersOpen) it is opened again at most
  // every kRecheck; otherwise for every call.
  std::shared_ptr<const platform::TFolder> Open(TPart part, bool report = true);
  // Lets go of the part kept open, so that the next Open looks again: for a
  // caller whose work in it failed (it may have been removed meanwhile).
  void Refresh(TPart part) EXCLUDES(Lock);
  // Makes the subfolders that are missing, and closes a Config/ that an
  // earlier version left open to the group; logs nothing.
  void MakeParts();

  // The folder that holds the file `path`, and the file's name in `name`.
  // Inside the data folder each folder on the way is opened without
  // following a link (see Open); elsewhere the folder is opened by its path.
  // With `make`, missing folders on the way are made.  The log writer passes
  // report false (it cannot log about itself).
  std::unique_ptr<platform::TFolder> FolderOf(const std::string& path, std::string& name,
                                              bool make, bool report);

  // The folder name of a part ("Config").
  static const char* PartName(TPart part);

 private:
  // Opens (with `make`, making) the subfolder `name` of `parent`; `shown`
  // is its full path, which logs and keys the once-per-appearance state.
  // `found`: what stands there.
  std::unique_ptr<platform::TFolder> OpenIn(const platform::TFolder& parent,
                                            const std::string& name, const std::string& shown,
                                            platform::TAccess access, bool make, bool report,
                                            platform::TEntry& found);
  std::shared_ptr<const platform::TFolder> Reopen() EXCLUDES(Lock);
  // The part opened within the last kRecheck from `root`, or null.
  std::shared_ptr<const platform::TFolder> Kept(
      TPart part, const std::shared_ptr<const platform::TFolder>& root) EXCLUDES(Lock);
  void Keep(TPart part, std::shared_ptr<const platform::TFolder> root,
            std::shared_ptr<const platform::TFolder> folder) EXCLUDES(Lock);

  static constexpr int kParts = 3;
  struct TKept {
    std::shared_ptr<const platform::TFolder> Folder;
    std::shared_ptr<const platform::TFolder> Root;  // the data folder it was opened in
    std::chrono::steady_clock::time_point Opened;
  };

  const std::string FolderPath;
  TCriticalSection Lock;
  std::shared_ptr<const platform::TFolder> RootFolder GUARDED_BY(Lock);
  std::chrono::steady_clock::time_point Checked GUARDED_BY(Lock);
  // What stood at each refused subfolder when it was logged; whether any
  // is (so that the usual case takes no lock).
  std::map<std::string, platform::TEntry> Logged GUARDED_BY(Lock);
  TKept Parts[kParts] GUARDED_BY(Lock);
  std::atomic<bool> AnyLogged{false};
};
