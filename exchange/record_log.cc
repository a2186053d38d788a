/*
 * Writes entries as checksummed fragments and reads them back from a log in memory. AppendLogEntry
 * cuts a payload wherever a block ends. Next checks the fragment at Pos, returns a one-fragment
 * entry as a view into the log and joins longer ones in Scratch. Whatever it cannot use goes
 * through Drop, which notes the stretch and moves Pos past it.
 */
#include "exchange/record_log.h"

#include <algorithm>

#include "common/crc32c.h"

using record_log::kBlockSize;
using record_log::kHeaderSize;

namespace {

void PutLittleEndian(char* out, uint64_t value, size_t bytes) {
  for (size_t i = 0; i < bytes; ++i) out[i] = static_cast<char>((value >> (8 * i)) & 0xFF);
}

uint64_t GetLittleEndian(const char* in, size_t bytes) {
  uint64_t value = 0;
  // The cast keeps a byte such as 0x80 at 128 where char is signed.
  for (size_t i = 0; i < bytes; ++i) value |= uint64_t{static_cast<unsigned char>(in[i])} << (8 * i);
  return value;
}

// Ranges from 1 to kBlockSize: an offset on a block's boundary has the whole block left, never 0.
size_t LeftInBlock(uint64_t offset) { return kBlockSize - offset % kBlockSize; }

}  // namespace

void AppendLogEntry(std::string& out, uint64_t outStart, std::string_view payload) {
  bool first = true;
  for (;;) {
    size_t left = LeftInBlock(outStart + out.size());
    if (left < kHeaderSize) {
      out.append(left, '\0');
      continue;
    }
    // From offset 0, a payload of 40000 bytes becomes kFirst with 32761 bytes and kLast with 7239.
    // With just a header's room left, length is 0 and a non-empty payload starts with an empty
    // kFirst.
    size_t length = std::min(left - kHeaderSize, payload.size());
    bool last = length == payload.size();
    uint8_t kind = first ? (last ? record_log::kWhole : record_log::kFirst)
                         : (last ? record_log::kLast : record_log::kMiddle);
    char header[kHeaderSize];
    PutLittleEndian(header + 4, length, 2);
    header[6] = static_cast<char>(kind);
    // The checksum takes in length and kind, so those bytes of the header are filled in before it.
    uint32_t crc = Crc32cExtend(Crc32c(std::string_view(header + 4, 3)), payload.substr(0, length));
    PutLittleEndian(header, crc, 4);
    out.append(header, kHeaderSize);
    out.append(payload.substr(0, length));
    payload.remove_prefix(length);
    first = false;
    if (last) return;
  }
}

void AddLogDamage(std::vector<TLogDamage>& damage, uint64_t offset, uint64_t bytes) {
  if (bytes == 0) return;
  // {100, 50} followed by 20 bytes at offset 150 becomes {100, 70}.
  if (!damage.empty() && damage.back().Offset + damage.back().Skipped == offset) {
    damage.back().Skipped += bytes;
  } else {
    damage.push_back({offset, bytes});
  }
}

void TRecordLogReader::Drop(size_t end) {
  // While assembling, the stretch begins at the entry's first fragment, so its good fragments
  // count as lost too.
  size_t start = Assembling ? EntryStart : Pos;
  Assembling = false;
  Scratch.clear();
  AddLogDamage(Damaged, start, end - start);
  Pos = end;
}

bool TRecordLogReader::Next(TLogEntry& entry) {
  while (Pos < Log.size()) {
    size_t left = LeftInBlock(Pos);
    size_t blockEnd = std::min(Log.size(), Pos + left);
    if (left < kHeaderSize) {
      // A block's trailer: padding, not an entry.
      Pos = blockEnd;
      continue;
    }
    if (Log.size() - Pos < kHeaderSize) {
      Drop(Log.size());  // a torn header
      continue;
    }
    const char* header = Log.data() + Pos;
    size_t length = GetLittleEndian(header + 4, 2);
    uint8_t kind = static_cast<uint8_t>(header[6]);
    size_t fragmentEnd = Pos + kHeaderSize + length;
    if (kHeaderSize + length > left) {
      // No fragment crosses a block's end: the header is damaged, and its
      // length cannot be trusted to find the next one.
      Drop(blockEnd);
      continue;
    }
    if (fragmentEnd > Log.size()) {
      Drop(Log.size());  // a torn payload
      continue;
    }
    std::string_view payload = Log.substr(Pos + kHeaderSize, length);
    uint32_t crc = static_cast<uint32_t>(GetLittleEndian(header, 4));
    // The length is under the checksum as well, so after a mismatch it cannot lead to the next
    // fragment; the next block can.
    if (Crc32cExtend(Crc32c(std::string_view(header + 4, 3)), payload) != crc) {
      Drop(blockEnd);
      continue;
    }
    switch (kind) {
      case record_log::kWhole:
        // The entry being assembled never got its kLast. Dropping up to Pos gives up its parts and
        // keeps this fragment.
        if (Assembling) Drop(Pos);
        entry = {payload, Pos, kHeaderSize + length};
        Pos = End = fragmentEnd;
        return true;
      case record_log::kFirst:
        if (Assembling) Drop(Pos);
        Assembling = true;
        EntryStart = Pos;
        Scratch.assign(payload);
        Pos = fragmentEnd;
        break;
      case record_log::kMiddle:
      case record_log::kLast:
        if (!Assembling) {
          Drop(fragmentEnd);  // the rest of an entry whose start was lost
          break;
        }
        Scratch.append(payload);
        Pos = fragmentEnd;
        if (kind == record_log::kLast) {
          Assembling = false;
          entry = {Scratch, EntryStart, fragmentEnd - EntryStart};
          End = fragmentEnd;
          return true;
        }
        break;
      default:
        // The checksum held, so the length is good and reading goes on right after this fragment.
        Drop(fragmentEnd);
        break;
    }
  }
  if (Assembling) Drop(Log.size());  // an entry torn between fragments
  return false;
}
