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

#include "channels/channel.h"
#include "exchange/file_output.h"

// Test helpers for the channel engine: an ordered trace of what a channel
// did on its line and reported, an output writer that records into it, and a
// line kind driven by the test.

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
class TRecordingOutput : public TFileOutput {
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

// A line kind whose line the test opens, feeds, breaks and inspects.  Events
// traced: "connect", "connect failed", "disconnect", "write:<bytes>".
class TFakeChannel : public TChannel {
 public:
  enum TThrow { kNoThrow, kThrowStd, kThrowOther };

  explicit TFakeChannel(TTrace& trace) : Trace(trace) {}
  ~TFakeChannel() override {
    if (!Finished()) {
      Terminate();
      WaitFor();
    }
    if (Destroyed) Destroyed->store(true);
  }

  // Bytes the next reads deliver (at most 512 per read); wakes the wait, as a
  // readable socket would.
  void Feed(const std::string& bytes) {
    {
      std::lock_guard<std::mutex> lock(Mutex);
      Inbound += bytes;
    }
    Wake();
  }
  // The next read reports the line lost.
  void Lose() {
    LineLost = true;
    Wake();
  }

  // What the engine fixed in Configure, for the test to look at.
  int32_t GetDropTimeout() const { return DropTimeout; }
  int32_t GetReconnectDelay() const { return ReconnectDelay; }
  bool HasProtocol() const { return Protocol != nullptr; }

  std::atomic<bool> ConnectOk{true};
  std::atomic<bool> WriteOk{true};
  // Connect does not return before the channel is told to end.
  std::atomic<bool> BlockConnect{false};
  std::atomic<int> ThrowOnRead{kNoThrow};
  std::atomic<bool> ThrowOnWrite{false};
  // Writes wait while this is set (until the channel is told to end).
  std::atomic<bool> HoldWrites{false};
  std::atomic<int> WritesStarted{0};
  // Every write moves the fake tick source on by this much (0: not at all).
  std::atomic<uint32_t> WriteCostMs{0};
  std::function<void(uint32_t)> AdvanceTicks;
  std::atomic<int> ConnectCalls{0};
  std::atomic<int> DisconnectCalls{0};
  std::atomic<int> ReadCalls{0};
  std::atomic<bool>* Destroyed = nullptr;

 protected:
  bool Connect() override {
    ++ConnectCalls;
    while (BlockConnect && !Terminated()) WaitForWork(1000);
    bool ok = ConnectOk && !Terminated();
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
    while (HoldWrites && !Terminated()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    if (ThrowOnWrite) throw std::runtime_error("write boom");
    if (WriteCostMs != 0 && AdvanceTicks) AdvanceTicks(WriteCostMs);
    if (!LineUp || !WriteOk) return false;
    Trace.Add("write:" + data);
    return true;
  }
  std::string GetStatusText() override { return "Fake=1"; }
  // Bytes waiting or a lost line end the wait at once, as a readable socket
  // does.
  void WaitLine(unsigned ms) override {
    {
      std::lock_guard<std::mutex> lock(Mutex);
      if (State == 3 && (!Inbound.empty() || LineLost)) return;
    }
    TChannel::WaitLine(ms);
  }

 private:
  TTrace& Trace;
  std::mutex Mutex;
  std::string Inbound;
  std::atomic<bool> LineUp{false};
  std::atomic<bool> LineLost{false};
};
