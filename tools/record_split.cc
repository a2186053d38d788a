#include "tools/record_split.h"

#include "common/text.h"
#include "exchange/conversion.h"
#include "exchange/record_format.h"

long long DeclaredLength(const std::string& header) {
  int length = 0;
  if (!TryStrToInt(
          Trim(std::string_view(header).substr(record::kLengthColumn, record::kColumnWidth)),
          length))
    return -1;
  return length;
}

TRecordSplit SplitRecords(const std::string& data) {
  TRecordSplit split;
  size_t position = 0;
  while (position < data.size()) {
    size_t left = data.size() - position;
    if (left < record::kHeaderSize) {
      split.Problem = std::to_string(left) + " bytes at byte " + std::to_string(position) +
                      " are too few for a record header";
      break;
    }
    TRecordPiece piece;
    piece.Offset = position;
    piece.Text = data.substr(position, record::kHeaderSize);
    position += record::kHeaderSize;
    long long length = DeclaredLength(piece.Text);
    if (length > 0) {
      size_t available = data.size() - position;
      if (static_cast<unsigned long long>(length) > available) {
        split.Problem = "the record at byte " + std::to_string(piece.Offset) + " declares " +
                        std::to_string(length) + " payload bytes, only " +
                        std::to_string(available) + " follow";
        break;
      }
      piece.Text.append(data, position, static_cast<size_t>(length));
      position += static_cast<size_t>(length);
    }
    size_t lineEnd = data.find('\n', position);
    size_t next = lineEnd == std::string::npos ? data.size() : lineEnd + 1;
    piece.Skipped = next - position;
    // The line end itself is not worth a mention.
    if (lineEnd != std::string::npos) {
      piece.Skipped -= 1;
      if (piece.Skipped > 0 && data[lineEnd - 1] == '\r') piece.Skipped -= 1;
    }
    position = next;
    split.Records.push_back(std::move(piece));
  }
  return split;
}
