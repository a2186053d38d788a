/*
 * Gathers the service's figures, turns them into text and replaces one file with it. Update limits
 * how often this happens and calls Write, which compares first a cheap stamp of the figures and
 * then the text itself with what it wrote last. Written and WrittenStamp change together, after a
 * successful replace, so a failed one is not mistaken for a file that is up to date.
 */
#include "service/metrics_file.h"

#include <cstdint>
#include <utility>
#include <vector>

#include "channels/channel_registry.h"
#include "exchange/file_input.h"
#include "exchange/file_output.h"
#include "platform/folder.h"
#include "service/housekeeping.h"
#include "service/metrics_text.h"
#include "settings/data_folder.h"
#include "settings/settings.h"

namespace {

void AddHousekeeping(const THousekeeping::TFigures& figures, TServiceFigures& service) {
  service.ArchiveKnown = figures.Archive.Known;
  service.ArchiveFiles = figures.Archive.Files;
  service.ArchiveBytes = figures.Archive.Bytes;
  service.ArchiveRemoved = figures.Archive.Removed;
  service.FreeKnown = figures.FreeKnown;
  service.FreeBytes = figures.FreeBytes;
}

double SecondsSince1970() {
  return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
}

}  // namespace

// LastLook begins at Start, so Update does nothing for the first kIntervalMs; a file wanted sooner
// needs a call of Write. Start must stay declared before LastLook, which is initialised from it.
TMetricsFile::TMetricsFile(std::string path, std::string version, const TFileInput& input,
                           const TFileOutput& output, const TChannels& channels,
                           const THousekeeping* housekeeping)
    : Path(std::move(path)),
      Version(std::move(version)),
      Input(input),
      Output(output),
      Channels(channels),
      Housekeeping(housekeeping),
      Start(std::chrono::steady_clock::now()),
      StartSeconds(SecondsSince1970()),
      LastLook(Start),
      Data(TSettings::Instance()->Data()) {}

// Asks for the folder without making it: a missing one holds no file to remove.
TMetricsFile::~TMetricsFile() {
  std::string name;
  std::unique_ptr<platform::TFolder> folder = OpenFolder(name, false);
  if (folder) folder->Remove(name);
}

std::unique_ptr<platform::TFolder> TMetricsFile::OpenFolder(std::string& name, bool make) const {
  // In the data folder no link is followed (see TDataFolder); a folder
  // named elsewhere is made when missing.
  if (Path.empty() || !Data) return nullptr;
  return Data->FolderOf(Path, name, make, /*report=*/true);
}

void TMetricsFile::Update() {
  auto now = std::chrono::steady_clock::now();
  if (now - LastLook < std::chrono::milliseconds(kIntervalMs)) return;
  // Moved on before the write, so that a failing write is tried once per interval and not at every
  // call.
  LastLook = now;
  Write();
}

void TMetricsFile::Write() {
  if (Path.empty()) return;
  try {
    std::string name;
    std::unique_ptr<platform::TFolder> folder = OpenFolder(name, true);
    if (!folder) return;
    // A file that someone else removed is written again even when no figure has changed.
    bool there = folder->Look(name).Kind == platform::TEntryKind::kFile;
    TServiceFigures service;
    service.Version = Version;
    service.InputFiles = Input.FilesRead();
    service.InputRecords = Input.RecordsRead();
    service.UndecodableRecords = Channels.UndecodableCount();
    TFileOutput::TFigures output = Output.Figures();
    service.PublishedRecords = output.Published;
    service.WaitingRecords = output.WaitingForHost;
    service.UnwrittenRecords = output.Unwritten;
    service.UntakenKnown = output.UntakenKnown;
    service.UntakenFiles = output.Untaken;
    service.StuckInputFiles = Input.FilesStuck();
    service.InputPaused = Input.Paused() ? 1 : 0;
    if (Housekeeping) AddHousekeeping(Housekeeping->Figures(), service);
    TChannelBoard::TList board = Channels.Board().List();
    // With many idle channels the text is the costly part: it is made only
    // when some figure has changed since the last file.
    uint64_t stamp = service.InputFiles + service.InputRecords + service.UndecodableRecords +
                     service.PublishedRecords + service.WaitingRecords + board.size();
    stamp = stamp * 1000003 + service.UnwrittenRecords;
    // Multiplying before adding keeps opposite changes in neighbouring figures apart: unwritten 5
    // to 4 with untaken 2 to 3 leaves a plain sum equal, but moves this one by -1000003 + 1.
    stamp = stamp * 1000003 + service.UntakenFiles + (service.UntakenKnown ? 1 : 0);
    for (const auto& figures : board)
      stamp += figures->Changes() + reinterpret_cast<uintptr_t>(figures.get());
    stamp = (stamp * 1000003 + service.StuckInputFiles) * 2 + service.InputPaused;
    for (uint64_t figure :
         {uint64_t{service.ArchiveKnown}, service.ArchiveFiles, service.ArchiveBytes,
          service.ArchiveRemoved, uint64_t{service.FreeKnown}, service.FreeBytes})
      stamp = stamp * 1000003 + figure;
    if (!Written.empty() && stamp == WrittenStamp && there) return;
    // The snapshots come after the change counts were read. A change in between is then in the
    // text but not in the stamp, and the next look sees it; in the other order it could go
    // unnoticed.
    std::vector<TChannelFigures::TSnapshot> channels;
    for (const auto& figures : board) channels.push_back(figures->Snapshot());

    std::string text = MetricsText(service, channels);
    if (text == Written && there) return;
    // The uptime joins the text after the comparison, since with it no two texts would be equal.
    // It is therefore as old as the last replace.
    double uptime = std::chrono::duration<double>(std::chrono::steady_clock::now() - Start).count();
    // A file that could not be replaced is tried again at the next look.
    if (folder->Replace(name, text + UptimeText(uptime, StartSeconds), platform::TAccess::kShared)) {
      Written = std::move(text);
      WrittenStamp = stamp;
    }
  } catch (...) {
    // The live figures never stop the service; the next look tries again.
  }
}
