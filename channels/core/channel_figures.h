#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "common/mutex.h"
#include "exchange/command.h"

// What one channel has done, for the people who look after the service:
// counters and gauges kept up to date by the channel as it works, read by
// the writer of the metrics file.
//
// Thread safety: every method may be called from any thread.  The figures
// of the road (bytes, messages, transmits, the queue) are relaxed atomics
// and take no lock: each is exact on its own, though a reader may see one a
// step ahead of another.  The texts (peer, last error, counts per report and
// per error) sit under a lock of their own, taken only for events that are
// rare on a busy line: connects, reports and errors, never a message or a
// transmit.
class TChannelFigures {
 public:
  // At most this many different error kinds are counted apart; the rest
  // count as "other".
  static constexpr size_t kErrorKindLimit = 16;

  struct TSnapshot {
    std::string Name;
    std::string Kind;
    bool Up = false;
    std::string Peer;  // empty while down
    uint64_t Queued = 0;
    uint64_t MessagesReceived = 0;
    uint64_t Transmits = 0;
    uint64_t TransmitErrors = 0;
    uint64_t BytesIn = 0;
    uint64_t BytesOut = 0;
    uint64_t Connects = 0;
    uint64_t Disconnects = 0;
    // Reading is held back while the output waits; bytes a line that
    // cannot hold its peer back dropped meanwhile.
    bool HeldBack = false;
    uint64_t DroppedBytes = 0;
    // Milliseconds since 1970 (UTC); 0 for never.
    int64_t LastReceivedMs = 0;
    int64_t LastTransmitMs = 0;
    std::string LastError;
    std::map<std::string, uint64_t> Reports;  // by ErrorKind
    std::map<std::string, uint64_t> Errors;   // by ErrorKind
  };

  TChannelFigures(std::string name, std::string kind);

  // Bytes taken from the line.
  void Received(size_t bytes);
  // One transmit written whole, of `bytes` bytes on the line.
  void Written(size_t bytes);
  // Bytes the protocol wrote back on its own (acknowledgements).
  void Replied(size_t bytes);
  // A record the channel sent to the host application; the error
  // "Transmit" (with or without its command) also counts a transmit error.
  void Reported(TActionKind action, const std::string& text);
  void Connected(const std::string& peer);
  void Disconnected();
  void QueueDepth(size_t commands);
  void HeldBack(bool held);
  void Dropped(size_t bytes);

  const std::string& Name() const { return ChannelName; }
  TSnapshot Snapshot() const;
  // A number that changes whenever a figure does: a reader that finds it
  // as it was needs no snapshot.  Takes no lock.
  uint64_t Changes() const;

  // The kind of a report or error text: the text before its bracketed
  // object ("Invalid Action [CMD#4]" is "Invalid Action").
  static std::string ErrorKind(const std::string& text);

 private:
  const std::string ChannelName;
  const std::string KindName;
  std::atomic<bool> Up{false};
  std::atomic<uint64_t> Queued{0};
  std::atomic<uint64_t> MessagesReceived{0};
  std::atomic<uint64_t> Transmits{0};
  std::atomic<uint64_t> TransmitErrors{0};
  std::atomic<uint64_t> BytesIn{0};
  std::atomic<uint64_t> BytesOut{0};
  std::atomic<uint64_t> Connects{0};
  std::atomic<uint64_t> Disconnects{0};
  std::atomic<uint64_t> Held{0};
  std::atomic<uint64_t> DroppedBytes{0};
  std::atomic<int64_t> LastReceivedMs{0};
  std::atomic<int64_t> LastTransmitMs{0};
  // Counts the changes of the texts below and of Up.
  std::atomic<uint64_t> TextChanges{0};

  mutable TCriticalSection TextLock;
  std::string Peer GUARDED_BY(TextLock);
  std::string LastError GUARDED_BY(TextLock);
  std::map<std::string, uint64_t> Reports GUARDED_BY(TextLock);
  std::map<std::string, uint64_t> Errors GUARDED_BY(TextLock);
};

// The figures of the channels the registry holds now, in its order, for
// readers on other threads.  The registry publishes a new list whenever a
// channel comes or goes; a reader keeps the figures it took alive even when
// their channel has gone meanwhile.
class TChannelBoard {
 public:
  using TList = std::vector<std::shared_ptr<const TChannelFigures>>;

  void Publish(TList list);
  TList List() const;

 private:
  mutable TCriticalSection Lock;
  TList Current GUARDED_BY(Lock);
};
