#include "exchange/record_log_writer.h"

#include "exchange/record_log.h"
#include "platform/files.h"

TRecordLogWriter::TRecordLogWriter(std::unique_ptr<platform::TAppendFile> file, uint64_t whole,
                                   uint64_t size)
    : File(std::move(file)), Whole(whole), Torn(size > whole) {}

TRecordLogWriter::~TRecordLogWriter() = default;

void TRecordLogWriter::Add(std::string_view payload) { AppendLogEntry(Waiting, Whole, payload); }

void TRecordLogWriter::CloseFile() {
  File.reset();
  Torn = true;
}

void TRecordLogWriter::Reopen(std::unique_ptr<platform::TAppendFile> file) { File = std::move(file); }

bool TRecordLogWriter::Sync() { return File && File->Sync(); }

bool TRecordLogWriter::Write() {
  if (!File) return false;
  if (Torn) {
    if (!File->Truncate(Whole)) return false;
    Torn = false;
  }
  if (Waiting.empty()) return true;
  if (!File->Append(Waiting)) {
    // How much of it reached the file is unknown: all of it is written
    // again, after the file is cut back.
    Torn = true;
    return false;
  }
  Whole += Waiting.size();
  Waiting.clear();
  return true;
}
