/*
 * Builds numbered records and puts them into the data folder as one input file. SendRecords reads
 * payloads, checks every record, settles the numbers and then builds the final texts; SendRaw
 * skips all that. Both end in WriteInputFile, which writes under a temporary name and then
 * renames.
 */
#include "tools/send.h"

#include <chrono>
#include <random>

#include "common/exception.h"
#include "platform/clock.h"
#include "platform/files.h"
#include "tools/input_name.h"
#include "tools/read_source.h"
#include "tools/record_counter.h"

namespace {

// Names tried before giving up when other writers take them first.
constexpr int kAttempts = 100;

// The 64 bits give 16 hex digits, from shift 60 down to 0. The clock is mixed in because
// random_device may repeat its sequence on some platforms.
std::string TemporaryName() {
  std::random_device random;
  unsigned long long value =
      (static_cast<unsigned long long>(random()) << 32) ^ random() ^
      static_cast<unsigned long long>(std::chrono::steady_clock::now().time_since_epoch().count());
  static const char kDigits[] = "0123456789abcdef";
  std::string name = "pavokctl-";
  for (int shift = 60; shift >= 0; shift -= 4) name += kDigits[(value >> shift) & 15];
  return name + ".tmp";
}

}  // namespace

std::string WriteInputFile(const TDataFolders& folders, const std::string& content) {
  CheckDataFolder(folders);
  std::string temporary = folders.Data + TemporaryName();
  if (!platform::WriteWholeFile(temporary, content)) {
    // A failed write may have left part of the file behind.
    platform::RemoveFile(temporary);
    throw Exception("cannot write " + temporary);
  }
  // Tells a folder without waiting files from one that could not be listed.
  bool listed = false;
  std::vector<std::string> present = platform::ListFiles(folders.Data, "out", ".txt", &listed);
  if (!listed) {
    // Without the waiting files no name can be sure to sort after them.
    platform::RemoveFile(temporary);
    throw Exception("cannot list the data folder " + folders.Data);
  }
  std::string stamp = NameStamp(std::chrono::system_clock::now());
  for (int attempt = 0; attempt < kAttempts; ++attempt) {
    std::string name = InputName(present, stamp, attempt, platform::CompareNames);
    if (name.empty()) break;
    // A name the archive holds would replace that archived file later.
    if (platform::FileExists(folders.Archive + name)) continue;
    // The false forbids replacing: a name taken since the listing makes the rename fail, and the
    // next attempt asks for another.
    if (platform::RenameFile(temporary, folders.Data + name, false)) return name;
  }
  platform::RemoveFile(temporary);
  throw Exception("cannot give " + temporary + " an input file name in " + folders.Data);
}

int SendRecords(const TDataFolders& folders, std::vector<TRecordSpec> records,
                std::optional<int> number, std::ostream& out, std::ostream& err) {
  CheckDataFolder(folders);
  for (TRecordSpec& spec : records)
    if (!spec.PayloadFile.empty()) spec.Payload = ReadSource(spec.PayloadFile);

  // Every record is built and checked before a number is taken.
  platform::TDateTime now = platform::LocalNow();
  int count = static_cast<int>(records.size());
  // The result is dropped; number 1 just serves the check, so that a bad record throws before the
  // counter moves.
  for (const TRecordSpec& spec : records) BuildRecord(1, spec, now);
  int first = number.value_or(0);
  if (!number) {
    std::string warning;
    // The counter moves before the file is written, so a failed write leaves a gap in the numbers.
    first = TRecordCounter(folders.Config).Take(count, warning);
    if (!warning.empty()) err << "pavokctl: " << warning << "\n";
  }

  std::vector<std::string> texts;
  // With first 999999999 and two records the numbers are 999999999 and 1.
  for (int i = 0; i < count; ++i)
    texts.push_back(BuildRecord(TRecordCounter::After(first, i), records[i], now));
  std::string name = WriteInputFile(folders, InputFileText(texts));
  for (int i = 0; i < count; ++i)
    out << name << " " << texts[i].substr(0, 9) << " " << records[i].ActionWord
        << (records[i].ChannelName.empty() ? "" : " " + records[i].ChannelName) << "\n";
  return first;
}

void SendRaw(const TDataFolders& folders, const std::string& content, std::ostream& out) {
  std::string name = WriteInputFile(folders, content);
  out << name << " " << content.size() << " bytes\n";
}
