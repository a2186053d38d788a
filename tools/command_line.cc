/*
 * Turns pavokctl's arguments, or the text of a batch file, into plain data for the caller to act
 * on; nothing is sent or read here. CLI11 writes option values straight into the invocation and a
 * shared argument struct while it parses, and afterwards the chosen subcommand decides how these
 * become a command kind or a record. The record commands are declared once and serve both the
 * command line and batch lines, with a few options left out for batches. Command line mistakes end
 * up as an exit code and text in the result, while batch mistakes are thrown with their line
 * number.
 */
#include "tools/command_line.h"

#include <CLI/CLI.hpp>
#include <sstream>

#include "common/text.h"
#include "pavok_version.h"
#include "tools/errors.h"
#include "tools/record_counter.h"

namespace {

constexpr char kDescription[] =
    "pavokctl drops commands for the Pavok-Interface service into its data folder and shows "
    "the service's answers.";

// A raw string, so that \r, \n and \x1b in the help appear as typed instead of becoming control
// characters.
constexpr char kFooter[] = R"(
The data folder is the one named by --data; otherwise the one the service finds: DataFolder
in section GLOBAL of Pavok-Interface.ini in the home folder (--home, else PAVOK_HOME, else the
folder of pavokctl itself), and home/Interface when the file does not name one.

Sending writes every record of one command into one input file, first under a temporary name
the service does not read, then renamed to out<UTC time><counter>.txt, a name that sorts after
every input file still waiting, so the service reads it whole and in order. Records are numbered
from 1 upwards across runs (the next number is kept in Config/pavokctl.ini in the data folder)
unless --number gives the first one.

watch and decode show payloads on one line: control bytes by name (<STX>, <ETX>, <CR>, <LF>),
bytes from 128 on as <xHH>, and a "<" of the payload as "<<". File names, what channels shows
and pavokctl's messages have their control characters escaped as the service's log has them
(\r, \n, \t, \x1b). A channel name with a control character is refused. Files (--file, --batch,
--raw, decode, --metrics) are read up to 64 MiB.

Exit codes: 0 done; 1 watch --until or transmit --wait: the answer did not come in time, decode:
a record does not decode or a file is cut short; 2 the command line is wrong; 3 a folder or file
cannot be read or written, or channels: the service is not running or keeps no metrics file;
4 transmit --wait: the channel answered that the bytes were not written.

Examples:
  pavokctl config PLC1 tcp-client address=192.168.1.20 port=4001 protocol=basic
  pavokctl transmit PLC1 'hello' --cr --lf
  pavokctl status && pavokctl watch --take --until status:Channels=* --timeout 5
  pavokctl watch --take --until 'received:*ACK*' --timeout 30
  pavokctl decode Interface/Archive/out20250314093015123000.txt
  pavokctl channels --watch)";

// Written out by hand for the "unknown command" message, so it has to follow the add_subcommand
// calls below when a command is added or renamed.
constexpr char kCommands[] = "config, close, status, transmit, send, watch, decode, channels";

// Help text alone: RecordFrom hands the name=value words unparsed to ConfigPayload, so a change
// here changes nothing in what is accepted.
constexpr char kConfigParameters[] =
    "name=value: serial port= (COMn, on Linux /dev/ttyS(n-1), or a serial device such as "
    "/dev/ttyUSB0) [speed= databits= stopbits= parity=]; tcp-client address= port=; "
    "tcp-server port= [address= allow=]; all but closed also [protocol=plain|basic drop=MINUTES "
    "reconnect=SECONDS confirm=yes]";

// The arguments of the commands that send records, as CLI11 fills them in.
struct TRecordArguments {
  // The pointers are set by AddRecordCommands and belong to the CLI::App, so they must not be used
  // after it is gone. The value members are shared between subcommands (Name by all five, File by
  // transmit and send), which works because exactly one subcommand is accepted per parse.
  CLI::App* Config = nullptr;
  CLI::App* Close = nullptr;
  CLI::App* Status = nullptr;
  CLI::App* Transmit = nullptr;
  CLI::App* Send = nullptr;
  // These flags have no variable of their own: TransmitOptions compares the pointers with the
  // parse order, since both order and repeats matter.
  CLI::Option* Cr = nullptr;
  CLI::Option* Lf = nullptr;
  CLI::Option* Lrc0 = nullptr;
  std::string Name, Type, Action, Text, File, Options;
  std::vector<std::string> Parameters;
  // Optional, so that send can tell a payload given as "" from none at all when it checks for a
  // clash with --file.
  std::optional<std::string> Payload;
  // --batch and --raw, transmit --wait (command line only)
  std::string Batch, Raw;
  bool Wait = false;
  // Passed on by FillSend only together with --wait.
  double WaitTimeout = kAnswerTimeoutSeconds;
};

// `commandLine`: the whole command line (with --batch and --raw), else a
// line of a batch.
void AddRecordCommands(CLI::App& app, TRecordArguments& a, bool commandLine) {
  // The options keep references to the members of `a`, which are filled during parse. The struct
  // must therefore stay in place until then, and a copy made before parsing would stay empty.
  a.Config = app.add_subcommand("config", "create or replace a channel, or close it");
  a.Config->add_option("NAME", a.Name, "channel name, at most 10 characters")
      ->type_name("")
      ->required();
  a.Config->add_option("TYPE", a.Type, "closed, serial, tcp-client or tcp-server")
      ->type_name("")
      ->required();
  a.Config->add_option("PARAMETER", a.Parameters, kConfigParameters)->type_name("");

  a.Close = app.add_subcommand("close", "close a channel (config NAME closed)");
  a.Close->add_option("NAME", a.Name, "channel name")->type_name("")->required();

  a.Status = app.add_subcommand("status",
                                "ask for a channel's status, or for the number of "
                                "channels when no NAME is given");
  // Not required: without NAME the record goes out with an empty channel name, which asks for the
  // number of channels.
  a.Status->add_option("NAME", a.Name, "channel name")->type_name("");

  a.Transmit = app.add_subcommand("transmit", "send bytes on a channel");
  a.Transmit->add_option("NAME", a.Name, "channel name")->type_name("")->required();
  a.Transmit
      ->add_option("TEXT", a.Text,
                   commandLine ? "the bytes to send; - reads standard input" : "the bytes to send")
      ->type_name("");
  a.Transmit->add_option("--file", a.File, "send the bytes of this file")->type_name("FILE");
  a.Cr = a.Transmit->add_flag("--cr")->description(
      "append CR (the three may repeat and apply in the order given)");
  a.Lf = a.Transmit->add_flag("--lf")->description("append LF");
  a.Lrc0 =
      a.Transmit->add_flag("--lrc0")->description("wrap the bytes in an STX/ETX frame with LRC");
  // Left out for batch lines, so CLI11 refuses --wait there as an unknown argument.
  if (commandLine) {
    a.Transmit->add_flag("--wait", a.Wait,
                         "wait for the channel's answer (a channel configured with confirm=yes "
                         "answers every transmit): exit code 0 written, 4 not written, 1 no "
                         "answer in time");
    // The 30 in the help is plain text, not taken from kAnswerTimeoutSeconds; keep the two in
    // step.
    a.Transmit->add_option("--timeout", a.WaitTimeout, "with --wait: seconds to wait (30)")
        ->check(CLI::PositiveNumber)
        ->type_name("SECONDS");
  }

  a.Send = app.add_subcommand("send",
                              "send a record of any action (or, on the command line, "
                              "records from a batch file or a file as it is)");
  // None of the three is marked required, because --batch and --raw stand without them; RecordFrom
  // checks for ACTION itself. Positionals fill in the order declared here, so an ACTION implies a
  // NAME.
  a.Send->add_option("NAME", a.Name, "channel name (\"\" for none)")->type_name("");
  a.Send->add_option("ACTION", a.Action, "config, status, transmit, ...")->type_name("");
  a.Send->add_option("PAYLOAD", a.Payload, "the payload")->type_name("");
  a.Send->add_option("--options", a.Options, "words for columns 61-70, such as cr/lf")
      ->type_name("WORDS");
  a.Send->add_option("--file", a.File, "take the payload from this file")->type_name("FILE");
  if (commandLine) {
    a.Send
        ->add_option("--batch", a.Batch,
                     "one input file with a record for each line of this file (- standard "
                     "input): each line a command as above without the word pavokctl, such "
                     "as: transmit PLC1 hello --cr (# starts a comment line)")
        ->type_name("FILE");
    a.Send
        ->add_option("--raw", a.Raw,
                     "this file's bytes (- standard input) as they are, as one input file")
        ->type_name("FILE");
  }
}

// Builds the options words of a transmit record from the flags in the order they were typed,
// repeats included: --lrc0 --cr --lf --cr gives "lrc0/cr/lf/cr". NAME, TEXT and --file are in the
// parse order too and are skipped as they match no flag.
std::string TransmitOptions(const TRecordArguments& a) {
  std::string words;
  for (const CLI::Option* option : a.Transmit->parse_order()) {
    const char* word = option == a.Cr     ? "cr"
                       : option == a.Lf   ? "lf"
                       : option == a.Lrc0 ? "lrc0"
                                          : nullptr;
    if (word) words += (words.empty() ? "" : "/") + std::string(word);
  }
  return words;
}

// The payload given as text, "-" or a file, for `what`.
void TakePayload(TRecordSpec& spec, const std::string& text, bool textGiven,
                 const std::string& file, const char* what) {
  // `textGiven` is passed separately because an empty text may still have been given, and that
  // clashes with --file as well.
  if (textGiven && !file.empty())
    throw TUsageError(std::string(what) + ": give the payload or --file, not both");
  if (!file.empty())
    spec.PayloadFile = file;
  else if (text == "-")
    spec.PayloadFile = "-";
  else
    spec.Payload = text;
}

// Builds the one record of the parsed subcommand; call it after app.parse has succeeded. Close is
// no action of its own but a config record of type "closed". Throws TUsageError for combinations
// that CLI11 was not told to check.
TRecordSpec RecordFrom(const CLI::App& app, const TRecordArguments& a) {
  TRecordSpec spec;
  spec.ChannelName = a.Name;
  if (app.got_subcommand(a.Config)) {
    spec.ActionWord = "config";
    spec.Payload = ConfigPayload(a.Type, a.Parameters);
  } else if (app.got_subcommand(a.Close)) {
    spec.ActionWord = "config";
    spec.Payload = ConfigPayload("closed", {});
  } else if (app.got_subcommand(a.Status)) {
    spec.ActionWord = "status";
  } else if (app.got_subcommand(a.Transmit)) {
    spec.ActionWord = "transmit";
    // Counts the argument instead of testing the text, so transmit PLC1 '' passes as an empty
    // payload, while leaving out both TEXT and --file is an error.
    bool textGiven = a.Transmit->get_option("TEXT")->count() > 0;
    if (!textGiven && a.File.empty()) throw TUsageError("transmit: give TEXT, - or --file");
    TakePayload(spec, a.Text, textGiven, a.File, "transmit");
    spec.Options = TransmitOptions(a);
  } else {
    if (a.Send->get_option("ACTION")->count() == 0)
      throw TUsageError("send: give NAME and ACTION, or --batch or --raw");
    spec.ActionWord = a.Action;
    spec.Options = a.Options;
    TakePayload(spec, a.Payload.value_or(""), a.Payload.has_value(), a.File, "send");
  }
  return spec;
}

// Binds the options directly to `options`, which must outlive the parse; a member whose option is
// not given keeps its earlier value. ACTION[:TEXT] is not taken apart here.
void ReadWatchOptions(CLI::App& app, TWatchOptions& options) {
  app.add_flag("--take", options.Take,
               "remove each output file once shown, as a host application does");
  app.add_flag("--once", options.Once, "look once and end");
  app.add_flag("--new", options.NewOnly, "show only files that appear after the start");
  app.add_option("--until", options.Until,
                 "end when a record with this action comes (exit code 0); with :TEXT, one "
                 "whose payload is TEXT, where * stands for any run of bytes")
      ->type_name("ACTION[:TEXT]");
  app.add_option("--timeout", options.Timeout,
                 "end after this many seconds; with --until, exit code 1 when the answer has "
                 "not come")
      ->check(CLI::PositiveNumber)
      ->type_name("SECONDS");
}

void ReadChannelsOptions(CLI::App& app, TChannelsOptions& options) {
  app.add_flag("--watch", options.Watch, "redraw the table in place until interrupted");
  // The limits and the default in the help are literal; they repeat kShortestInterval,
  // kLongestInterval and the initial value of TChannelsOptions::Interval.
  app.add_option("--interval", options.Interval, "seconds between redraws, 0.1 to 3600 (default 1)")
      ->check(CLI::Range(kShortestInterval, kLongestInterval))
      ->type_name("SECONDS");
  app.add_option("--metrics", options.MetricsFile,
                 "read this metrics file (default: the one the service writes)")
      ->type_name("FILE");
}

// Sorts the record commands into a single record, a batch or a raw file. For the last two only the
// file name is noted, and the caller has to read it. `a` must come from AddRecordCommands with
// commandLine true, since get_option throws for an option that was never added.
void FillSend(const CLI::App& app, const TRecordArguments& a, TInvocation& invocation) {
  bool batch = a.Send->get_option("--batch")->count() > 0;
  bool raw = a.Send->get_option("--raw")->count() > 0;
  if (!app.got_subcommand(a.Send) || (!batch && !raw)) {
    invocation.Kind = TCommandKind::kSend;
    invocation.Records.push_back(RecordFrom(app, a));
    if (app.got_subcommand(a.Transmit) && a.Wait) invocation.AnswerTimeout = a.WaitTimeout;
    return;
  }
  // Checking NAME covers ACTION and PAYLOAD too, as these cannot be filled before it. So send PLC1
  // --batch FILE is refused, as is --batch together with --raw.
  bool more = a.Send->get_option("NAME")->count() > 0 || !a.Options.empty() || !a.File.empty();
  if (more || (batch && raw))
    throw TUsageError("send: --batch and --raw take a file and nothing else");
  invocation.Kind = batch ? TCommandKind::kSendBatch : TCommandKind::kSendRaw;
  invocation.SourceFile = batch ? a.Batch : a.Raw;
}

// Used for mistakes CLI11 does not word itself. The invocation may already be partly filled by
// then, so the exit code has to be looked at first.
void Fail(TCommandLine& result, const std::string& message) {
  result.ExitCode = kExitUsage;
  result.Error = "pavokctl: " + message + "\nRun with --help for more information.\n";
}

// CLI11's own help or message.
void Fail(TCommandLine& result, const CLI::App& app, const CLI::ParseError& e) {
  // Help and version requests also arrive as a ParseError, for which exit returns 0 and writes to
  // `out`. CLI11's other codes are all folded into kExitUsage. The string streams keep the text in
  // the result instead of printing it.
  std::ostringstream out, err;
  result.ExitCode = app.exit(e, out, err) == 0 ? kExitOk : kExitUsage;
  result.Output = out.str();
  result.Error = err.str();
}

}  // namespace

TCommandLine ParseCommandLine(const std::vector<std::string>& args, const std::string& home) {
  TCommandLine result;
  TInvocation& invocation = result.Invocation;
  // Stands unless --home overwrites it during the parse.
  invocation.HomeFolder = home;

  CLI::App app(kDescription, "pavokctl");
  app.set_version_flag("--version", std::string("pavokctl ") + PAVOK_VERSION_STRING);
  app.require_subcommand(1);
  // Lets global options follow the command, as in status --data FOLDER. Subcommands inherit this
  // setting when they are created, so it must come before the add_subcommand calls.
  app.fallthrough();
  app.add_option("--data", invocation.DataFolder, "the data folder")->type_name("FOLDER");
  app.add_option("--home", invocation.HomeFolder,
                 "the folder of Pavok-Interface.ini (default: PAVOK_HOME, else the folder of "
                 "pavokctl)")
      ->type_name("FOLDER");
  int number = 0;
  CLI::Option* numberOption =
      app.add_option("--number", number, "the number of the (first) record sent")
          ->check(CLI::Range(0, TRecordCounter::kLargest))
          ->type_name("N");

  TRecordArguments records;
  AddRecordCommands(app, records, true);
  CLI::App* watch = app.add_subcommand(
      "watch",
      "show the service's output files (in000001.txt, ...) in number order, a line "
      "per record");
  ReadWatchOptions(*watch, invocation.Watch);
  CLI::App* decode =
      app.add_subcommand("decode", "show the columns of every record of input or output files");
  decode->add_option("FILE", invocation.Files, "files to show")->type_name("")->required();
  CLI::App* channels = app.add_subcommand(
      "channels",
      "show a line per channel (kind, line up or down, peer, commands queued, messages in and "
      "out, errors) from the service's metrics file");
  ReadChannelsOptions(*channels, invocation.Channels);
  // Set last: subcommands would inherit it.
  app.footer(kFooter);

  // CLI11 takes arguments from the back of the vector, so it expects them reversed, and without
  // the program name.
  std::vector<std::string> reversed(args.rbegin(), args.rend());
  try {
    app.parse(reversed);
    // 0 is a valid record number, so the count and not the value tells whether --number was given.
    if (numberOption->count() > 0) invocation.Number = number;
    if (app.got_subcommand(watch)) {
      invocation.Kind = TCommandKind::kWatch;
    } else if (app.got_subcommand(decode)) {
      invocation.Kind = TCommandKind::kDecode;
    } else if (app.got_subcommand(channels)) {
      invocation.Kind = TCommandKind::kChannels;
    } else {
      FillSend(app, records, invocation);
    }
    // Has to wait until the kind is known. A batch may have a first number, but a raw file is sent
    // as it is and gets none.
    if (invocation.Number &&
        (invocation.Kind == TCommandKind::kWatch || invocation.Kind == TCommandKind::kDecode ||
         invocation.Kind == TCommandKind::kSendRaw || invocation.Kind == TCommandKind::kChannels))
      throw TUsageError("--number is for commands that send records");
  } catch (const CLI::RequiredError& e) {
    // CLI11 says only that a command is missing; name what stood there.
    std::vector<std::string> rest = app.remaining();
    // An unknown word such as stauts is left among the remaining arguments while no subcommand was
    // matched. If a subcommand was matched, one of its required arguments is missing, and CLI11's
    // message already names it. RequiredError derives from ParseError, so this handler must stay
    // ahead of the next.
    if (app.get_subcommands().empty() && !rest.empty())
      Fail(result, "unknown command '" + rest[0] + "' (" + kCommands + ")");
    else
      Fail(result, app, e);
  } catch (const CLI::ParseError& e) {
    Fail(result, app, e);
  } catch (const TUsageError& e) {
    Fail(result, e.Message);
  }
  return result;
}

// Gives one record per command line of the batch, in file order. The first bad line throws, so the
// caller gets all records or none; a text with only blank lines and comments gives an empty list.
std::vector<TRecordSpec> ParseBatch(const std::string& text) {
  std::vector<TRecordSpec> specs;
  std::istringstream lines(text);
  std::string line;
  for (int number = 1; std::getline(lines, line); ++number) {
    std::string command = Trim(line);
    if (command.empty() || command[0] == '#') continue;
    // Caught here because CLI11 would only complain about a missing subcommand.
    if (command.starts_with("pavokctl ") || command.starts_with("./pavokctl "))
      throw TUsageError(Format("batch line %d: write the command without the word pavokctl "
                               "(a line such as: transmit PLC1 hello --cr)",
                               number));
    // A new parser and argument struct for each line, so that no value or flag carries over from
    // the line before.
    CLI::App app("batch line");
    app.require_subcommand(1);
    TRecordArguments records;
    AddRecordCommands(app, records, false);
    try {
      // CLI11 splits the line itself and keeps quoted parts together; false says that the first
      // word is not a program name.
      app.parse(command, false);
      TRecordSpec spec = RecordFrom(app, records);
      // Covers both - as the text and --file -, since TakePayload stores either as the file name.
      if (spec.PayloadFile == "-") throw TUsageError("standard input is not read in a batch");
      specs.push_back(std::move(spec));
    } catch (const std::exception& e) {
      // CLI11's errors know nothing of the batch, so the line number is added here. A --help in a
      // line also lands here, because CLI11 signals it by throwing.
      throw TUsageError(Format("batch line %d: %s", number, e.what()));
    }
  }
  return specs;
}
