#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace platform {
class TAppendFile;
}

// Appends entries of the record log (exchange/record_log.h) to a file, so
// that the file always holds whole entries, in the order they were added, up
// to the last one written: a write that fails part way (a full disk, say)
// leaves torn bytes, which the next write cuts off before it writes the
// entries again, together with those added since.
//
// Thread safety: none; the owner serialises every call.
class TRecordLogWriter {
 public:
  // `file` is open for appending; it ends in whole entries at byte `whole`
  // and holds `size` bytes (more than `whole` when it ends in a torn entry,
  // which the first write cuts off).
  TRecordLogWriter(std::unique_ptr<platform::TAppendFile> file, uint64_t whole, uint64_t size);
  ~TRecordLogWriter();
  TRecordLogWriter(const TRecordLogWriter&) = delete;
  TRecordLogWriter& operator=(const TRecordLogWriter&) = delete;

  // Adds an entry to those waiting for the next Write.
  void Add(std::string_view payload);
  // Writes the waiting entries with one write.  False when they could not
  // be written: they keep waiting, and go with the next Write.
  bool Write();
  // Puts what was written on the disk (an fsync); false when it failed.
  bool Sync();

  // Lets go of the file, and takes it again opened anew (so that it can be
  // renamed over where an open file cannot be).  What waits keeps waiting,
  // and the file is cut back to its whole entries before the next write.
  void CloseFile();
  void Reopen(std::unique_ptr<platform::TAppendFile> file);

  // Bytes of entries waiting to be written.
  size_t WaitingBytes() const { return Waiting.size(); }
  // Bytes of whole entries in the file.
  uint64_t Size() const { return Whole; }

 private:
  std::unique_ptr<platform::TAppendFile> File;
  uint64_t Whole;
  // The file ends in bytes beyond Whole, to be cut off first.
  bool Torn;
  // The encoded entries not yet written; they start at byte Whole.
  std::string Waiting;
};
