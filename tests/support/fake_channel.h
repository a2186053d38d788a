#pragma once

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "channels/core/channel.h"
#include "channels/core/channel_line.h"
#include "exchange/record_sink.h"

// Test helpers for the channels: an ordered trace of what a channel did on
// its line and reported, a record sink that records into it, and a line
// driven by the test.

// Events in the order they happened, from any thread.
class TTrace {
 public:
  void Add(const std::string& event) {
    std::lock_guard<std::mutex> lock(Mutex);
    Events.push_back(event);
  }
  // The events from index `from` on.
  std::vector<std::string> Since(size_t from) const {
    std::lock_guard<std::mutex> lock(Mutex);
    if (from >= Events.size()) return {};
    return std::vector<std::string>(Events.begin() + static_cast<long>(from), Events.end());
  }
  size_t Size() const {
    std::lock_guard<std::mutex> lock(Mutex);
    return Events.size();
  }
  void Clear() {
    std::lock_guard<std::mutex> lock(Mutex);
    Events.clear();
  }
  int Count(const std::string& event) const {
    std::lock_guard<std::mutex> lock(Mutex);
    return static_cast<int>(std::count(Events.begin(), Events.end(), event));
  }

 private:
  mutable std::mutex Mutex;
  std::vector<std::string> Events;
};

// Records every report as "<action word>:<text>", e.g. "report:Connected".
// A record counts as written at once: the command it answers is finished
// and its producer told; after Hold the records wait (unwritten, their
// commands open), and the sink has no room unless told so, until Release.
class TRecordingOutput : public TRecordSink {
 public:
  explicit TRecordingOutput(TTrace& trace) : Trace(trace) {}
  ~TRecordingOutput() override {
    for (THeld& held : Stalled)
      if (held.Ticket) std::move(held.Ticket).Done();
  }
  using TRecordSink::WriteRecord;
  uint64_t WriteRecord(const std::string& channelName, TActionKind action,
                       const std::string& payload, TTicket ticket,
                       const std::shared_ptr<TSinkNotice>& notice) override {
    Channels.Add(channelName);
    Trace.Add(std::string(ActionWord(action)) + ":" + payload);
    std::lock_guard<std::mutex> lock(Mutex);
    uint64_t seq = ++LastSeq;
    if (Stall) {
      Stalled.push_back({seq, std::move(ticket), notice});
      return seq;
    }
    if (ticket) std::move(ticket).Done();
    if (notice) notice->MarkWritten(seq);
    return seq;
  }
  bool HasRoom(const std::shared_ptr<TSinkNotice>& notice) override {
    ++RoomAsked;
    std::lock_guard<std::mutex> lock(Mutex);
    if (!Stall || Room) return true;
    Waiters.push_back(notice);
    return false;
  }
  // Records wait from now on; the sink has `room` meanwhile.
  void Hold(bool room = false) {
    std::lock_guard<std::mutex> lock(Mutex);
    Stall = true;
    Room = room;
  }
  // The records that waited are written, in order, and there is room again.
  void Release() {
    std::vector<THeld> held;
    std::vector<std::shared_ptr<TSinkNotice>> waiters;
    {
      std::lock_guard<std::mutex> lock(Mutex);
      Stall = false;
      held.swap(Stalled);
      waiters.swap(Waiters);
    }
    for (THeld& h : held) {
      if (h.Ticket) std::move(h.Ticket).Done();
      if (h.Notice) h.Notice->MarkWritten(h.Seq);
    }
    for (const auto& notice : waiters)
      if (notice) notice->Notify();
  }

  TTrace Channels;  // the channel name of every record
  std::atomic<int> RoomAsked{0};

 private:
  struct THeld {
    uint64_t Seq;
    TTicket Ticket;
    std::shared_ptr<TSinkNotice> Notice;
  };

  TTrace& Trace;
  std::mutex Mutex;
  uint64_t LastSeq = 0;
  bool Stall = false;
  bool Room = true;
  std::vector<THeld> Stalled;
  std::vector<std::shared_ptr<TSinkNotice>> Waiters;
};

// A line whose state the test opens, feeds, breaks and inspects.  Events
// traced: "connect", "connect failed", "disconnect", "write:<bytes>", and
// with an outgoing buffer (Buffering) "buffered:<bytes>" when a write is
// taken into it.
class TFakeLine : public TChannelLine {
 public:
  enum TThrow { kNoThrow, kThrowStd, kThrowOther };

  explicit TFakeLine(TTrace& trace) : Trace(trace) {}

  // Bytes the next reads deliver (at most 512 per read).  The test then
  // wakes the channel, as a readable socket would.
  void Feed(const std::string& bytes) {
    std::lock_guard<std::mutex> lock(Mutex);
    Inbound += bytes;
  }
  // The next read reports the line lost (the test then wakes the channel).
  void Lose() { LineLost = true; }

  bool Configure(const TCommand& config) override { return config.GetParam("refuse").empty(); }
  bool Connect() override {
    ++ConnectCalls;
    if (BeforeConnect) BeforeConnect();
    while (BlockConnect && !Cancelled()) IdleWait(1000);
    bool ok = ConnectOk && !Cancelled();
    Trace.Add(ok ? "connect" : "connect failed");
    if (ok) {
      LineLost = false;
      LineUp = true;
    }
    return ok;
  }
  void Disconnect() override {
    ++DisconnectCalls;
    LineUp = false;
    Trace.Add("disconnect");
    // The writes still in the outgoing buffer are lost with the line.
    std::lock_guard<std::mutex> lock(Mutex);
    for (THeld& held : Held) BufferEnds.push_back(std::move(held.End));
    Held.clear();
  }
  bool Read(char* buffer, int size, int& count) override {
    ++ReadCalls;
    count = 0;
    if (ThrowOnRead == kThrowStd) {
      ThrowOnRead = kNoThrow;
      throw std::runtime_error("boom");
    }
    if (ThrowOnRead == kThrowOther) {
      ThrowOnRead = kNoThrow;
      throw 42;
    }
    if (LineLost) return false;
    std::lock_guard<std::mutex> lock(Mutex);
    count = std::min({size, 512, static_cast<int>(Inbound.size())});
    std::copy_n(Inbound.begin(), count, buffer);
    Inbound.erase(0, static_cast<size_t>(count));
    return true;
  }
  bool Write(const std::string& data) override {
    ++WritesStarted;
    while (HoldWrites && !Cancelled()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    // A held write that the channel gives up fails, as a real line's does.
    if (HoldWrites) return false;
    if (ThrowOnWrite) throw std::runtime_error("write boom");
    if (WriteCostMs != 0 && AdvanceTicks) AdvanceTicks(WriteCostMs);
    if (!LineUp || !WriteOk) return false;
    Trace.Add("write:" + data);
    return true;
  }
  // With Buffering, writes wait in an outgoing buffer until Deliver.
  void Send(const std::string& bytes, TTicket ticket) override {
    if (!Buffering) {
      TChannelLine::Send(bytes, std::move(ticket));
      return;
    }
    std::lock_guard<std::mutex> lock(Mutex);
    TWriteEnd end{std::move(ticket), bytes.size(), false};
    if (!LineUp) {
      BufferEnds.push_back(std::move(end));
      return;
    }
    Trace.Add("buffered:" + bytes);
    Held.push_back({bytes, std::move(end)});
  }
  void TakeWriteEnds(std::vector<TWriteEnd>& ends) override {
    TChannelLine::TakeWriteEnds(ends);
    std::lock_guard<std::mutex> lock(Mutex);
    for (TWriteEnd& end : BufferEnds) ends.push_back(std::move(end));
    BufferEnds.clear();
  }
  // The peer takes what waits in the outgoing buffer (the test then wakes
  // the channel).
  void Deliver() {
    std::lock_guard<std::mutex> lock(Mutex);
    for (THeld& held : Held) {
      Trace.Add("write:" + held.Bytes);
      held.End.Ok = true;
      BufferEnds.push_back(std::move(held.End));
    }
    Held.clear();
  }
  std::string GetStatusText() override { return "Fake=1"; }
  bool PushesBack() const override { return PushBack; }
  // Bytes waiting or a lost line end the wait at once, as a readable socket
  // does.
  void Wait(unsigned ms, bool reading) override {
    {
      std::lock_guard<std::mutex> lock(Mutex);
      if (reading && (!Inbound.empty() || LineLost)) return;
    }
    IdleWait(ms);
  }

  std::atomic<bool> Buffering{false};
  // The line holds its peer back by itself, as TCP does.
  std::atomic<bool> PushBack{false};
  std::atomic<bool> ConnectOk{true};
  std::atomic<bool> WriteOk{true};
  // Connect does not return before the channel is told to end.
  std::atomic<bool> BlockConnect{false};
  std::atomic<int> ThrowOnRead{kNoThrow};
  std::atomic<bool> ThrowOnWrite{false};
  // Writes wait while this is set (until the channel is told to end, and
  // then fail).
  std::atomic<bool> HoldWrites{false};
  std::atomic<int> WritesStarted{0};
  // Every write moves the fake tick source on by this much (0: not at all).
  std::atomic<uint32_t> WriteCostMs{0};
  std::function<void(uint32_t)> AdvanceTicks;
  std::atomic<int> ConnectCalls{0};
  std::atomic<int> DisconnectCalls{0};
  std::atomic<int> ReadCalls{0};
  // Runs at the start of every connect, on the channel's thread.
  std::function<void()> BeforeConnect;

 private:
  struct THeld {
    std::string Bytes;
    TWriteEnd End;
  };

  TTrace& Trace;
  std::mutex Mutex;
  std::string Inbound;
  std::vector<THeld> Held;
  std::vector<TWriteEnd> BufferEnds;
  std::atomic<bool> LineUp{false};
  std::atomic<bool> LineLost{false};
};

// A channel on a fake line, and the line.
struct TFakeChannel {
  explicit TFakeChannel(TTrace& trace) {
    auto fake = std::make_unique<TFakeLine>(trace);
    Line = fake.get();
    Channel = std::make_unique<TChannel>(std::move(fake));
  }
  std::unique_ptr<TChannel> Channel;
  TFakeLine* Line;
};
