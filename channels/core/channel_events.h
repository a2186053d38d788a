#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "channels/core/channel_engine.h"
#include "channels/core/channel_line.h"
#include "channels/core/log_throttle.h"

// Writes what happens to a channel's line into the service log, with the
// system's reason (the codes 220 to 225 of settings/log_codes.h): a connect
// that failed, a listening port or a line setting refused, the line up (with
// its peer) and lost (with why), a configuration refused (which parameter).
// Lines that repeat are held back and counted (TLogThrottle).
//
// The runner tells it every change of the engine (TChannelEngine::TakeChange)
// with the failure the line told (TChannelLine::TakeFailure).
//
// Threads: Configure's thread first (SetName, ConfigurationRefused), then
// the channel's thread only.
class TChannelEvents {
 public:
  // Takes each line to write; the default writes to the service log.
  using TWriter = std::function<void(short code, const std::string& text)>;

  explicit TChannelEvents(TWriter writer = nullptr);

  void SetName(const std::string& name) { Name = name; }
  // The configuration was refused; `reason` names the parameter.
  void ConfigurationRefused(const std::string& reason);
  // The engine changed at tick `now`.  `failure` is what the line told,
  // `wasUp` whether the line was up before, `peer` the other end when it
  // came up.  Answers the event's text, or "" for a change the log does
  // not show and for a line held back.
  std::string Changed(uint32_t now, const TChannelEngine::TChange& change,
                      const TLineFailure& failure, bool wasUp, const std::string& peer);
  // Writes the counts held back whose minute is over.
  void Tick(uint32_t now);
  bool Holding() const { return Throttle.Holding(); }

 private:
  // "<what>[<channel>]: <reason>", or without ": " when there is no reason.
  std::string Text(const char* what, const std::string& reason) const;
  void Write(const TLogThrottle::TLines& lines);

  TWriter Writer;
  std::string Name;
  TLogThrottle Throttle;
};
