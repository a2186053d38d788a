// Output records published per second by TFileOutput, with SyncWrites off
// and on (counters saved and files synced once per group), beside the bare
// minimum measured in the same run on the same folders: create, write,
// close and move the same bytes, with no counters and no syncs.
//
//   output_bench [records per round] [folder] [off|on|both]
//
// The folder (default: the system's temporary folder) must be on the disk
// to be measured.  Bare rounds alternate with the writer's; the median of
// each kind is reported.

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "exchange/file_output.h"
#include "platform/files.h"
#include "settings/logger.h"
#include "settings/settings.h"

namespace {

constexpr int kRounds = 5;
const std::string kPayload = "0123456789 a received message";

using Clock = std::chrono::steady_clock;

double PerSecond(int records, Clock::duration elapsed) {
  return records / std::chrono::duration<double>(elapsed).count();
}

// Removes what a round published, so that the names are free again.
void ClearPublished(const std::string& folder) {
  bool ok = false;
  for (const std::string& name : platform::ListFiles(folder, "in", ".txt", &ok))
    platform::RemoveFile(folder + name);
}

double BareRound(int records, const std::string& text) {
  TSettings* settings = TSettings::Instance();
  const std::string data = text + "\r\n";
  Clock::time_point start = Clock::now();
  for (int i = 1; i <= records; ++i) {
    std::string name = OutputFileName(i);
    std::string work = settings->InProgressFolder + name;
    {
      std::unique_ptr<platform::TAppendFile> file = platform::TAppendFile::Create(work);
      if (!file) return 0;
      file->Append(data);
    }
    platform::RenameFile(work, settings->DataFolder + name, false);
  }
  double rate = PerSecond(records, Clock::now() - start);
  ClearPublished(settings->DataFolder);
  return rate;
}

double WriterRound(TFileOutput& output, int records) {
  Clock::time_point start = Clock::now();
  for (int i = 0; i < records; ++i) output.WriteRecord("COM1", akReceived, kPayload);
  output.Flush(600000);
  double rate = PerSecond(records, Clock::now() - start);
  ClearPublished(TSettings::Instance()->DataFolder);
  return rate;
}

double Median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  int records = argc > 1 ? std::atoi(argv[1]) : 2000;
  std::filesystem::path base =
      argc > 2 ? std::filesystem::path(argv[2]) : std::filesystem::temp_directory_path();
  std::filesystem::path home =
      base / ("pavok-output-bench-" + std::to_string(Clock::now().time_since_epoch().count()));
  std::filesystem::create_directories(home);
  TSettings::SetHomeFolder(home.string());
  TSettings::Instance()->Load();

  std::string which = argc > 3 ? argv[3] : "both";
  int firstSync = which == "on" ? 1 : 0, lastSync = which == "off" ? 0 : 1;
  std::vector<double> bare, writer[2];
  const std::string text = TCommand::Encode(1, "COM1", akReceived, kPayload);
  for (int sync = firstSync; sync <= lastSync; ++sync) {
    TSettings::Instance()->SyncWrites = sync != 0;
    TFileOutput output;
    for (int round = 0; round < kRounds; ++round) {
      bare.push_back(BareRound(records, text));
      writer[sync].push_back(WriterRound(output, records));
    }
  }
  double bareRate = Median(bare);
  std::printf("records per round:            %d (median of %d rounds)\n", records, kRounds);
  std::printf("bare create/write/close/move: %.0f records/s\n", bareRate);
  if (firstSync == 0)
    std::printf("TFileOutput, SyncWrites=0:    %.0f records/s (%.2f of bare)\n", Median(writer[0]),
                Median(writer[0]) / bareRate);
  if (lastSync == 1)
    std::printf("TFileOutput, SyncWrites=1:    %.0f records/s (%.2f of bare)\n", Median(writer[1]),
                Median(writer[1]) / bareRate);
  if (firstSync == 0 && lastSync == 1)
    std::printf("SyncWrites=1 against SyncWrites=0: %.2f\n", Median(writer[1]) / Median(writer[0]));

  TLogger::DestroyInstance();
  TSettings::DestroyInstance();
  std::error_code error;
  std::filesystem::remove_all(home, error);
  return 0;
}
