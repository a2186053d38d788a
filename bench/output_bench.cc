// Output records published per second by one TFileOutput, which saves its
// counters with every record, beside the bare minimum measured in the same
// run on the same folders: create, write, close and move the same bytes, with
// no counters.
//
//   output_bench [records per round] [folder]
//
// The folder (default: the system's temporary folder) must be on the disk
// to be measured.  Rounds of both kinds alternate; the median of each kind
// is reported.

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

  std::vector<double> bare, writer;
  {
    TFileOutput output;
    const std::string text = TCommand::Encode(1, "COM1", akReceived, kPayload);
    for (int round = 0; round < kRounds; ++round) {
      bare.push_back(BareRound(records, text));
      writer.push_back(WriterRound(output, records));
    }
  }
  double bareRate = Median(bare), writerRate = Median(writer);
  std::printf("records per round:            %d (median of %d rounds)\n", records, kRounds);
  std::printf("bare create/write/close/move: %.0f records/s\n", bareRate);
  std::printf("TFileOutput with counters:    %.0f records/s\n", writerRate);
  std::printf("ratio:                        %.2f (target at least 0.50)\n", writerRate / bareRate);

  TLogger::DestroyInstance();
  TSettings::DestroyInstance();
  std::error_code error;
  std::filesystem::remove_all(home, error);
  return 0;
}
