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
class TRecordingOutput : public TRecordSink {
 public:
  explicit TRecordingOutput(TTrace& trace) : Trace(trace) {}
  void WriteRecord(const std::string& channelName, TActionKind action,
                   const std::string& payload) override {
    Channels.Add(channelName);
    Trace.Add(std::string(ActionWord(action)) + ":" + payload);
  }

  TTrace Channels;  // the channel name of every record

 private:
  TTrace& Trace;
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
