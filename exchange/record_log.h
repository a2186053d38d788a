#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// The record log under the journal: a sequence of entries (byte strings of
// any length), each framed and checksummed, so that a reader knows a whole
// entry from a torn or damaged one and finds the whole entries after damage.
// What the entries mean is the journal's business (exchange/journal.h).
// The byte format is described in doc/journal.md.
//
// The log is cut into blocks of kBlockSize bytes.  An entry is written as
// one or more fragments, none of which crosses a block's end:
//   CRC-32C (4 bytes)  of the fragment's length, kind and payload
//   length  (2 bytes)  of the payload
//   kind    (1 byte)   kWhole, or kFirst, kMiddle..., kLast for a longer entry
//   payload (length bytes)
// Numbers are little-endian.  Fewer than kHeaderSize bytes left in a block
// are filled with zeros.  Since every block starts with a fragment's header,
// a reader that meets damage goes on at the next block and never mistakes
// bytes inside a payload for an entry.
namespace record_log {

inline constexpr size_t kBlockSize = 32768;
inline constexpr size_t kHeaderSize = 4 + 2 + 1;

enum TFragmentKind : uint8_t {
  kWhole = 1,
  kFirst = 2,
  kMiddle = 3,
  kLast = 4,
};

}  // namespace record_log

// Appends one entry to `out`.  `outStart` is where out's first byte stands in
// the log, since blocks are counted from the log's start: 0 when `out` holds
// the log from its start, the file's size when it is to be appended to a
// file.  An empty payload is an entry too.
void AppendLogEntry(std::string& out, uint64_t outStart, std::string_view payload);

// A stretch of the log that holds no whole entry: damaged, torn, or part of
// an entry that lost another part.
struct TLogDamage {
  uint64_t Offset = 0;
  uint64_t Skipped = 0;

  bool operator==(const TLogDamage& other) const = default;
};

// Adds a damaged stretch to the list, joined to the last one where it
// follows it without a gap.  Stretches are added in rising order.
void AddLogDamage(std::vector<TLogDamage>& damage, uint64_t offset, uint64_t bytes);

// One whole entry as read.
struct TLogEntry {
  // Valid until the next call of Next (an entry of several fragments is
  // assembled in the reader).
  std::string_view Payload;
  // Where its first fragment starts, and the bytes of the log it takes.
  uint64_t Offset = 0;
  uint64_t Size = 0;
};

// Reads the entries of a log held in memory, in order.  Damage is skipped
// and noted: the reader goes on at the next block after a fragment that is
// damaged, and drops the parts of an entry that lost another part.
class TRecordLogReader {
 public:
  // `log` must outlive the reader.
  explicit TRecordLogReader(std::string_view log) : Log(log) {}

  // The next whole entry; false at the end of the log.  Damage met on the
  // way is in Damage() when this returns.
  bool Next(TLogEntry& entry);

  // Damaged stretches found so far, in order, adjacent ones joined.
  const std::vector<TLogDamage>& Damage() const { return Damaged; }
  // The end of the last whole entry read (0 before the first): where a
  // writer cuts a torn log back to before it appends.
  uint64_t WholeEnd() const { return End; }

 private:
  // Drops the entry being assembled (if any) and the bytes up to `end`.
  void Drop(size_t end);

  std::string_view Log;
  size_t Pos = 0;
  uint64_t End = 0;
  std::vector<TLogDamage> Damaged;
  // The entry of several fragments being assembled.
  bool Assembling = false;
  size_t EntryStart = 0;
  std::string Scratch;
};
