/*
 * Polls the data folder for output files and prints records from them. Watch prints what comes
 * until a wanted record, a timeout or a single look ends it; TAnswerWait waits for the answer to
 * one sent record. Both ask a TOutputFollower which listed names are new, read those files, cut
 * them with SplitRecords and sleep between looks.
 */
#include "tools/watch.h"

#include <chrono>
#include <optional>
#include <thread>

#include "common/escape.h"
#include "common/exception.h"
#include "common/text.h"
#include "platform/files.h"
#include "tools/errors.h"
#include "tools/output_files.h"
#include "tools/record_split.h"

namespace {

using TClock = std::chrono::steady_clock;

// Throws when the listing fails, since an empty list would look like a folder without output
// files.
std::vector<std::string> ListOutputFiles(const std::string& folder) {
  bool listed = false;
  std::vector<std::string> names = platform::ListFiles(folder, "in", ".txt", &listed);
  if (!listed) throw Exception("cannot list the data folder " + folder);
  return names;
}

// Reads the output file `name` that the follower has just handed over.
// False when it cannot be read now: one still being written waits for the
// next look, one taken by somebody else is passed over, a failure is said
// on `err`.
bool ReadOutputFile(const TDataFolders& folders, TOutputFollower& follower,
                    const std::string& name, std::string& data, std::ostream& err) {
  std::string error;
  switch (platform::ReadWholeFile(folders.Data + name, data, &error)) {
    case platform::ReadStatus::kOk:
      return true;
    case platform::ReadStatus::kBusy:
      // Fresh has already counted the name as handed over; Forget lets the next look offer it
      // again.
      follower.Forget(name);
      return false;
    case platform::ReadStatus::kMissing:
      return false;
    case platform::ReadStatus::kFailed:
    case platform::ReadStatus::kNotAFile:
    case platform::ReadStatus::kTooLarge:
      err << "pavokctl: " << EscapeControls(error) << "\n";
      return false;
  }
  return false;
}

TClock::time_point Deadline(double seconds) {
  return TClock::now() +
         std::chrono::duration_cast<TClock::duration>(std::chrono::duration<double>(seconds));
}

}  // namespace

int Watch(const TDataFolders& folders, const TWatchOptions& options, std::ostream& out,
          std::ostream& err) {
  std::optional<TUntil> until;
  if (!options.Until.empty()) until = TUntil::Parse(options.Until);
  std::optional<TClock::time_point> deadline;
  // A timeout of 0 or less leaves the deadline empty, and the watch has no time limit.
  if (options.Timeout > 0) deadline = Deadline(options.Timeout);

  CheckDataFolder(folders);
  TOutputFollower follower;
  // The result is dropped on purpose: the call marks the files already there as handed over.
  if (options.NewOnly) follower.Fresh(ListOutputFiles(folders.Data));
  for (;;) {
    for (const std::string& name : follower.Fresh(ListOutputFiles(folders.Data))) {
      std::string data;
      if (!ReadOutputFile(folders, follower, name, data, err)) continue;
      // A match is just noted here, so that the file's other records are still printed, and with
      // Take the file is still removed, before Watch returns.
      bool came = false;
      TRecordSplit split = SplitRecords(data);
      for (const TRecordText& piece : split.Records) {
        out << WatchLine(name, piece.Text) << "\n";
        TCommand command;
        std::string decodeError;
        if (until && command.Decode(piece.Text, decodeError) && until->Matches(command))
          came = true;
      }
      if (!split.Problem.empty())
        out << EscapeControls(name) << " error: file parsing error: " << split.Problem << "\n";
      out.flush();
      // Comes after the flush, so that a file's lines are passed on before it goes. A file that
      // could not be read never gets here.
      if (options.Take && !platform::RemoveFile(folders.Data + name))
        err << "pavokctl: cannot take " << EscapeControls(name) << "\n";
      if (came) return kExitOk;
    }
    // Tested after a full look, so even a very short timeout gets one look at the folder. Without
    // Until, running out of time is a normal end.
    if (options.Once || (deadline && TClock::now() >= *deadline)) {
      if (!until) return kExitOk;
      err << "pavokctl: no " << options.Until << " record "
          << (options.Once ? std::string("among the output files there")
                           : Format("came within %g s", options.Timeout))
          << " (exit code 1)\n";
      return kExitNotFound;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(kWatchIntervalMs));
  }
}

struct TAnswerWait::TState {
  TOutputFollower Follower;
};

TAnswerWait::TAnswerWait(const TDataFolders& folders)
    : Folders(folders), State(std::make_unique<TState>()) {
  CheckDataFolder(folders);
  // Files already there are marked as handed over and cannot count as answers, so the object must
  // be made before the record is sent.
  State->Follower.Fresh(ListOutputFiles(folders.Data));
}

// Defined here, where TState is complete, because unique_ptr needs the full type to delete it.
TAnswerWait::~TAnswerWait() = default;

int TAnswerWait::Wait(const std::string& channel, int number, double timeout, std::ostream& out,
                      std::ostream& err) {
  // For number 7 the payload looked for is "Transmitted [CMD#7]" or "Transmit [CMD#7]". The whole
  // payload is compared, and the closing bracket keeps 7 from matching 71.
  std::string tag = " [CMD#" + std::to_string(number) + "]";
  TClock::time_point deadline = Deadline(timeout);
  for (;;) {
    for (const std::string& name : State->Follower.Fresh(ListOutputFiles(Folders.Data))) {
      std::string data;
      if (!ReadOutputFile(Folders, State->Follower, name, data, err)) continue;
      for (const TRecordText& piece : SplitRecords(data).Records) {
        TCommand command;
        std::string decodeError;
        if (!command.Decode(piece.Text, decodeError) || !SameText(command.ChannelName, channel))
          continue;
        bool written = command.Action == akReport && command.Payload == "Transmitted" + tag;
        bool failed = command.Action == akError && command.Payload == "Transmit" + tag;
        if (!written && !failed) continue;
        out << WatchLine(name, piece.Text) << "\n";
        out.flush();
        return written ? kExitOk : kExitNotWritten;
      }
    }
    // Looked at after the files, so an answer that is already there wins over a timeout that has
    // just passed.
    if (TClock::now() >= deadline) {
      err << "pavokctl: no answer to record " << number << " within " << timeout
          << " s (a channel answers every transmit only when configured with confirm=yes)\n";
      return kExitNotFound;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(kWatchIntervalMs));
  }
}
