/*
 * Keeps two views of one outgoing stream: Pieces holds the bytes still to go, Writes the position
 * in the stream where each write ends. Taken and Handed are such positions, and a write ends once
 * Handed reaches its End. Ended gathers the results until TakeEnds fetches them.
 */
#include "channels/core/outgoing_buffer.h"

#include <algorithm>
#include <utility>

namespace {

// Bytes written whose last piece is smaller than this are added to it rather
// than given a piece of their own.
constexpr size_t kPieceSize = 16 * 1024;

}  // namespace

TOutgoingBuffer::TOutgoingBuffer() = default;

TOutgoingBuffer::~TOutgoingBuffer() = default;

void TOutgoingBuffer::Add(const std::string& data, size_t sent, TTicket ticket) {
  Taken += data.size();
  Writes.push_back({Taken, false, TWriteEnd{std::move(ticket), data.size(), false}});
  if (sent < data.size()) Append(data.data() + sent, data.size() - sent);
  // Counts from the front of the stream, so `sent` may be above 0 only while no earlier bytes
  // wait.
  Handed += sent;
  EndHanded();
}

void TOutgoingBuffer::Refuse(size_t size, TTicket ticket) {
  TWriteEnd write{std::move(ticket), size, false};
  if (Writes.empty()) {
    Ended.push_back(std::move(write));
  } else {
    // With End at Taken it ends right after the write before it: in "w2 r w1 c2" the ends are 2, 2
    // and 3, and handing over 2 bytes gives "+-".
    Writes.push_back({Taken, true, std::move(write)});
  }
}

void TOutgoingBuffer::Append(const char* bytes, size_t count) {
  // Many small writes share a piece, unless it is held.
  if (Pieces.size() > Held && Pieces.back().size() < kPieceSize) {
    Pieces.back().append(bytes, count);
  } else {
    Pieces.emplace_back(bytes, count);
  }
  Bytes += count;
}

std::vector<std::string_view> TOutgoingBuffer::Front(size_t most) const {
  std::vector<std::string_view> pieces;
  size_t skip = FrontSent;
  for (const std::string& piece : Pieces) {
    if (pieces.size() == most) break;
    pieces.emplace_back(piece.data() + skip, piece.size() - skip);
    skip = 0;
  }
  return pieces;
}

void TOutgoingBuffer::Consume(size_t count) {
  // More than is waiting would run the loop into an empty deque.
  count = std::min(count, Bytes);
  Bytes -= count;
  Handed += count;
  while (count != 0) {
    size_t left = Pieces.front().size() - FrontSent;
    if (count < left) {
      FrontSent += count;
      break;
    }
    count -= left;
    Pieces.pop_front();
    FrontSent = 0;
  }
  EndHanded();
}

void TOutgoingBuffer::EndHanded() {
  while (!Writes.empty() && Writes.front().End <= Handed) {
    TPending& pending = Writes.front();
    pending.Write.Ok = !pending.Refused;
    Ended.push_back(std::move(pending.Write));
    Writes.pop_front();
  }
}

void TOutgoingBuffer::Lose() {
  for (TPending& pending : Writes) Ended.push_back(std::move(pending.Write));
  Writes.clear();
  if (Held != 0) return;
  Pieces.clear();
  Bytes = 0;
  FrontSent = 0;
  // The discarded bytes count as handed over, or later writes would wait for them and never end.
  Handed = Taken;
}

void TOutgoingBuffer::TakeEnds(std::vector<TWriteEnd>& ends) {
  for (TWriteEnd& end : Ended) ends.push_back(std::move(end));
  Ended.clear();
}
