#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "common/mutex.h"
#include "exchange/command.h"
#include "exchange/ticket.h"

// How a sink answers one producer of records (a channel): which of its
// records are written, and that there is room again after there was none.
// The producer makes one and hands it with its records; the sink keeps
// copies as long as it needs them, so the notice outlives the producer that
// goes meanwhile, which Detaches it first.
//
// Thread safety: every member may be called from any thread.
class TSinkNotice {
 public:
  // `wake` is called on the sink's thread whenever there is news; it must
  // be quick and never call back into the sink.
  explicit TSinkNotice(std::function<void()> wake) : WakeProducer(std::move(wake)) {}

  // The sequence number of the producer's last record written so far
  // (0: none).  Records are written in the order handed over.
  uint64_t Written() const { return WrittenSeq.load(std::memory_order_acquire); }

  // The sink's side: the producer's records up to `seq` are written.
  void MarkWritten(uint64_t seq);
  // The sink's side: there is room again.
  void Notify();
  // The producer goes: no wake is called once this returns.
  void Detach();

  // Set while the notice waits in the sink's list for room.
  std::atomic<bool> WaitsForRoom{false};

 private:
  std::atomic<uint64_t> WrittenSeq{0};
  TCriticalSection Lock;
  std::function<void()> WakeProducer GUARDED_BY(Lock);
};

// Where the channels and the registry send every record they have to tell
// the host application.  The output file writer is the sink of the service;
// tests use their own.
//
// A record is handed over, not yet written: the sink writes the records in
// the order it gets them, waits while they cannot be written (a full disk,
// a name the host has not freed) and tries again, never giving one up while
// the service runs.
//
// Thread safety: every member may be called from any number of threads at
// once; none throws.
class TRecordSink {
 public:
  virtual ~TRecordSink() = default;

  // One record; an empty channel name leaves the channel column blank.
  // `ticket` (it may be empty) is the command the record answers: the sink
  // finishes it once the record is written.  `notice` (null: none) hears
  // of it with the record's sequence number, which is answered.
  virtual uint64_t WriteRecord(const std::string& channelName, TActionKind action,
                               const std::string& payload, TTicket ticket,
                               const std::shared_ptr<TSinkNotice>& notice) = 0;
  uint64_t WriteRecord(const std::string& channelName, TActionKind action,
                       const std::string& payload) {
    return WriteRecord(channelName, action, payload, TTicket(), nullptr);
  }

  // False while more records wait to be written than the sink should hold,
  // or while they cannot be written: a producer that can wait (a channel
  // reading its line) holds back until `notice` (never null) is told that
  // there is room again.
  virtual bool HasRoom(const std::shared_ptr<TSinkNotice>& /*notice*/) { return true; }
};
