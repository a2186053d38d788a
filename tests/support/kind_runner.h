#pragma once

// Runs one real channel kind's line in a channel for its tests, with a
// record sink that records every report as "<action word>:<text>".

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "tests/support/fake_channel.h"
#include "tests/test_support.h"

template <typename TKind>
class TKindRunner {
 public:
  TKindRunner() : Output(Trace) {}
  ~TKindRunner() { Stop(); }

  // Creates and configures a channel (number 1, name "LINE1") from the
  // parameters of a config record, and answers its line; Start also runs
  // its thread.
  TKind& Create(const std::string& params) {
    Stop();
    auto line = std::make_unique<TKind>();
    Line = line.get();
    Channel = std::make_unique<TChannel>(std::move(line));
    TCommand config;
    config.Number = 1;
    config.ChannelName = "LINE1";
    config.Action = akConfig;
    config.Payload = params;
    config.Line = "config " + params;
    Channel->Configure(config, &Output);
    return *Line;
  }
  TKind& Start(const std::string& params) {
    Create(params);
    Channel->Resume();
    return *Line;
  }
  bool Configured() const { return Channel->IsConfigured(); }
  void Stop() {
    if (!Channel) return;
    Channel->Terminate();
    Channel->WaitFor();
    Channel.reset();
    Line = nullptr;
  }

  // Waits until `event` has been recorded `count` times.
  bool Wait(const std::string& event, int count = 1,
            std::chrono::milliseconds limit = std::chrono::milliseconds(5000)) {
    return PollUntil([&] { return Trace.Count(event) >= count; }, limit);
  }
  void Queue(TActionKind action, const std::string& payload = "", int number = 2) {
    auto command = std::make_unique<TCommand>();
    command->Number = number;
    command->ChannelName = "LINE1";
    command->Action = action;
    command->Payload = payload;
    Channel->AddAction(std::move(command), TTicket::Unjournaled(number));
  }
  // Asks for the status and answers the record of the reply.
  std::string Status() {
    size_t from = Trace.Size();
    Queue(akStatus);
    std::string reply;
    PollUntil([&] {
      for (const std::string& event : Trace.Since(from)) {
        if (event.rfind("status:", 0) == 0) reply = event;
      }
      return !reply.empty();
    });
    return reply;
  }

  TTrace Trace;
  TRecordingOutput Output;
  std::unique_ptr<TChannel> Channel;
  TKind* Line = nullptr;
};
