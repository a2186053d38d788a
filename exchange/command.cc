#include "exchange/command.h"

#include <exception>

#include "common/exception.h"
#include "common/text.h"
#include "exchange/conversion.h"
#include "exchange/messages.h"
#include "exchange/record_format.h"
#include "common/token.h"

namespace {

const char* const kActionWords[kActionKindCount] = {
    "---", "config", "status", "transmit", "received", "file tx", "file rx", "report", "error"};
const char* const kChannelTypeWords[kChannelTypeCount] = {"---", "closed", "serial",
                                                         "tcp client", "tcp server"};

std::string Column(const std::string& line, size_t position, size_t width) {
  return Trim(std::string_view(line).substr(position, width));
}

// The three integers of a date or time column ("dd/mm/yy", "hh:nn:ss").
void ReadStampGroups(const std::string& stamp, int (&values)[3]) {
  for (int i = 0; i < 3; ++i) values[i] = StrToInt(stamp.substr(record::kStampGroups[i], 2));
}

// Index of the first word equal to `word` without regard to case, or 0.
int FindWord(const char* const* words, int count, const std::string& word) {
  for (int i = 0; i < count; ++i)
    if (SameText(words[i], word)) return i;
  return 0;
}

// The declared payload length.  The whole length column when it holds an
// integer (lengths of four digits and more fill it), else the first three
// columns as records have always been read.
int ReadPayloadLength(const std::string& line) {
  int length = 0;
  if (TryStrToInt(Column(line, record::kLengthColumn, record::kColumnWidth), length)) return length;
  return StrToInt(Column(line, record::kLengthColumn, record::kShortLengthWidth));
}

void ApplyOption(const std::string& word, TCommand& command) {
  if (SameText(word, "cr")) {
    command.Suffix += '\r';
  } else if (SameText(word, "lf")) {
    command.Suffix += '\n';
  } else if (SameText(word, "lrc0")) {
    command.Lrc0 = true;
  }
}

// Pads `text` with blanks to `width` characters.
void AppendPadded(std::string& out, std::string_view text, size_t width) {
  out.append(text);
  if (text.size() < width) out.append(width - text.size(), ' ');
}

}  // namespace

const char* ActionWord(TActionKind action) {
  return action < kActionKindCount ? kActionWords[action] : kActionWords[akNone];
}

const char* ChannelTypeWord(TChannelType type) {
  return type < kChannelTypeCount ? kChannelTypeWords[type] : kChannelTypeWords[ctNone];
}

bool TCommand::Decode(const std::string& line, std::string& error) {
  try {
    Line = line;
    if (line.size() < record::kHeaderSize) throw Exception(kTooShort);
    Number = StrToInt(Column(line, record::kNumberColumn, record::kColumnWidth));

    Timestamp = 0;
    std::string date = Column(line, record::kDateColumn, record::kColumnWidth);
    if (date.size() == record::kStampLength) {
      int dmy[3];
      ReadStampGroups(date, dmy);
      std::string time = Column(line, record::kTimeColumn, record::kColumnWidth);
      if (time.size() == record::kStampLength) {
        int hns[3];
        ReadStampGroups(time, hns);
        // The time is encoded first: when both are wrong, its message wins.
        double fraction = EncodeTime(hns[0], hns[1], hns[2], 0);
        Timestamp = fraction + EncodeDate(dmy[2] + record::kYearBase, dmy[1], dmy[0]);
      }
    }

    ChannelName = Column(line, record::kChannelColumn, record::kColumnWidth);
    Action = static_cast<TActionKind>(FindWord(
        kActionWords, kActionKindCount, Column(line, record::kActionColumn, record::kColumnWidth)));
    if (Action == akNone) throw Exception(kUnknownAction);
    AllChannels = false;
    if (ChannelName.empty()) {
      if (Action != akStatus) throw Exception(kInvalidChannelName);
      AllChannels = true;
    }

    PayloadLength = ReadPayloadLength(line);

    Lrc0 = false;
    Suffix.clear();
    std::string options = Column(line, record::kOptionsColumn, record::kColumnWidth);
    std::string word;
    for (int n = 1; !GetToken(options, word, n, record::kOptionSeparator); ++n)
      ApplyOption(Trim(word), *this);

    Payload.clear();
    if (line.size() > record::kPayloadColumn && PayloadLength > 0)
      Payload = line.substr(record::kPayloadColumn, static_cast<size_t>(PayloadLength));

    if (Action == akConfig) {
      ChannelType = static_cast<TChannelType>(
          FindWord(kChannelTypeWords, kChannelTypeCount, GetParam("type")));
      if (ChannelType == ctNone) throw Exception(kUnknownChannelType);
    }
    return true;
  } catch (const Exception& e) {
    error = e.Message;
  } catch (const std::exception& e) {
    error = e.what();
  }
  return false;
}

std::string TCommand::GetParam(const std::string& name) const {
  std::string pair;
  for (int n = 1; !GetToken(Payload, pair, n, record::kParamSeparator); ++n) {
    if (SameText(Trim(Token(pair, 1, record::kValueSeparator)), name))
      return Trim(Token(pair, 2, record::kValueSeparator));
  }
  return std::string();
}

std::string TCommand::Encode(int number, const std::string& channelName, TActionKind action,
                             const std::string& payload) {
  return Encode(number, channelName, action, payload, platform::LocalNow());
}

std::string TCommand::Encode(int number, const std::string& channelName, TActionKind action,
                             const std::string& payload, const platform::TDateTime& now) {
  std::string out;
  out.reserve(record::kHeaderSize + payload.size());
  out += Format("%.9d ", number);
  out += Format("%.2d/%.2d/%.2d  ", now.Day, now.Month, now.Year % 100);
  out += Format("%.2d:%.2d:%.2d  ", now.Hour, now.Minute, now.Second);
  // A name of ten characters fills its column with no blank after it; a
  // longer one (no decoded record carries one) is cut to the column.
  AppendPadded(out, std::string_view(channelName).substr(0, record::kColumnWidth),
               record::kColumnWidth);
  AppendPadded(out, ActionWord(action), record::kColumnWidth);
  // Lengths of four digits and more take the whole length column, left
  // aligned, so that the payload still starts at column 101.
  if (payload.size() < 1000)
    out += Format("%.3d       ", static_cast<int>(payload.size()));
  else
    AppendPadded(out, std::to_string(payload.size()), record::kColumnWidth);
  out.append(40, ' ');
  out += payload;
  return out;
}
