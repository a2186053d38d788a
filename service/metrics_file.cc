#include "service/metrics_file.h"

#include <cstdint>
#include <utility>
#include <vector>

#include "channels/channel_registry.h"
#include "exchange/file_input.h"
#include "exchange/file_output.h"
#include "platform/files.h"
#include "service/housekeeping.h"
#include "service/metrics_text.h"
#include "settings/folders.h"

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
      LastLook(Start) {
  if (Path.empty()) return;
  try {
    // A file named outside the data folder may need its folder made.
    CreateFolderPath(ExtractFilePath(Path));
  } catch (...) {
    // The live figures never stop the service; the next look tries again.
  }
}

TMetricsFile::~TMetricsFile() {
  if (!Path.empty()) platform::RemoveFile(Path);
}

void TMetricsFile::Update() {
  auto now = std::chrono::steady_clock::now();
  if (now - LastLook < std::chrono::milliseconds(kIntervalMs)) return;
  LastLook = now;
  Write();
}

void TMetricsFile::Write() {
  if (Path.empty()) return;
  try {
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
    if (Housekeeping) AddHousekeeping(Housekeeping->Figures(), service);
    TChannelBoard::TList board = Channels.Board().List();
    // With many idle channels the text is the costly part: it is made only
    // when some figure has changed since the last file.
    uint64_t stamp = service.InputFiles + service.InputRecords + service.UndecodableRecords +
                     service.PublishedRecords + service.WaitingRecords + board.size();
    stamp = stamp * 1000003 + service.UnwrittenRecords;
    stamp = stamp * 1000003 + service.UntakenFiles + (service.UntakenKnown ? 1 : 0);
    for (const auto& figures : board)
      stamp += figures->Changes() + reinterpret_cast<uintptr_t>(figures.get());
    for (uint64_t figure :
         {uint64_t{service.ArchiveKnown}, service.ArchiveFiles, service.ArchiveBytes,
          service.ArchiveRemoved, uint64_t{service.FreeKnown}, service.FreeBytes})
      stamp = stamp * 1000003 + figure;
    if (!Written.empty() && stamp == WrittenStamp && platform::FileExists(Path)) return;
    std::vector<TChannelFigures::TSnapshot> channels;
    for (const auto& figures : board) channels.push_back(figures->Snapshot());

    std::string text = MetricsText(service, channels);
    if (text == Written && platform::FileExists(Path)) return;
    double uptime = std::chrono::duration<double>(std::chrono::steady_clock::now() - Start).count();
    // A file that could not be replaced is tried again at the next look.
    if (platform::ReplaceFileContents(Path, text + UptimeText(uptime, StartSeconds))) {
      Written = std::move(text);
      WrittenStamp = stamp;
    }
  } catch (...) {
    // The live figures never stop the service; the next look tries again.
  }
}
