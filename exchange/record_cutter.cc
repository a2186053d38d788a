#include "exchange/record_cutter.h"

#include "common/text.h"
#include "exchange/conversion.h"
#include "exchange/record_format.h"

long long DeclaredLength(std::string_view header) {
  int length = 0;
  if (!TryStrToInt(Trim(header.substr(record::kLengthColumn, record::kColumnWidth)), length))
    return -1;
  return length;
}

TRecordCuts CutRecords(std::string_view data) {
  TRecordCuts cuts;
  size_t position = 0;
  while (position < data.size()) {
    size_t left = data.size() - position;
    std::string_view head = data.substr(position, record::kHeaderSize);
    size_t lineEnd = head.find('\n');
    if (lineEnd != std::string_view::npos) {
      // No header: hand on what stands before the line end, and start again
      // after it.
      size_t length = lineEnd;
      if (length > 0 && head[length - 1] == '\r') --length;
      if (length > 0) cuts.Records.push_back({position, length, 0});
      position += lineEnd + 1;
      continue;
    }
    if (left < record::kHeaderSize) {
      cuts.Problem = TRecordCuts::TProblem::kShortHeader;
      cuts.ProblemOffset = position;
      break;
    }
    TRecordPiece piece;
    piece.Offset = position;
    piece.Length = record::kHeaderSize;
    long long declared = DeclaredLength(head);
    if (declared > 0) {
      if (static_cast<unsigned long long>(declared) > left - record::kHeaderSize) {
        cuts.Problem = TRecordCuts::TProblem::kShortPayload;
        cuts.ProblemOffset = position;
        cuts.Declared = declared;
        break;
      }
      piece.Length += static_cast<size_t>(declared);
    }
    // Whatever follows the payload is passed over up to the end of the line.
    // CR LF ends it, and so does a lone LF (files written with LF line ends);
    // a lone CR does not.  The line end itself is not counted.
    size_t end = piece.Offset + piece.Length;
    size_t next = data.find('\n', end);
    if (next == std::string_view::npos) {
      piece.Skipped = data.size() - end;
      position = data.size();
    } else {
      piece.Skipped = next - end;
      if (piece.Skipped > 0 && data[next - 1] == '\r') --piece.Skipped;
      position = next + 1;
    }
    cuts.Records.push_back(piece);
  }
  return cuts;
}
