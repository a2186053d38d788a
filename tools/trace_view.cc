#include "tools/trace_view.h"

#include <chrono>
#include <fstream>
#include <iterator>
#include <thread>

#include "common/escape.h"
#include "settings/trace_name.h"
#include "tools/errors.h"

namespace {

// The bytes of `path` from `offset` on, and the file's size; false when it
// cannot be opened.  Opened for the moment of the read only, so that the
// service can rename it meanwhile.
bool ReadFrom(const std::string& path, uint64_t offset, std::string& text, uint64_t& size) {
  std::ifstream in(path, std::ios::binary | std::ios::ate);
  if (!in) return false;
  size = static_cast<uint64_t>(in.tellg());
  if (size <= offset) return true;
  in.seekg(static_cast<std::streamoff>(offset));
  text.append(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  return true;
}

// The text as a terminal may show it: each line's control characters
// escaped as the log's are, its CR LF kept.  The service's own lines hold
// none; a file someone else wrote may.
std::string Shown(const std::string& text) {
  std::string shown;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find("\r\n", start);
    if (end == std::string::npos) end = text.size();
    shown += EscapeControls(std::string_view(text).substr(start, end - start));
    if (end < text.size()) shown += "\r\n";
    start = end + 2;
  }
  return shown;
}

}  // namespace

bool TTraceFollower::Poll(std::string& text) {
  std::string added;
  uint64_t size = 0;
  if (!ReadFrom(Path, Offset, added, size)) return false;
  if (size < Offset) {
    // Rotated: the older file ends what was handed over so far.
    uint64_t olderSize = 0;
    ReadFrom(Path + ".1", Offset, text, olderSize);
    Offset = 0;
    added.clear();
    if (!ReadFrom(Path, 0, added, size)) return false;
  }
  Offset += added.size();
  text += added;
  return true;
}

int ShowTrace(const std::string& logFolder, const TTraceOptions& options, std::ostream& out,
              std::ostream& err) {
  std::string path = logFolder + TraceFileName(options.Channel);
  TTraceFollower follower(path);
  std::string text;
  bool found = follower.Poll(text);
  if (!found && !options.Follow) {
    err << "pavokctl: no trace of channel " << options.Channel << " (" << path
        << "); a channel configured with trace=yes writes one\n";
    return kExitFailure;
  }
  if (!found) err << "pavokctl: waiting for " << path << "\n";
  out << Shown(text);
  out.flush();
  while (options.Follow) {
    std::this_thread::sleep_for(std::chrono::milliseconds(kTraceFollowMs));
    text.clear();
    follower.Poll(text);
    if (text.empty()) continue;
    out << Shown(text);
    out.flush();
  }
  return kExitOk;
}
