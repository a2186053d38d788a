/*
 * Checks the parser from argument list to filled-in invocation, without running a command or
 * touching a folder. The accepted command lines go through Parsed, which expects the exit code -1
 * and hands on the invocation; mistakes and help call ParseCommandLine directly, because there the
 * exit code and the texts are the result. Most tests walk a table of cases, so a new spelling or
 * message is usually one more row. The batch test feeds whole texts to ParseBatch, which reports a
 * mistake by throwing instead of by an exit code.
 */
#include "tools/command_line.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tools/errors.h"

namespace {

// The payload comes before the options here because more rows need a payload than options.
// TRecordSpec takes them the other way round, options first, and since both are strings the
// compiler would not notice a swap.
TRecordSpec Spec(const std::string& channel, const std::string& action,
                 const std::string& payload = "", const std::string& options = "",
                 const std::string& payloadFile = "") {
  return TRecordSpec{channel, action, options, payload, payloadFile};
}

// EXPECT and not ASSERT, because a fatal assertion cannot stand in a function that returns a
// value. After a failure the caller still gets the invocation, and the parser's own message is
// printed with the failure.
TInvocation Parsed(const std::vector<std::string>& args, const std::string& home = "") {
  TCommandLine line = ParseCommandLine(args, home);
  EXPECT_EQ(-1, line.ExitCode) << line.Error;
  return line.Invocation;
}

}  // namespace

// Shows that the shorthand commands end as plain records: config joins its settings with "|"
// behind the type, and close becomes a config record with type=closed. Text after "--" is payload
// even when it begins with a dash, so "-5" is not taken for an option. A lone "-" lands in the
// payload file field, not in the payload.
TEST(ParseCommandLine, RecordCommands) {
  static const struct {
    std::vector<std::string> args;
    TRecordSpec record;
  } cases[] = {
      {{"config", "PLC1", "tcp-client", "address=10.0.0.2", "port=4001", "protocol=basic"},
       Spec("PLC1", "config", "type=tcp client|address=10.0.0.2|port=4001|protocol=basic")},
      {{"config", "S1", "tcp-server", "port=5000"},
       Spec("S1", "config", "type=tcp server|port=5000")},
      {{"close", "PLC1"}, Spec("PLC1", "config", "type=closed")},
      {{"status"}, Spec("", "status")},
      {{"status", "PLC1"}, Spec("PLC1", "status")},
      {{"transmit", "PLC1", "hello"}, Spec("PLC1", "transmit", "hello")},
      // The line-end options keep the order they are given in.
      {{"transmit", "PLC1", "--lf", "hi", "--cr"}, Spec("PLC1", "transmit", "hi", "lf/cr")},
      {{"transmit", "--cr", "--cr", "--lrc0", "PLC1", ""},
       Spec("PLC1", "transmit", "", "cr/cr/lrc0")},
      {{"transmit", "PLC1", "-"}, Spec("PLC1", "transmit", "", "", "-")},
      {{"transmit", "PLC1", "--file", "frame.bin"}, Spec("PLC1", "transmit", "", "", "frame.bin")},
      {{"transmit", "PLC1", "--", "-5"}, Spec("PLC1", "transmit", "-5")},
      {{"send", "COM1", "file tx", "abc", "--options", "lf"}, Spec("COM1", "file tx", "abc", "lf")},
      {{"send", "", "status"}, Spec("", "status")},
      {{"send", "X", "report", "--file", "p"}, Spec("X", "report", "", "", "p")},
  };
  for (const auto& c : cases) {
    TInvocation invocation = Parsed(c.args);
    EXPECT_EQ(TCommandKind::kSend, invocation.Kind) << c.args[0];
    // Fatal, since the next line indexes Records[0] and an empty vector has no such element.
    ASSERT_EQ(1u, invocation.Records.size()) << c.args[0];
    EXPECT_EQ(c.record, invocation.Records[0]) << c.args[0] << " " << invocation.Records[0].Payload;
  }
}

TEST(ParseCommandLine, FoldersNumberAndTheOtherCommands) {
  // The second argument plays the part of PAVOK_HOME. With no --home given it becomes the home
  // folder; two checks further on --home, placed before the subcommand, wins over it.
  TInvocation invocation = Parsed({"status", "--data", "/x/data", "--number", "17"}, "/env/home");
  EXPECT_EQ("/x/data", invocation.DataFolder);
  EXPECT_EQ("/env/home", invocation.HomeFolder);
  // A missing number turns into -1, which differs from 17, so it shows up as a failed comparison.
  EXPECT_EQ(17, invocation.Number.value_or(-1));
  EXPECT_EQ("/opt/p", Parsed({"--home", "/opt/p", "status"}, "/env/home").HomeFolder);
  EXPECT_FALSE(Parsed({"status"}).Number.has_value());

  invocation = Parsed({"watch", "--take", "--until", "status:Channels=0", "--timeout", "2.5"});
  EXPECT_EQ(TCommandKind::kWatch, invocation.Kind);
  EXPECT_TRUE(invocation.Watch.Take);
  // Only the switches that were given may be set; a neighbour switched on by mistake would be
  // caught here.
  EXPECT_FALSE(invocation.Watch.Once);
  EXPECT_EQ("status:Channels=0", invocation.Watch.Until);
  EXPECT_DOUBLE_EQ(2.5, invocation.Watch.Timeout);
  invocation = Parsed({"watch", "--once", "--new"});
  EXPECT_TRUE(invocation.Watch.Once && invocation.Watch.NewOnly && !invocation.Watch.Take);

  invocation = Parsed({"decode", "a.txt", "b.txt"});
  EXPECT_EQ(TCommandKind::kDecode, invocation.Kind);
  // The extra parentheses keep the commas inside the braces from splitting the macro's arguments.
  // The files must come out in the order they were given.
  EXPECT_EQ((std::vector<std::string>{"a.txt", "b.txt"}), invocation.Files);

  invocation = Parsed({"channels", "--watch", "--interval", "0.5", "--metrics", "m.prom"});
  EXPECT_EQ(TCommandKind::kChannels, invocation.Kind);
  EXPECT_TRUE(invocation.Channels.Watch);
  EXPECT_DOUBLE_EQ(0.5, invocation.Channels.Interval);
  EXPECT_EQ("m.prom", invocation.Channels.MetricsFile);
  // A separate parse without the option, to show that Watch is off by default and not carried over
  // from the call above.
  EXPECT_FALSE(Parsed({"channels"}).Channels.Watch);

  // The same word "send" leads to three kinds: with --batch or --raw the kind changes and the name
  // is stored as given, "-" included.
  invocation = Parsed({"send", "--batch", "-"});
  EXPECT_EQ(TCommandKind::kSendBatch, invocation.Kind);
  EXPECT_EQ("-", invocation.SourceFile);
  invocation = Parsed({"send", "--raw", "bad.txt"});
  EXPECT_EQ(TCommandKind::kSendRaw, invocation.Kind);
  EXPECT_EQ("bad.txt", invocation.SourceFile);
}

// The rows cover missing arguments, options that exclude each other, and values out of range: -1
// and 1000000000 are refused as numbers, 0 and 0.01 as intervals. Rows that give just an option's
// name leave the rest of the message free.
TEST(ParseCommandLine, MistakesEndWithExitCodeTwo) {
  static const struct {
    std::vector<std::string> args;
    const char* error;  // a part of the message
  } cases[] = {
      {{}, "A subcommand is required"},
      {{"fly"}, "unknown command 'fly' (config, close, status, transmit, send, watch, decode, channels)"},
      {{"config", "PLC1"}, "TYPE is required"},
      {{"config", "PLC1", "tcp-client", "port=1"}, "a tcp client channel needs address=..."},
      {{"config", "PLC1", "modem"}, "unknown channel type 'modem'"},
      {{"transmit", "PLC1"}, "transmit: give TEXT, - or --file"},
      {{"transmit", "PLC1", "x", "--file", "f"}, "give the payload or --file, not both"},
      {{"transmit", "PLC1", "x", "--crlf"}, "--crlf"},
      {{"send", "COM1"}, "send: give NAME and ACTION, or --batch or --raw"},
      {{"send", "COM1", "status", "--raw", "f"}, "--batch and --raw take a file and nothing else"},
      {{"status", "--number", "-1"}, "--number"},
      {{"status", "--number", "1000000000"}, "--number"},
      {{"watch", "--number", "3"}, "--number is for commands that send records"},
      {{"watch", "--timeout", "0"}, "--timeout"},
      {{"watch", "--timeout", "soon"}, "--timeout"},
      {{"decode"}, "FILE is required"},
      {{"channels", "--interval", "0"}, "--interval"},
      {{"channels", "--interval", "0.01"}, "--interval"},
      {{"channels", "--interval", "1e300"}, "--interval"},
  };
  for (const auto& c : cases) {
    TCommandLine line = ParseCommandLine(c.args, "");
    EXPECT_EQ(kExitUsage, line.ExitCode) << c.error;
    // The expected text may stand anywhere in the message, so wording around it can change without
    // breaking the test.
    EXPECT_NE(std::string::npos, line.Error.find(c.error)) << c.error << ": " << line.Error;
  }
}

TEST(ParseCommandLine, HelpGoesToStandardOutputWithExitCodeZero) {
  TCommandLine line = ParseCommandLine({"--help"}, "");
  EXPECT_EQ(kExitOk, line.ExitCode);
  // One word from each area of the general help is enough; the layout is not fixed by this test.
  for (const char* part : {"watch", "decode", "transmit", "Exit codes", "PAVOK_HOME"})
    EXPECT_NE(std::string::npos, line.Output.find(part)) << part;
  line = ParseCommandLine({"watch", "--help"}, "");
  EXPECT_EQ(kExitOk, line.ExitCode);
  EXPECT_NE(std::string::npos, line.Output.find("--until")) << line.Output;
  // The section on exit codes belongs to the general help, so its absence shows that "watch
  // --help" printed the subcommand's own text.
  EXPECT_EQ(std::string::npos, line.Output.find("Exit codes")) << line.Output;
}

TEST(ParseBatch, OneRecordPerLine) {
  // Five lines give three records, as the comment and the blank line yield none. Both CR LF and LF
  // endings occur, so a CR left on a line would show up in the last setting, port=4001.
  std::vector<TRecordSpec> records = ParseBatch(
      "# set up and greet\r\n"
      "config PLC1 tcp-client address=127.0.0.1 port=4001\r\n"
      "\r\n"
      "transmit PLC1 \"two words\" --cr --lf\n"
      "status\n");
  EXPECT_EQ((std::vector<TRecordSpec>{
                Spec("PLC1", "config", "type=tcp client|address=127.0.0.1|port=4001"),
                Spec("PLC1", "transmit", "two words", "cr/lf"), Spec("", "status")}),
            records);

  static const struct {
    const char* text;
    const char* error;
  } cases[] = {
      {"status\nwatch\n", "batch line 2: "},
      {"transmit PLC1 -\n", "batch line 1: standard input is not read in a batch"},
      {"send --raw f\n", "batch line 1: "},
      {"config X modem\n", "batch line 1: unknown channel type 'modem'"},
      {"status\npavokctl status\n", "batch line 2: write the command without the word pavokctl"},
  };
  for (const auto& c : cases) {
    // Stays in place when nothing is thrown; no expected text matches it, so a batch accepted by
    // mistake fails the check below.
    std::string error = "(no error)";
    try {
      ParseBatch(c.text);
    } catch (const TUsageError& e) {
      error = e.Message;
    }
    EXPECT_EQ(0u, error.find(c.error)) << error;
  }
}
