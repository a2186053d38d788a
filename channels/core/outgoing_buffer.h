#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <string>
#include <string_view>
#include <vector>

#include "channels/core/channel_line.h"

// The outgoing buffer of a line whose writes never wait: the bytes taken to
// send and not yet handed to the system, and the writes they belong to, each
// with its ticket.
//
// Each write ends once, in the order the writes were taken or refused: as
// written once its last byte has been handed over (Consume); as not written
// when it was refused (not taken at all), once those before it have ended;
// or as lost, not written, when the line is closed, replaced or fails first
// (Lose).  TakeEnds hands the ends back with their tickets.
//
// The buffer takes writes while it holds fewer than kLimit bytes, so it never
// holds more than that plus one write.  Small writes share a piece of the
// buffer; the first pieces can be kept unchanged while the system writes
// straight from them (Hold).
//
// Thread safety: none; the line's thread uses it.
class TOutgoingBuffer {
 public:
  static constexpr size_t kLimit = 256 * 1024;

  TOutgoingBuffer();
  ~TOutgoingBuffer();

  // Takes the bytes of one write, of which the first `sent` were handed to
  // the system already (a line writes at once while nothing waits).
  void Add(const std::string& data, size_t sent, TTicket ticket);
  // A write not taken (the buffer full, the line down or failed).
  void Refuse(size_t size, TTicket ticket);
  bool HasRoom() const { return Bytes < kLimit; }
  bool Empty() const { return Bytes == 0; }
  // Bytes taken and not yet handed to the system.
  size_t Size() const { return Bytes; }
  // The first bytes waiting, as up to `most` pieces, oldest first.
  std::vector<std::string_view> Front(size_t most) const;
  // The first `pieces` pieces stay as they are while a write from them is
  // under way; Hold(0) once it has ended.
  void Hold(size_t pieces) { Held = pieces; }
  // The first `count` bytes waiting were handed to the system: the writes
  // they complete end as written.
  void Consume(size_t count);
  // The line is gone: every write not yet ended ends as not written, and the
  // bytes waiting are discarded.  Pieces held for a write under way stay;
  // a buffer that holds some is done with (its line drops it).
  void Lose();
  // Appends the writes ended since the last call, oldest first.
  void TakeEnds(std::vector<TWriteEnd>& ends);

 private:
  // A write not yet ended, with where its bytes end counted from the start.
  struct TPending {
    uint64_t End = 0;
    bool Refused = false;
    TWriteEnd Write;
  };

  void Append(const char* bytes, size_t count);
  // Ends the writes whose bytes have all been handed over.
  void EndHanded();

  // The first FrontSent bytes of the first piece are gone already.
  std::deque<std::string> Pieces;
  size_t Bytes = 0;
  size_t FrontSent = 0;
  size_t Held = 0;
  // Counted from the start: the bytes taken and those handed to the system.
  uint64_t Taken = 0;
  uint64_t Handed = 0;
  std::deque<TPending> Writes;
  std::vector<TWriteEnd> Ended;
};
