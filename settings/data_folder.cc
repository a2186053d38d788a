#include "settings/data_folder.h"

#include "common/exception.h"
#include "settings/folder_layout.h"
#include "settings/folders.h"
#include "settings/log_codes.h"
#include "settings/logger.h"

namespace {

platform::TAccess PartAccess(TDataFolder::TPart part) {
  // Config/ holds what only the service writes; the host application may
  // clear out the others.
  return part == TDataFolder::TPart::kConfig ? platform::TAccess::kGroupRead
                                             : platform::TAccess::kShared;
}

bool SameFile(const platform::TEntry& a, const platform::TEntry& b) {
  return a.Kind == b.Kind && a.Volume == b.Volume && a.Number == b.Number;
}

}  // namespace

TDataFolder::TDataFolder(std::string path) : FolderPath(std::move(path)) {}

const char* TDataFolder::PartName(TPart part) {
  switch (part) {
    case TPart::kConfig:
      return kConfigFolderName;
    case TPart::kInProgress:
      return kInProgressFolderName;
    case TPart::kArchive:
      return kArchiveFolderName;
  }
  return kConfigFolderName;
}

std::shared_ptr<const platform::TFolder> TDataFolder::Root() {
  {
    TLock lock(Lock);
    if (RootFolder && std::chrono::steady_clock::now() - Checked < kRecheck) return RootFolder;
  }
  return Reopen();
}

std::shared_ptr<const platform::TFolder> TDataFolder::Reopen() {
  std::shared_ptr<const platform::TFolder> root;
  {
    TLock lock(Lock);
    root = RootFolder;
  }
  // Looked at outside the lock: other threads go on with the folder they have.
  if (!root || !root->IsAt(FolderPath)) root = platform::TFolder::Open(FolderPath);
  TLock lock(Lock);
  RootFolder = root;
  Checked = std::chrono::steady_clock::now();
  return root;
}

std::unique_ptr<platform::TFolder> TDataFolder::Open(TPart part, bool report) {
  std::shared_ptr<const platform::TFolder> root = Root();
  if (!root) return nullptr;
  std::string name = PartName(part);
  // A missing subfolder may mean that the data folder was removed and made
  // again: the one held open is then gone, and the path names the new one.
  if (root->Look(name).Kind == platform::TEntryKind::kMissing) {
    root = Reopen();
    if (!root) return nullptr;
  }
  return OpenIn(*root, name, FolderPath + name, PartAccess(part), true, report);
}

void TDataFolder::MakeParts() {
  std::shared_ptr<const platform::TFolder> root = Root();
  if (!root) return;
  for (TPart part : {TPart::kConfig, TPart::kInProgress, TPart::kArchive})
    if (root->Look(PartName(part)).Kind == platform::TEntryKind::kMissing)
      root->MakeFolder(PartName(part), PartAccess(part));
}

std::unique_ptr<platform::TFolder> TDataFolder::OpenIn(const platform::TFolder& parent,
                                                       const std::string& name,
                                                       const std::string& shown,
                                                       platform::TAccess access, bool make,
                                                       bool report) {
  platform::TEntry found;
  std::unique_ptr<platform::TFolder> folder = parent.OpenFolder(name, &found);
  // Made only where nothing stands: MakeFolder never replaces anything.
  if (!folder && found.Kind == platform::TEntryKind::kMissing && make &&
      parent.MakeFolder(name, access))
    folder = parent.OpenFolder(name, &found);
  bool log = false, restrict = false;
  {
    TLock lock(Lock);
    if (folder) {
      Logged.erase(shown);
      // A folder that an earlier version made open to the group is closed
      // again, once per appearance.
      auto done = Restricted.find(shown);
      restrict = access != platform::TAccess::kShared &&
                 (done == Restricted.end() || !SameFile(done->second, found));
      if (restrict) Restricted[shown] = found;
    } else if (found.Kind == platform::TEntryKind::kMissing) {
      Logged.erase(shown);
    } else if (report) {
      auto before = Logged.find(shown);
      log = before == Logged.end() || !SameFile(before->second, found);
      Logged[shown] = found;
    }
  }
  if (restrict) folder->Restrict(access);
  // Logged outside the lock: the log writer itself asks for folders.
  if (log) TLogger::Instance()->WriteLine(kNotAFolder + shown + "]", kNotAFolderCode);
  return folder;
}

std::unique_ptr<platform::TFolder> TDataFolder::FolderOf(const std::string& path,
                                                         std::string& name, bool make,
                                                         bool report) {
  std::string folder = ExtractFilePath(path);
  name = path.substr(folder.size());
  if (name.empty()) return nullptr;
  bool inside = folder.compare(0, FolderPath.size(), FolderPath) == 0;
  if (inside) folder = IncludeTrailingDelimiter(ResolveAgainst(FolderPath, folder.substr(FolderPath.size())));
  // ".." may lead out of it again.
  inside = folder.compare(0, FolderPath.size(), FolderPath) == 0;
  if (!inside) {
    try {
      if (make) CreateFolderPath(folder);
    } catch (const std::exception&) {
      // Opened below all the same; null when it is not there.
    }
    return platform::TFolder::Open(folder);
  }
  std::shared_ptr<const platform::TFolder> root = Root();
  if (!root) return nullptr;
  std::unique_ptr<platform::TFolder> at;
  std::string shown = FolderPath;
  for (size_t start = FolderPath.size(); start < folder.size();) {
    size_t end = start;
    while (end < folder.size() && !platform::IsPathDelimiter(folder[end])) ++end;
    std::string part = folder.substr(start, end - start);
    start = end + 1;
    if (part.empty()) continue;
    shown += part;
    platform::TAccess access = !at && part == kConfigFolderName ? platform::TAccess::kGroupRead
                                                                 : platform::TAccess::kShared;
    at = OpenIn(at ? *at : *root, part, shown, access, make, report);
    if (!at) return nullptr;
    shown += platform::PathDelimiter();
  }
  if (at) return at;
  // The file sits in the data folder itself.
  return platform::TFolder::Open(FolderPath);
}
