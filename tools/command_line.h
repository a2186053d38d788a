#pragma once

#include <optional>
#include <string>
#include <vector>

#include "tools/channels_view.h"
#include "tools/record_builder.h"
#include "tools/trace_view.h"
#include "tools/watch.h"

// What pavokctl is asked to do, read from its command line.

enum class TCommandKind {
  kSend,       // Records
  kSendBatch,  // records from the lines of SourceFile
  kSendRaw,    // the bytes of SourceFile as they are
  kWatch,
  kDecode,
  kChannels,
  kTrace,
};

struct TInvocation {
  TCommandKind Kind = TCommandKind::kSend;
  std::string DataFolder;  // --data; empty: the one the service finds
  std::string HomeFolder;  // --home, else PAVOK_HOME; empty: pavokctl's folder
  std::vector<TRecordSpec> Records;
  std::string SourceFile;  // --batch or --raw; "-" is standard input
  std::optional<int> Number;
  TWatchOptions Watch;
  // transmit --wait: seconds to wait for the channel's answer; 0: no wait.
  double AnswerTimeout = 0;
  TChannelsOptions Channels;
  TTraceOptions Trace;
  std::vector<std::string> Files;  // decode
};

struct TCommandLine {
  // 0 or more when there is nothing to do but print Output and Error and
  // end with this code (help, or a mistake: kExitUsage); else -1.
  int ExitCode = -1;
  std::string Output;
  std::string Error;
  TInvocation Invocation;
};

// `args` without the program name; `home` is PAVOK_HOME ("" when unset).
TCommandLine ParseCommandLine(const std::vector<std::string>& args, const std::string& home);

// The records of a batch text: one record command per line, written as on
// the command line without "pavokctl" (config, close, status, transmit,
// send), in that order.  Blank lines and lines beginning with "#" are left
// out.  Throws TUsageError naming the line.
std::vector<TRecordSpec> ParseBatch(const std::string& text);
