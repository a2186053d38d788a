/*
 * Holds the record builder to exact texts, column by column, and to the decoder's reading of them.
 * Accepted input is built and then decoded with TCommand, so that both sides must agree. Refused
 * input is compared with the full error message, because that text is what the user gets to see.
 * Spec and UsageError keep the tables short, and a fixed time makes the date and time columns
 * predictable.
 */
#include "tools/record_builder.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "exchange/command.h"
#include "tools/errors.h"

namespace {

// The last figure, 123, leaves no trace in the expected records: the time column ends with the
// seconds.
const platform::TDateTime kNow = {2025, 3, 14, 9, 30, 15, 123};

// An action alone makes a valid argument list; PayloadFile stays empty, as BuildRecord does not
// read it.
TRecordSpec Spec(const std::string& channel, const std::string& action,
                 const std::string& payload = "", const std::string& options = "") {
  TRecordSpec spec;
  spec.ChannelName = channel;
  spec.ActionWord = action;
  spec.Payload = payload;
  spec.Options = options;
  return spec;
}

// Gives the message, or "(no error)" when the record is built, so that a case wrongly accepted
// shows up as a difference between two texts.
std::string UsageError(const TRecordSpec& spec, int number = 1) {
  try {
    BuildRecord(number, spec, kNow);
  } catch (const TUsageError& e) {
    return e.Message;
  }
  return "(no error)";
}

}  // namespace

TEST(BuildRecord, WritesEveryColumnAndDecodesBack) {
  // The payload has four bytes, its CR LF included, hence the length "004". The action is given as
  // "Transmit" and written in lower case.
  std::string record = BuildRecord(42, Spec("COM1", "Transmit", "hi\r\n", "lf/cr"), kNow);
  EXPECT_EQ(std::string("000000042 14/03/25  09:30:15  COM1      transmit  004       lf/cr     ") +
                std::string(30, ' ') + "hi\r\n",
            record);
  TCommand command;
  std::string error;
  ASSERT_TRUE(command.Decode(record, error)) << error;
  EXPECT_EQ(42, command.Number);
  // The suffix follows the order of the options: "lf/cr" gives LF first, then CR.
  EXPECT_EQ("\n\r", command.Suffix);
  EXPECT_FALSE(command.Lrc0);
  EXPECT_EQ("hi\r\n", command.Payload);
}

TEST(BuildRecord, WideFieldsKeepTheirColumns) {
  // A ten-character name fills columns 31-40; a payload of 1000 bytes and
  // more writes its length left-aligned in columns 51-60.
  std::string payload(1234, 'x');
  std::string record = BuildRecord(7, Spec("ABCDEFGHIJ", "transmit", payload, "cr/lf/lrc0"), kNow);
  // substr counts from 0, so column 31 is position 30. Each field here fills or nearly fills its
  // column, which shows that none pushes the next one along.
  EXPECT_EQ("ABCDEFGHIJ", record.substr(30, 10));
  EXPECT_EQ("transmit  ", record.substr(40, 10));
  EXPECT_EQ("1234      ", record.substr(50, 10));
  EXPECT_EQ("cr/lf/lrc0", record.substr(60, 10));
  // The columns before the payload take 100 bytes whatever the fields hold.
  EXPECT_EQ(100 + payload.size(), record.size());
  TCommand command;
  std::string error;
  ASSERT_TRUE(command.Decode(record, error)) << error;
  EXPECT_EQ(payload, command.Payload);
  EXPECT_TRUE(command.Lrc0);

  // The smallest record: number 0, no channel and no payload. A status may leave the channel
  // empty, while the transmit in the next test may not.
  std::string all = BuildRecord(0, Spec("", "status"), kNow);
  EXPECT_EQ(100u, all.size());
  EXPECT_EQ("000000000 ", all.substr(0, 10));
  EXPECT_EQ(std::string(10, ' '), all.substr(30, 10));
}

TEST(BuildRecord, RefusesWhatTheRecordCannotCarry) {
  // The cases cover both kinds of refusal: checks made before encoding, such as lengths, unknown
  // words and control characters, and those made on the decoded record. "ABCDEFGHIJK" and
  // "cr/cr/lf/lf" have eleven characters, one too many, and the two numbers lie just outside
  // either end of the range.
  static const struct {
    TRecordSpec spec;
    int number;
    const char* error;
  } cases[] = {
      {Spec("ABCDEFGHIJK", "status"), 1,
       "channel name 'ABCDEFGHIJK' is longer than the 10 characters of its column"},
      {Spec("COM1", "send"), 1,
       "unknown action 'send' (one of config, status, transmit, received, file tx, file rx, "
       "report, error)"},
      {Spec("COM1", "---"), 1,
       "unknown action '---' (one of config, status, transmit, received, "
       "file tx, file rx, report, error)"},
      {Spec("COM1", "transmit", "x", "cr/cr/lf/lf"), 1,
       "options 'cr/cr/lf/lf' are longer than the 10 characters of their column"},
      {Spec("COM1", "transmit", "x", "crlf"), 1, "unknown option 'crlf' (cr, lf or lrc0)"},
      // The decoder's own text tells what is wrong.
      {Spec("", "transmit", "x"), 1, "the record does not decode: Invalid channel name"},
      {Spec("COM1", "config", "port=1"), 1, "the record does not decode: Unknown channel type"},
      {Spec(" COM1", "status"), 1,
       "channel name ' COM1' does not read back the same (no blanks at its ends)"},
      {Spec("PLC\r\n1", "status"), 1, "channel name 'PLC\r\n1' holds a control character"},
      {Spec("\x1b[2J", "status"), 1, "channel name '\x1b[2J' holds a control character"},
      {Spec("COM1", "status"), 1000000000, "record number 1000000000 is outside 0 to 999999999"},
      {Spec("COM1", "status"), -1, "record number -1 is outside 0 to 999999999"},
  };
  // The expected message doubles as the label, since it names the case best.
  for (const auto& c : cases) EXPECT_EQ(c.error, UsageError(c.spec, c.number)) << c.error;
}

TEST(ConfigPayload, NamesTheTypeThenTheParametersInOrder) {
  // Besides the order of parameters, the cases vary how the type is written: hyphen, underscore,
  // blank and capitals lead to the same type word. "Port" comes out as "port", while values such
  // as "COM1" keep their case.
  static const struct {
    const char* type;
    std::vector<std::string> parameters;
    const char* payload;
    TChannelType channelType;
  } cases[] = {
      {"tcp-client",
       {"address=127.0.0.1", "port=4001", "protocol=basic"},
       "type=tcp client|address=127.0.0.1|port=4001|protocol=basic",
       ctTCPClient},
      {"TCP_Server",
       {"Port=5000", "drop=5", "reconnect=30"},
       "type=tcp server|port=5000|drop=5|reconnect=30",
       ctTCPServer},
      {"tcp server", {"port=5000"}, "type=tcp server|port=5000", ctTCPServer},
      {"tcp-server",
       {"port=5000", "address=::1", "allow=10.0.0.0/8, ::1"},
       "type=tcp server|port=5000|address=::1|allow=10.0.0.0/8, ::1",
       ctTCPServer},
      {"serial",
       {"port=COM1", "speed=19200", "parity=even", "databits=7", "stopbits=2"},
       "type=serial|port=COM1|speed=19200|parity=even|databits=7|stopbits=2",
       ctSerial},
      {"closed", {}, "type=closed", ctClosed},
  };
  for (const auto& c : cases) {
    std::string payload = ConfigPayload(c.type, c.parameters);
    EXPECT_EQ(c.payload, payload) << c.type;
    // What the service reads back.
    TCommand command;
    std::string error;
    // Sends the payload through a complete record, so the type is checked as the decoder finds it
    // and not just as text.
    ASSERT_TRUE(command.Decode(BuildRecord(1, Spec("C", "config", payload), kNow), error)) << error;
    EXPECT_EQ(c.channelType, command.ChannelType) << c.type;
  }
}

TEST(ConfigPayload, RefusesMistakes) {
  // Each case breaks one rule. The misspelt "adress" is reported as unknown even though the
  // required port is there, and "PORT" counts as a repeat of "port". A separator within the value,
  // a blank before it and an empty value share one message.
  static const struct {
    const char* type;
    std::vector<std::string> parameters;
    const char* error;
  } cases[] = {
      {"modem", {}, "unknown channel type 'modem' (one of closed, serial, tcp-client, tcp-server)"},
      {"tcp-client", {"port=4001"}, "a tcp client channel needs address=..."},
      {"tcp-server",
       {"adress=x", "port=1"},
       "a tcp server channel takes no 'adress' (it takes: port, address, allow, protocol, drop, "
       "reconnect, confirm)"},
      {"closed", {"port=1"}, "a closed channel takes no 'port' (it takes: none)"},
      {"serial", {"port=COM1", "PORT=COM2"}, "parameter 'PORT' is given twice"},
      {"serial", {"port"}, "parameter 'port' is not written as name=value"},
      {"serial",
       {"port=a|b"},
       "the value of 'port' must not be empty, hold '|' or '=', or begin or end with a blank"},
      {"serial",
       {"port= COM1"},
       "the value of 'port' must not be empty, hold '|' or '=', or begin or end with a blank"},
      {"serial",
       {"port="},
       "the value of 'port' must not be empty, hold '|' or '=', or begin or end with a blank"},
  };
  for (const auto& c : cases) {
    // Stays as it is when nothing is thrown, and then differs from every expected message.
    std::string error = "(no error)";
    try {
      ConfigPayload(c.type, c.parameters);
    } catch (const TUsageError& e) {
      error = e.Message;
    }
    EXPECT_EQ(c.error, error) << c.type;
  }
}

TEST(InputFileText, EndsEveryRecordWithCrLf) {
  EXPECT_EQ("a\r\nb\r\n", InputFileText({"a", "b"}));
  // No records give an empty text, without a lone line end.
  EXPECT_EQ("", InputFileText({}));
}
