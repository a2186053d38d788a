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

std::shared_ptr<const platform::TFolder> TDataFolder::Open(TPart part, bool report) {
  std::shared_ptr<const platform::TFolder> root = Root();
  if (!root) return nullptr;
  if (std::shared_ptr<const platform::TFolder> kept = Kept(part, root)) return kept;
  std::string name = PartName(part);
  platform::TEntry found;
  std::shared_ptr<const platform::TFolder> folder =
      OpenIn(*root, name, FolderPath + name, PartAccess(part), false, report, found);
  if (!folder && found.Kind == platform::TEntryKind::kMissing) {
    // A missing subfolder may mean that the data folder was removed and
    // made again: the one held open is then gone, and the path names the
    // new one.
    root = Reopen();
    if (!root) return nullptr;
    folder = OpenIn(*root, name, FolderPath + name, PartAccess(part), true, report, found);
  }
  if (folder) Keep(part, root, folder);
  return folder;
}

void TDataFolder::Refresh(TPart part) {
  TLock lock(Lock);
  Parts[static_cast<int>(part)] = TKept();
}

std::shared_ptr<const platform::TFolder> TDataFolder::Kept(
    TPart part, const std::shared_ptr<const platform::TFolder>& root) {
  if (!platform::KeepFoldersOpen()) return nullptr;
  TLock lock(Lock);
  // The data folder it was opened in is kept with it, so a data folder
  // opened again is never taken for that one.
  const TKept& kept = Parts[static_cast<int>(part)];
  if (kept.Root != root || std::chrono::steady_clock::now() - kept.Opened >= kRecheck)
    return nullptr;
  return kept.Folder;
}

void TDataFolder::Keep(TPart part, std::shared_ptr<const platform::TFolder> root,
                       std::shared_ptr<const platform::TFolder> folder) {
  if (!platform::KeepFoldersOpen()) return;
  TLock lock(Lock);
  Parts[static_cast<int>(part)] = {std::move(folder), std::move(root),
                                   std::chrono::steady_clock::now()};
}

void TDataFolder::MakeParts() {
  std::shared_ptr<const platform::TFolder> root = Root();
  if (!root) return;
  for (TPart part : {TPart::kConfig, TPart::kInProgress, TPart::kArchive}) {
    std::unique_ptr<platform::TFolder> folder;
    if (root->Look(PartName(part)).Kind == platform::TEntryKind::kMissing)
      root->MakeFolder(PartName(part), PartAccess(part));
    // A Config/ that an earlier version left open to the group is closed.
    else if (part == TPart::kConfig && (folder = root->OpenFolder(PartName(part), nullptr)))
      folder->Restrict(PartAccess(part));
  }
}

std::unique_ptr<platform::TFolder> TDataFolder::OpenIn(const platform::TFolder& parent,
                                                       const std::string& name,
                                                       const std::string& shown,
                                                       platform::TAccess access, bool make,
                                                       bool report, platform::TEntry& found) {
  std::unique_ptr<platform::TFolder> folder = parent.OpenFolder(name, &found);
  // Made only where nothing stands: MakeFolder never replaces anything.
  if (!folder && found.Kind == platform::TEntryKind::kMissing && make &&
      parent.MakeFolder(name, access))
    folder = parent.OpenFolder(name, &found);
  if (folder && !AnyLogged.load(std::memory_order_relaxed)) return folder;
  bool log = false;
  {
    TLock lock(Lock);
    if (folder || found.Kind == platform::TEntryKind::kMissing) {
      Logged.erase(shown);
    } else if (report) {
      auto before = Logged.find(shown);
      log = before == Logged.end() || !SameFile(before->second, found);
      Logged[shown] = found;
    }
    AnyLogged.store(!Logged.empty(), std::memory_order_relaxed);
  }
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
    platform::TEntry found;
    at = OpenIn(at ? *at : *root, part, shown, access, make, report, found);
    if (!at) return nullptr;
    shown += platform::PathDelimiter();
  }
  if (at) return at;
  // The file sits in the data folder itself.
  return platform::TFolder::Open(FolderPath);
}
