#include "settings/logger.h"

#include <atomic>
#include <cstdio>
#include <memory>

#include "common/escape.h"
#include "common/text.h"
#include "platform/clock.h"
#include "platform/files.h"
#include "platform/folder.h"
#include "settings/folders.h"
#include "settings/log_codes.h"
#include "settings/log_rotation.h"
#include "settings/settings.h"

namespace {


std::atomic<TLogger*>& InstancePointer() {
  static std::atomic<TLogger*> instance{nullptr};
  return instance;
}

std::atomic<bool>& ConsoleCopy() {
  static std::atomic<bool> on{false};
  return on;
}

// One write per line, so that lines of other writers to the same standard
// error do not cut into it.  A console that is gone loses the line.
void WriteConsole(const std::string& line) {
  std::string text = line + "\n";
  std::fwrite(text.data(), 1, text.size(), stderr);
}

}  // namespace

TLogger* TLogger::Instance() {
  TLogger* logger = InstancePointer().load(std::memory_order_acquire);
  if (!logger) {
    logger = new TLogger();
    InstancePointer().store(logger, std::memory_order_release);
  }
  return logger;
}

void TLogger::DestroyInstance() { delete InstancePointer().exchange(nullptr); }

void TLogger::SetConsoleCopy(bool on) { ConsoleCopy().store(on, std::memory_order_relaxed); }

TLogger::TLogger()
    : FileName(TSettings::Instance()->LogFileName),
      Rotation(TSettings::Instance()->Housekeeping.Log) {
  TLock lock(LogLock);
  LogFolder(true);
}

std::unique_ptr<platform::TFolder> TLogger::LogFolder(bool make) {
  // Where the log sits in the data folder, no link there is followed.
  TDataFolder* data = TSettings::Instance()->Data();
  if (FileName.empty() || !data) return nullptr;
  return data->FolderOf(FileName, Name, make, /*report=*/false);
}

std::string TLogger::FormatLine(const std::string& stamp, const std::string& text, short code) {
  // Escaped here, for every caller at once: texts carry file names, record
  // texts, channel names and peer addresses from outside, and one holding a
  // line break would forge a line of its own, or an escape sequence act on
  // the terminal that shows the copy.  No caller writes a control character
  // of its own.
  return stamp + Format(" [%.3d] ", code < 0 ? 0 : code) + EscapeControls(text);
}

void TLogger::WriteLine(const std::string& text, short code) {
  TLock lock(LogLock);
  try {
    std::unique_ptr<platform::TFolder> folder = LogFolder(false);
    if (folder) RotateWhenFull(*folder, Name, Rotation);
    std::unique_ptr<platform::TAppendFile> file = folder ? folder->OpenAppend(Name) : nullptr;
    bool gap = false;
    if (file) {
      gap = FirstWrite;
    } else if (folder && folder->Look(Name).Kind == platform::TEntryKind::kMissing) {
      file = folder->Create(Name, platform::TAccess::kGroupRead);
    }
    FirstWrite = false;
    bool console = ConsoleCopy().load(std::memory_order_relaxed);
    if (!file && !console) return;
    platform::TDateTime now = platform::LocalNow();
    std::string stamp = Format("%04d/%02d/%02d %02d:%02d:%02d", now.Year, now.Month, now.Day,
                               now.Hour, now.Minute, now.Second);
    std::string line = FormatLine(stamp, text, code);
    // The console has its line even when the file cannot be written.
    if (console) WriteConsole(line);
    if (file) file->Append((gap ? "\r\n" : "") + line + "\r\n");
  } catch (...) {
    // Logging swallows its own errors: a line that cannot be written is lost.
  }
}

void TLogger::JoinLastRun() {
  TLock lock(LogLock);
  FirstWrite = false;
}

void TLogger::WriteException(const std::string& tag, const std::exception& e) {
  WriteLine(tag + kException + e.what() + "]", kExceptionCode);
}

void TLogger::WriteSettings() {
  try {
    TStringList lines;
    TSettings::Instance()->ReportLines(&lines);
    for (const std::string& line : lines) WriteLine(line, kReportCode);
  } catch (...) {
    // Logging swallows its own errors: a line that cannot be written is lost.
  }
}
