#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/files.h"

namespace platform {

// What stands under a name, seen without following a link.
enum class TEntryKind {
  kMissing,
  kFile,    // a plain file
  kFolder,
  kLink,    // a symbolic link, or on Windows any reparse point (a junction too)
  kOther,   // a FIFO, a device, a socket (none of them on Windows)
};

// One entry of a folder as it stood when looked at.
struct TEntry {
  TEntryKind Kind = TEntryKind::kMissing;
  uint64_t Size = 0;
  // The file itself, whatever its name: device (volume) and file number.
  // On Windows asked of a handle of the entry; where none can be opened,
  // Volume 0 and the time the file was created for the number.
  uint64_t Volume = 0;
  uint64_t Number = 0;
  // The time of its last change, in the platform's own unit.
  int64_t Modified = 0;

  // Same file, unchanged since: same identity, size and time of change.
  bool SameAs(const TEntry& other) const {
    return Kind == other.Kind && Volume == other.Volume && Number == other.Number &&
           Size == other.Size && Modified == other.Modified;
  }
};

// What a move to a name that must be free came to.
enum class TMoveResult { kMoved, kTaken, kFailed };

// Who may use a file or folder the service creates (on Windows the folder's
// inherited permissions decide; this is ignored there).
enum class TAccess {
  kShared,     // 0666 / 0777 less the umask: the host application's group shares it
  kGroupRead,  // 0640 / 0750: written by the service's own user only
  kOwnerOnly,  // 0600 / 0700
};

// An open folder.  Every operation names an entry directly inside it (a
// name without a path delimiter, never "." or "..") and never follows a
// link there: a link is refused where a file or folder is needed, and
// replaced, moved or removed itself where a name is replaced, moved or
// removed.  So whoever may write the folder can put anything in it without
// leading the service to a file elsewhere.
//
// On Linux the folder is held open and everything works relative to it (the
// *at calls), so a folder renamed or replaced meanwhile does not change what
// this object names.  On Windows the folder is named by its path; a folder
// opened with OpenFolder is held open without delete sharing for as long as
// the object lives, so nobody can rename, remove or replace it (by a
// junction, say) meanwhile.
//
// Thread safety: every operation may be called from any thread.  Failures
// answer false, null or kMissing; nothing throws.
class TFolder {
 public:
  virtual ~TFolder() = default;

  // Opens the folder at `path`.  The path itself is taken as given, links
  // and all: it is the administrator's (the settings name it).  Null when
  // it cannot be opened.
  static std::unique_ptr<TFolder> Open(const std::string& path);

  // The folder's path as opened, ending in a path delimiter (for messages).
  virtual const std::string& Path() const = 0;
  // True while `path` still names this folder (on Windows, while a folder
  // is there at all).
  virtual bool IsAt(const std::string& path) const = 0;

  // What stands under `name`.
  virtual TEntry Look(const std::string& name) const = 0;
  // The subfolder `name`; null when there is none (a link, a file or
  // nothing stands there), with what stands there in `found` (for a
  // subfolder opened, at least its kind).
  virtual std::unique_ptr<TFolder> OpenFolder(const std::string& name, TEntry* found) const = 0;
  // Creates the subfolder `name`; false when anything stands there.
  virtual bool MakeFolder(const std::string& name, TAccess access) const = 0;
  // Takes away the permissions beyond `access` from this folder where this
  // process owns it (a folder an earlier version made too open).
  virtual bool Restrict(TAccess access) const = 0;

  // Reads the plain file `name` whole, at most `limit` bytes.  It is opened
  // without following a link and without waiting (a FIFO answers at once),
  // and checked before a byte is read: anything but a plain file answers
  // kNotAFile, a file larger than `limit` kTooLarge; neither is read.  As
  // ReadWholeFile otherwise (kBusy while its writer holds it).  `entry`
  // receives what was found (for kOk, kBusy, kNotAFile and kTooLarge).
  virtual ReadStatus Read(const std::string& name, uint64_t limit, std::string& data,
                          TEntry* entry, std::string* error) const = 0;

  // Creates the plain file `name`, replacing whatever file or link stands
  // there (never what a link leads to); null on failure.  The file is opened
  // for this process alone until closed.
  virtual std::unique_ptr<TAppendFile> Create(const std::string& name, TAccess access) const = 0;
  // Opens the existing plain file `name` for appending; null when it is
  // missing, a link, no plain file, or (on POSIX) has further names (hard
  // links; on Windows making one takes write access to the file already).
  virtual std::unique_ptr<TAppendFile> OpenAppend(const std::string& name) const = 0;
  // Create, one write, close.
  virtual bool Write(const std::string& name, std::string_view data, TAccess access) const = 0;
  // Replaces the file's contents so that a crash at any moment leaves either
  // the old or the new contents: written as `name`.new (replacing whatever
  // stands there) and renamed over `name`.
  virtual bool Replace(const std::string& name, std::string_view data, TAccess access) const = 0;
  // As platform::OverwriteSameSize, for a plain file (on POSIX with one
  // name only).
  virtual bool OverwriteSameSize(const std::string& name, std::string_view data) const = 0;

  // Moves the entry `name` (a link moves as a link) to `toName` in `to` (this
  // folder or another of this platform's TFolder objects).  With replace
  // false the move fails when anything stands at `toName`.
  virtual bool Rename(const std::string& name, const TFolder& to, const std::string& toName,
                      bool replace) const = 0;
  // Moves the entry `name` to `toName` in `to`, never over anything that
  // stands there (kTaken then).  With `writeThrough` the move is on the
  // disk when it returns where the platform does that per move (Windows:
  // MOVEFILE_WRITE_THROUGH); on POSIX a SyncEntries of either folder does.
  virtual TMoveResult Move(const std::string& name, const TFolder& to, const std::string& toName,
                           bool writeThrough) const = 0;
  // Puts the bytes of the plain file `name` on the disk.
  virtual bool SyncFile(const std::string& name) const = 0;
  // Puts this folder's entries on the disk: files created in it, moved into
  // it or out of it.  POSIX: an fsync of the folder.  Windows keeps no such
  // thing apart (its moves are written through, see Move): true.
  virtual bool SyncEntries() const = 0;
  // Puts everything written on this folder's file system on the disk with
  // one call: the bytes of every file and the entries of every folder, this
  // process's and everyone else's.  Cheaper than a sync of each of many
  // files where the disk is slow to confirm a write, since the file system
  // writes them together and the disk confirms once.  kUnsupported where
  // the platform or the file system gives no such promise (FUSE passes the
  // call to no one, for one): the caller then syncs each file.
  enum class TSyncAll { kDone, kFailed, kUnsupported };
  virtual TSyncAll SyncFileSystem() const = 0;
  // Removes the entry `name` (a link: the link itself); not a folder.
  virtual bool Remove(const std::string& name) const = 0;
  // The names that NameMatches prefix*suffix, of every kind of entry but
  // hidden ones; see TFolderListing.  Null when the folder cannot be listed.
  virtual std::unique_ptr<TFolderListing> List(const std::string& prefix,
                                               const std::string& suffix) const = 0;
};

// Whether a folder may be held open between operations without standing in
// anybody's way.  POSIX: yes.  Windows: no, an open folder cannot be
// removed or renamed (and TFolder holds a subfolder so), so folders there
// are opened for each piece of work.
bool KeepFoldersOpen();

// The whole listing of `folder` at once.  ok is false when it cannot be
// listed.
std::vector<std::string> ListFiles(const TFolder& folder, const std::string& prefix,
                                   const std::string& suffix, bool* ok);

}  // namespace platform
