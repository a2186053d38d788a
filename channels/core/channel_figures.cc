/*
 * Keeps the running figures of one channel and hands out copies of them. Counters and gauges are
 * relaxed atomics, while the peer, the last error and the counts by kind change under TextLock. A
 * reader can compare Changes with the number it had before and take a Snapshot when it differs.
 * TChannelBoard shares the list of such figures between threads, replacing it whole under its own
 * lock.
 */
#include "channels/core/channel_figures.h"

#include <chrono>
#include <utility>

namespace {

// The error that answers a transmit not written.
const char kTransmitKind[] = "Transmit";

constexpr char kOtherErrors[] = "other";

int64_t NowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

void Add(std::atomic<uint64_t>& counter, uint64_t n) {
  counter.fetch_add(n, std::memory_order_relaxed);
}

}  // namespace

TChannelFigures::TChannelFigures(std::string name, std::string kind)
    : ChannelName(std::move(name)), KindName(std::move(kind)) {}

void TChannelFigures::Received(size_t bytes) {
  if (bytes > 0) Add(BytesIn, bytes);
}

void TChannelFigures::Written(size_t bytes) {
  Add(Transmits, 1);
  Add(BytesOut, bytes);
  LastTransmitMs.store(NowMs(), std::memory_order_relaxed);
}

// Adds to the bytes out only: a reply is no transmit, so Transmits and LastTransmitMs stay as they
// are.
void TChannelFigures::Replied(size_t bytes) { Add(BytesOut, bytes); }

void TChannelFigures::Reported(TActionKind action, const std::string& text) {
  if (action == akReceived) {
    Add(MessagesReceived, 1);
    LastReceivedMs.store(NowMs(), std::memory_order_relaxed);
    return;
  }
  if (action != akReport && action != akError) return;
  // Reports and errors count by kind: "Transmitted [CMD#4]" is one more
  // "Transmitted".
  std::string kind = ErrorKind(text);
  // Tested before a full table can turn the kind into "other", so transmit errors still count
  // then. The whole kind must match: "Transmit [CMD#4]" counts, "Transmitted" does not.
  if (action == akError && kind == kTransmitKind) Add(TransmitErrors, 1);
  Add(TextChanges, 1);
  TLock lock(TextLock);
  if (action == akReport) {
    ++Reports[kind];
    return;
  }
  LastError = text;
  // A kind already in the table goes on counting apart. With 16 kinds held, a new one goes to
  // "other", which may become the 17th entry; the table grows no further.
  if (Errors.size() >= kErrorKindLimit && Errors.find(kind) == Errors.end()) kind = kOtherErrors;
  ++Errors[kind];
}

void TChannelFigures::Connected(const std::string& peer) {
  {
    TLock lock(TextLock);
    Peer = peer;
  }
  Add(Connects, 1);
  Up.store(true, std::memory_order_relaxed);
  Add(TextChanges, 1);
}

void TChannelFigures::Disconnected() {
  Up.store(false, std::memory_order_relaxed);
  Add(Disconnects, 1);
  Add(TextChanges, 1);
  TLock lock(TextLock);
  Peer.clear();
}

void TChannelFigures::QueueDepth(size_t commands) {
  Queued.store(commands, std::memory_order_relaxed);
}

void TChannelFigures::HeldBack(bool held) {
  // Kept as 0 or 1 in a 64-bit atomic so that Changes can sum it with the other figures.
  Held.store(held ? 1 : 0, std::memory_order_relaxed);
}

void TChannelFigures::Dropped(size_t bytes) { Add(DroppedBytes, bytes); }

// Up and the two times are not in the sum: Up moves along with TextChanges, the times with
// MessagesReceived and Transmits.
uint64_t TChannelFigures::Changes() const {
  // Each figure weighs differently, so that one going down as another goes
  // up (a command leaving the queue as it is written) still tells.
  const std::atomic<uint64_t>* figures[] = {&Queued,  &MessagesReceived, &Transmits,
                                            &TransmitErrors, &BytesIn, &BytesOut,
                                            &Connects, &Disconnects, &TextChanges,
                                            &Held,    &DroppedBytes};
  uint64_t sum = 0;
  uint64_t weight = 0x9E3779B97F4A7C15ull;
  for (const std::atomic<uint64_t>* figure : figures) {
    // In a plain sum, Queued going from 3 to 2 as Transmits goes from 7 to 8 would give 10 both
    // times. The unsigned arithmetic may wrap, which is well defined.
    sum += figure->load(std::memory_order_relaxed) * weight;
    weight = weight * 6364136223846793005ull + 1442695040888963407ull;
  }
  return sum;
}

TChannelFigures::TSnapshot TChannelFigures::Snapshot() const {
  TSnapshot s;
  s.Name = ChannelName;
  s.Kind = KindName;
  s.Up = Up.load(std::memory_order_relaxed);
  s.Queued = Queued.load(std::memory_order_relaxed);
  s.MessagesReceived = MessagesReceived.load(std::memory_order_relaxed);
  s.Transmits = Transmits.load(std::memory_order_relaxed);
  s.TransmitErrors = TransmitErrors.load(std::memory_order_relaxed);
  s.BytesIn = BytesIn.load(std::memory_order_relaxed);
  s.BytesOut = BytesOut.load(std::memory_order_relaxed);
  s.Connects = Connects.load(std::memory_order_relaxed);
  s.Disconnects = Disconnects.load(std::memory_order_relaxed);
  s.HeldBack = Held.load(std::memory_order_relaxed) != 0;
  s.DroppedBytes = DroppedBytes.load(std::memory_order_relaxed);
  s.LastReceivedMs = LastReceivedMs.load(std::memory_order_relaxed);
  s.LastTransmitMs = LastTransmitMs.load(std::memory_order_relaxed);
  // The texts copied under the lock agree with one another; the figures loaded above may be a step
  // apart.
  TLock lock(TextLock);
  s.Peer = Peer;
  s.LastError = LastError;
  s.Reports = Reports;
  s.Errors = Errors;
  return s;
}

std::string TChannelFigures::ErrorKind(const std::string& text) {
  size_t end = text.find(" [");
  return end == std::string::npos ? text : text.substr(0, end);
}

void TChannelBoard::Publish(TList list) {
  TLock lock(Lock);
  // The old list leaves in the parameter, which is destroyed after the lock is released, so
  // figures that go with it are not freed under the lock.
  Current.swap(list);
}

TChannelBoard::TList TChannelBoard::List() const {
  TLock lock(Lock);
  return Current;
}
