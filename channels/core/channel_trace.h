#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "platform/files.h"

// The byte trace of one channel ("trace=yes"): every piece of bytes that
// crosses the line, both ways, with the time, in hex and as text, and notes
// of what happens to the line, in the file TraceFileName(channel) of the log
// folder (doc/trace.md).  Bounded: once the file holds kMaxBytes it becomes
// <name>.1, replacing an older one, and a new file starts; so at most about
// twice kMaxBytes are kept.
//
// The file is opened at the first piece, never through a link
// (platform::OpenPlainAppend), and kept open.  A file that cannot be opened
// or written is logged (code 226) and tried again a minute later; what comes
// meanwhile is not traced.
//
// Threads: made on the registry's thread before the channel's thread
// starts, used by the channel's thread only.
class TChannelTrace {
 public:
  static constexpr uint64_t kMaxBytes = 1024 * 1024;
  static constexpr uint32_t kRetryMs = 60 * 1000;
  // A full file that cannot be renamed is tried again after this many
  // further bytes.
  static constexpr uint64_t kRenameRetryBytes = 64 * 1024;

  // `folder` ends in a path delimiter.
  TChannelTrace(const std::string& folder, const std::string& channel);
  ~TChannelTrace();
  TChannelTrace(const TChannelTrace&) = delete;
  TChannelTrace& operator=(const TChannelTrace&) = delete;

  // Bytes received from the line, and bytes handed to it.
  void Received(std::string_view bytes) { Bytes(true, bytes); }
  void Sent(std::string_view bytes) { Bytes(false, bytes); }
  // A note: what happened to the line.
  void Note(std::string_view text);

  const std::string& Path() const { return FilePath; }

 private:
  void Bytes(bool received, std::string_view bytes);
  // Writes Pending to the file; opens, rotates and reports as needed.
  void Flush();
  // Opens the file and writes `note` ("": none) into it; false while it
  // cannot be opened.
  bool Open(const std::string& note);
  void Rotate();
  void Failed(const std::string& reason);

  std::string FileName;
  std::string FilePath;
  std::string Channel;
  std::unique_ptr<platform::TAppendFile> File;
  uint64_t Size = 0;
  // The size at which the file is rotated next.
  uint64_t RotateAt = kMaxBytes;
  // Set while the file cannot be written, with the tick of the failure.
  bool Failing = false;
  uint32_t FailedAt = 0;
  // The lines of one piece; kept to reuse its storage.
  std::string Pending;
};
