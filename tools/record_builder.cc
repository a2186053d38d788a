/*
 * Builds the records that pavokctl sends and refuses, with a TUsageError, what a record could not
 * carry. ConfigPayload makes the payload of a config record from a channel type and its
 * parameters, guided by a table of rules. BuildRecord checks the fields, encodes them, and decodes
 * the result again as a last test. InputFileText joins finished records into the contents of one
 * file. Nothing is kept between calls.
 */
#include "tools/record_builder.h"

#include "common/escape.h"
#include "common/text.h"
#include "exchange/command.h"
#include "exchange/record_format.h"
#include "common/token.h"
#include "tools/errors.h"

namespace {

// Required and Optional together are the parameters a type accepts. Their order is also the order
// in which error messages list them.
struct TTypeRule {
  TChannelType Type;
  std::vector<std::string> Required;
  std::vector<std::string> Optional;
};

// The parameters each channel type reads.
const TTypeRule kTypeRules[] = {
    {ctClosed, {}, {}},
    {ctSerial,
     {"port"},
     {"speed", "databits", "stopbits", "parity", "protocol", "drop", "reconnect", "confirm"}},
    {ctTCPClient, {"address", "port"}, {"protocol", "drop", "reconnect", "confirm"}},
    {ctTCPServer, {"port"}, {"address", "allow", "protocol", "drop", "reconnect", "confirm"}},
};

// Hyphens and underscores become blanks and letter case is ignored, so "tcp-client" and
// "TCP_Client" both find "tcp client". The error shows the word as it was typed.
const TTypeRule& FindTypeRule(const std::string& type) {
  std::string word = type;
  for (char& c : word)
    if (c == '-' || c == '_') c = ' ';
  for (const TTypeRule& rule : kTypeRules)
    if (SameText(word, ChannelTypeWord(rule.Type))) return rule;
  throw TUsageError("unknown channel type '" + type +
                    "' (one of closed, serial, tcp-client, tcp-server)");
}

// Ignores letter case, so "Port" and "port" count as the same parameter, for the rules as well as
// for repeats.
bool Contains(const std::vector<std::string>& names, const std::string& name) {
  for (const std::string& n : names)
    if (SameText(n, name)) return true;
  return false;
}

std::string Join(const std::vector<std::string>& names) {
  std::string text;
  for (const std::string& name : names) text += (text.empty() ? "" : ", ") + name;
  return text.empty() ? "none" : text;
}

// A value survives the payload unchanged only without separators and
// without characters that trimming would take away.
bool CarriesValue(const std::string& value) {
  return !value.empty() && Trim(value) == value &&
         value.find_first_of(std::string(record::kParamSeparator) + record::kValueSeparator) ==
             std::string::npos;
}

TActionKind FindAction(const std::string& word) {
  // Starts at akConfig so that akNone is neither accepted nor listed in the error.
  for (int i = akConfig; i < kActionKindCount; ++i)
    if (SameText(word, ActionWord(static_cast<TActionKind>(i)))) return static_cast<TActionKind>(i);
  std::string words;
  for (int i = akConfig; i < kActionKindCount; ++i)
    words += std::string(i == akConfig ? "" : ", ") + ActionWord(static_cast<TActionKind>(i));
  throw TUsageError("unknown action '" + word + "' (one of " + words + ")");
}

void CheckOptions(const std::string& options) {
  // BuildRecord relies on this limit: it resizes the options to the column width, which would cut
  // off a longer text.
  if (options.size() > record::kColumnWidth)
    throw TUsageError("options '" + options +
                      "' are longer than the 10 characters of their column");
  std::string word;
  // GetToken gives a false result as long as there is an nth word: "lf/cr" yields "lf", then "cr",
  // then the loop ends.
  for (int n = 1; !GetToken(options, word, n, record::kOptionSeparator); ++n) {
    std::string option = Trim(word);
    if (option.empty()) continue;  // the decoder passes over empty words
    if (!SameText(option, "cr") && !SameText(option, "lf") && !SameText(option, "lrc0"))
      throw TUsageError("unknown option '" + option + "' (cr, lf or lrc0)");
  }
}

}  // namespace

bool operator==(const TRecordSpec& a, const TRecordSpec& b) {
  // A field added to TRecordSpec must be added here too, or specs that differ in it compare equal.
  return a.ChannelName == b.ChannelName && a.ActionWord == b.ActionWord && a.Options == b.Options &&
         a.Payload == b.Payload && a.PayloadFile == b.PayloadFile;
}

std::string ConfigPayload(const std::string& type, const std::vector<std::string>& parameters) {
  const TTypeRule& rule = FindTypeRule(type);
  // Takes the type word from the table, not from the input, so "TCP_Server" is written as "tcp
  // server".
  std::string payload = std::string("type") + record::kValueSeparator + ChannelTypeWord(rule.Type);
  std::vector<std::string> given;
  for (const std::string& parameter : parameters) {
    // Splits at the first "=". In "port=a=b" the value is "a=b", which CarriesValue then refuses.
    size_t equals = parameter.find('=');
    if (equals == std::string::npos)
      throw TUsageError("parameter '" + parameter + "' is not written as name=value");
    std::string name = parameter.substr(0, equals);
    std::string value = parameter.substr(equals + 1);
    if (!Contains(rule.Required, name) && !Contains(rule.Optional, name)) {
      // A copy, because the rule is shared by all calls and only the message needs the joined
      // list.
      std::vector<std::string> all = rule.Required;
      all.insert(all.end(), rule.Optional.begin(), rule.Optional.end());
      throw TUsageError("a " + std::string(ChannelTypeWord(rule.Type)) + " channel takes no '" +
                        name + "' (it takes: " + Join(all) + ")");
    }
    if (Contains(given, name)) throw TUsageError("parameter '" + name + "' is given twice");
    if (!CarriesValue(value))
      throw TUsageError("the value of '" + name +
                        "' must not be empty, hold '|' or '=', or begin or end with a blank");
    given.push_back(name);
    // Names are written in lower case and values as given: "Port=COM1" becomes "port=COM1" behind
    // a separator.
    payload += record::kParamSeparator + LowerCase(name) + record::kValueSeparator + value;
  }
  // Can only be checked once all parameters are in; the first one missing in the rule's order is
  // reported.
  for (const std::string& name : rule.Required)
    if (!Contains(given, name))
      throw TUsageError("a " + std::string(ChannelTypeWord(rule.Type)) + " channel needs " + name +
                        "=...");
  return payload;
}

std::string BuildRecord(int number, const TRecordSpec& spec, const platform::TDateTime& now) {
  if (number < 0 || number > record::kLargestRecordNumber)
    throw TUsageError(Format("record number %d is outside 0 to %d", number, record::kLargestRecordNumber));
  // A name is shown in logs and on terminals; a control character in it
  // could only mislead there.  (The message is escaped where it is shown.)
  if (HasControlCharacter(spec.ChannelName))
    throw TUsageError("channel name '" + spec.ChannelName + "' holds a control character");
  // Checked before encoding so that the user is told the real reason instead of some decoding
  // error.
  if (spec.ChannelName.size() > record::kColumnWidth)
    throw TUsageError("channel name '" + spec.ChannelName +
                      "' is longer than the 10 characters of its column");
  TActionKind action = FindAction(spec.ActionWord);
  CheckOptions(spec.Options);

  std::string text = TCommand::Encode(number, spec.ChannelName, action, spec.Payload, now);
  std::string options = spec.Options;
  // Pads with blanks to the full width. The replacement below then has the same length as what it
  // overwrites, and the payload stays where it is.
  options.resize(record::kColumnWidth, ' ');
  text.replace(record::kOptionsColumn, record::kColumnWidth, options);

  // Decodes the finished text, so that a record the decoder refuses is reported here and not sent.
  TCommand check;
  std::string error;
  if (!check.Decode(text, error)) throw TUsageError("the record does not decode: " + error);
  // A blank at either end of the name is lost in its padded column: " COM1" would address "COM1",
  // so the difference is refused.
  if (check.ChannelName != spec.ChannelName)
    throw TUsageError("channel name '" + spec.ChannelName +
                      "' does not read back the same (no blanks at its ends)");
  return text;
}

std::string InputFileText(const std::vector<std::string>& records) {
  std::string text;
  // The line end is added even when the payload ends in CR LF itself; such a record is then
  // followed by a second CR LF.
  for (const std::string& record : records) text += record + "\r\n";
  return text;
}
