/*
 * Formats each piece of bytes or note into Pending and writes it out at once. Flush is the one way
 * to the file: it opens the file when none is open, rotates it when full, then appends. A failure
 * leaves no file open and starts a wait, during which new pieces are dropped.
 */
#include "channels/core/channel_trace.h"

#include "channels/core/trace_format.h"
#include "common/time.h"
#include "platform/clock.h"
#include "platform/plain_append.h"
#include "settings/log_codes.h"
#include "settings/logger.h"
#include "settings/trace_name.h"

namespace {

const char kStarted[] = "trace of channel [";
const char kContinued[] = "continued from ";

}  // namespace

TChannelTrace::TChannelTrace(const std::string& folder, const std::string& channel)
    : FileName(TraceFileName(channel)), FilePath(folder + FileName), Channel(channel) {}

TChannelTrace::~TChannelTrace() = default;

void TChannelTrace::Bytes(bool received, std::string_view bytes) {
  if (bytes.empty()) return;
  trace::AppendBytes(Pending, trace::Stamp(platform::LocalNow()), received, bytes);
  Flush();
}

void TChannelTrace::Note(std::string_view text) {
  trace::AppendNote(Pending, trace::Stamp(platform::LocalNow()), text);
  Flush();
}

void TChannelTrace::Flush() {
  std::string lines;
  lines.swap(Pending);
  // Pending is empty by now, so a piece that finds no file is dropped here rather than piling up
  // until the next try.
  if (!File && !Open(kStarted + Channel + "]")) return;
  // Tested before the append, so a piece is never split: at 1048575 bytes the file still takes one
  // more piece whole.
  if (Size >= RotateAt) Rotate();
  // Tested again, as Rotate may have closed the file and failed to open the next.
  if (File && File->Append(lines)) {
    Size += lines.size();
  } else if (File) {
    File.reset();
    Failed("the file takes no more bytes");
  }
  // The buffer is kept for the next piece.
  lines.clear();
  Pending.swap(lines);
}

bool TChannelTrace::Open(const std::string& note) {
  // The unsigned difference stays right when the tick count wraps: from 0xFFFFF000 to 0x1000 is
  // 8192 ms.
  if (Failing && GetTickCount32() - FailedAt < kRetryMs) return false;
  std::string error;
  File = platform::OpenPlainAppend(FilePath, Size, error);
  if (!File) {
    Failed(error);
    return false;
  }
  Failing = false;
  RotateAt = kMaxBytes;
  if (note.empty()) return true;
  std::string line;
  trace::AppendNote(line, trace::Stamp(platform::LocalNow()), note);
  if (File->Append(line)) Size += line.size();
  return true;
}

void TChannelTrace::Rotate() {
  // Closed first, since an open handle of our own could block the rename on Windows.
  File.reset();
  if (!platform::RenameFile(FilePath, FilePath + ".1", true)) {
    // A file that cannot be renamed (on Windows while a reader holds it)
    // grows on, and is tried again a little later.
    if (Open("")) RotateAt = Size + kRenameRetryBytes;
    return;
  }
  Open(kContinued + FileName + ".1");
}

void TChannelTrace::Failed(const std::string& reason) {
  bool first = !Failing;
  Failing = true;
  // Renewed at every failure, so the wait runs from the latest one, while only the first is logged
  // until an open succeeds.
  FailedAt = GetTickCount32();
  if (first) {
    TLogger::Instance()->WriteLine(kTraceFailed + Channel + "]: " + reason + " (" + FilePath + ")",
                                   kTraceFailedCode);
  }
}
