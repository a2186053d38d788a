/*
 * Turns the cut positions from CutRecords into copies of the record texts and puts the reason for
 * an early stop into words.
 */
#include "tools/record_split.h"

#include "exchange/record_cutter.h"
#include "exchange/record_format.h"

TRecordSplit SplitRecords(const std::string& data) {
  TRecordCuts cuts = CutRecords(data);
  TRecordSplit split;
  // Copied whatever cuts.Problem says, so a caller gets the records before the problem as well as
  // the reason.
  for (const TRecordPiece& piece : cuts.Records)
    split.Records.push_back({piece.Offset, data.substr(piece.Offset, piece.Length), piece.Skipped});
  std::string at = std::to_string(cuts.ProblemOffset);
  switch (cuts.Problem) {
    case TRecordCuts::TProblem::kNone:
      break;
    case TRecordCuts::TProblem::kShortHeader:
      // With 100 bytes and the problem at byte 95 this says 5 bytes.
      split.Problem = std::to_string(data.size() - cuts.ProblemOffset) + " bytes at byte " + at +
                      " are too few for a record header";
      break;
    case TRecordCuts::TProblem::kShortPayload:
      split.Problem = "the record at byte " + at + " declares " + std::to_string(cuts.Declared) +
                      " payload bytes, only " +
                      std::to_string(data.size() - cuts.ProblemOffset - record::kHeaderSize) + " follow";
      break;
  }
  return split;
}
