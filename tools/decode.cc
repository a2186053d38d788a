/*
 * Turns the contents of a record file into text for a person. SplitRecords cuts the data into
 * pieces, and each piece is shown twice: first its raw columns, then what TCommand::Decode makes
 * of it or the decoder's error. The raw columns come first so that a record that fails to decode
 * can still be inspected. A single flag, passed down by reference, collects whether anything went
 * wrong.
 */
#include "tools/decode.h"

#include "common/escape.h"
#include "common/text.h"
#include "exchange/command.h"
#include "exchange/record_format.h"
#include "tools/record_split.h"
#include "tools/render.h"

namespace {

// Position counts from 0, as the text is indexed; the output counts from 1. A column at position
// 10 with width 10 is printed as 11-20.
struct TColumn {
  const char* Name;
  size_t Position;
  size_t Width;
};

// Printed in this order. The filler is computed as whatever lies between the options column and
// the payload, so it follows when those constants change: 100 - 60 - 10 gives 30 characters, shown
// as 71-100.
const TColumn kColumns[] = {
    {"number", record::kNumberColumn, record::kColumnWidth},
    {"date", record::kDateColumn, record::kColumnWidth},
    {"time", record::kTimeColumn, record::kColumnWidth},
    {"channel", record::kChannelColumn, record::kColumnWidth},
    {"action", record::kActionColumn, record::kColumnWidth},
    {"length", record::kLengthColumn, record::kColumnWidth},
    {"options", record::kOptionsColumn, record::kColumnWidth},
    {"filler", record::kOptionsColumn + record::kColumnWidth,
     record::kPayloadColumn - record::kOptionsColumn - record::kColumnWidth},
};

// Columns of a text too short to hold them all come out short or empty.
std::string ColumnText(const std::string& text, size_t position, size_t width) {
  // substr throws when the position lies beyond the end, hence the test. For the text "cd" the
  // number column gives "cd" and the date column, at position 10, gives an empty string.
  return position < text.size() ? text.substr(position, width) : std::string();
}

std::string Bytes(size_t count) { return std::to_string(count) + " bytes"; }

// Call it only after a successful Decode. Suffix, lrc0 and channel type are printed only where
// they apply, which keeps the usual line short.
std::string DecodedText(const TCommand& command) {
  std::string text = Format("  decoded: number %d, ", command.Number);
  text += command.AllChannels ? std::string("all channels")
                              : "channel " + RenderBytes(command.ChannelName);
  text +=
      Format(", action %s, payload ", ActionWord(command.Action)) + Bytes(command.Payload.size());
  if (!command.Suffix.empty()) text += ", suffix " + RenderBytes(command.Suffix);
  if (command.Lrc0) text += ", lrc0";
  if (command.Action == akConfig) text += Format(", type %s", ChannelTypeWord(command.ChannelType));
  return text + "\n";
}

std::string DescribeRecord(const std::string& name, size_t index, const TRecordText& piece,
                           bool& ok) {
  const std::string& text = piece.Text;
  std::string out = name + ": record " + std::to_string(index) + " at byte " +
                    std::to_string(piece.Offset) + "\n";
  for (const TColumn& column : kColumns)
    out += Format("  %-8s %3d-%-3d |", column.Name, static_cast<int>(column.Position + 1),
                  static_cast<int>(column.Position + column.Width)) +
           RenderBytes(ColumnText(text, column.Position, column.Width)) + "|\n";
  out += Format("  %-8s %3d-    |", "payload", static_cast<int>(record::kPayloadColumn + 1)) +
         RenderBytes(ColumnText(text, record::kPayloadColumn, std::string::npos)) + "|\n";
  TCommand command;
  std::string error;
  if (command.Decode(text, error)) {
    out += DecodedText(command);
  } else {
    out += "  error: " + error + "\n";
    // The flag is only ever cleared, so a good record after a bad one does not hide the failure.
    // The caller sets it to true beforehand.
    ok = false;
  }
  if (piece.Skipped > 0)
    out += "  " + Bytes(piece.Skipped) + " after the payload are passed over up to the line end\n";
  return out;
}

}  // namespace

std::string DescribeRecords(const std::string& fileName, const std::string& data, bool& ok) {
  const std::string name = EscapeControls(fileName);
  TRecordSplit split = SplitRecords(data);
  std::string out;
  for (size_t i = 0; i < split.Records.size(); ++i)
    out += DescribeRecord(name, i + 1, split.Records[i], ok);
  // An empty result with a problem is not reported as "no records", since the problem line below
  // explains it.
  if (split.Records.empty() && split.Problem.empty()) out += name + ": no records\n";
  if (!split.Problem.empty()) {
    out += name + ": file parsing error: " + split.Problem + "; the rest of the file is not read\n";
    ok = false;
  }
  return out;
}
