// pavokctl: a command-line companion for people who connect a host
// application to the service.  It drops command records into the data
// folder as input files and shows the output files the service writes.

#include <cstdlib>
#include <exception>
#include <iostream>
#include <string>
#include <vector>

#include "common/escape.h"
#include "platform/files.h"
#include "tools/channels_view.h"
#include "tools/command_line.h"
#include "tools/data_folder.h"
#include "tools/decode.h"
#include "tools/errors.h"
#include "tools/read_source.h"
#include "tools/send.h"
#include "tools/watch.h"

namespace {

// Goes through all the files even when one cannot be read. The exit code remembers the worst
// result: kExitFailure for an unreadable file wins over kExitNotFound, whichever comes first.
int Decode(const std::vector<std::string>& files) {
  int code = kExitOk;
  for (const std::string& file : files) {
    std::string data;
    try {
      data = ReadSource(file);
    } catch (const std::exception& e) {
      std::cerr << "pavokctl: " << EscapeControls(e.what()) << "\n";
      code = kExitFailure;
      continue;
    }
    bool ok = true;
    std::cout << DescribeRecords(file, data, ok);
    // Only replaces kExitOk, so that an earlier read failure is not hidden.
    if (!ok && code == kExitOk) code = kExitNotFound;
  }
  return code;
}

// Takes the invocation by non-const reference because a batch is parsed into its Records here.
int Run(TInvocation& invocation) {
  // Decoding needs nothing but the named files, so it is done before the data folders are looked
  // up.
  if (invocation.Kind == TCommandKind::kDecode) return Decode(invocation.Files);
  TDataFolders folders = FindDataFolders(invocation.DataFolder, invocation.HomeFolder);
  switch (invocation.Kind) {
    case TCommandKind::kWatch:
      return Watch(folders, invocation.Watch, std::cout, std::cerr);
    case TCommandKind::kChannels: {
      const std::string& file = invocation.Channels.MetricsFile;
      // A metrics file given by the user replaces the one in the folders; the lock file is still
      // the folders' own.
      return ShowChannels(file.empty() ? folders.Metrics : file, folders.Lock,
                          invocation.Channels, std::cout, std::cerr);
    }
    case TCommandKind::kSendRaw:
      SendRaw(folders, ReadSource(invocation.SourceFile), std::cout);
      return kExitOk;
    case TCommandKind::kSendBatch:
      invocation.Records = ParseBatch(ReadSource(invocation.SourceFile));
      // An empty batch must stop here, since front() below needs at least one record. After this a
      // batch is sent like records from the command line.
      if (invocation.Records.empty()) throw TUsageError("the batch holds no records");
      [[fallthrough]];
    default: {
      // Zero or less means not waiting for an answer: the records are sent and the call ends.
      if (invocation.AnswerTimeout <= 0) {
        SendRecords(folders, invocation.Records, invocation.Number, std::cout, std::cerr);
        return kExitOk;
      }
      // Must be made before the records are sent, because the service may answer as soon as they
      // are in the folder.
      TAnswerWait answer(folders);
      int number = SendRecords(folders, invocation.Records, invocation.Number, std::cout, std::cerr);
      // Waits on the channel of the first record, with the number that SendRecords returned.
      return answer.Wait(invocation.Records.front().ChannelName, number, invocation.AnswerTimeout,
                         std::cout, std::cerr);
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  // getenv returns null when the variable is not set; it is passed on as an empty string, since a
  // std::string cannot be made from null.
  const char* home = std::getenv("PAVOK_HOME");
  TCommandLine commandLine =
      ParseCommandLine(std::vector<std::string>(argv + 1, argv + argc), home ? home : "");
  std::cout << commandLine.Output;
  std::cerr << commandLine.Error;
  // A code of 0 or more means that the command line has settled the matter; a negative one means
  // there is a command to run. The texts above are written in either case.
  if (commandLine.ExitCode >= 0) return commandLine.ExitCode;
  try {
    return Run(commandLine.Invocation);
  } catch (const TUsageError& e) {
    // Messages name files and channels as given, which may hold anything.
    std::cerr << "pavokctl: " << EscapeControls(e.Message) << "\n";
    // Mistakes in the request get a code of their own, so that a script can tell them from a
    // failed operation.
    return kExitUsage;
  } catch (const std::exception& e) {
    std::cerr << "pavokctl: " << EscapeControls(e.what()) << "\n";
    return kExitFailure;
  }
}
