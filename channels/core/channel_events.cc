#include "channels/core/channel_events.h"

#include <utility>

#include "settings/log_codes.h"
#include "settings/logger.h"

namespace {

// Why a line was lost when the engine closed it itself.
const char kDroppedReason[] = "dropped for timeout";
const char kExceptionReason[] = "exception [";
// A line lost without a reason of its own.
const char kClosedReason[] = "closed";

}  // namespace

TChannelEvents::TChannelEvents(TWriter writer) : Writer(std::move(writer)) {
  if (!Writer) {
    Writer = [](short code, const std::string& text) {
      TLogger::Instance()->WriteLine(text, code);
    };
  }
}

std::string TChannelEvents::Text(const char* what, const std::string& reason) const {
  return what + Name + "]" + (reason.empty() ? "" : ": " + reason);
}

void TChannelEvents::Write(const TLogThrottle::TLines& lines) {
  for (const TLogThrottle::TLine& line : lines) Writer(line.Code, line.Text);
}

void TChannelEvents::ConfigurationRefused(const std::string& reason) {
  // Once per configuration: nothing to hold back.
  Writer(kConfigurationRefusedCode, Text(kConfigurationRefused, reason));
}

std::string TChannelEvents::Changed(uint32_t now, const TChannelEngine::TChange& change,
                                    const TLineFailure& failure, bool wasUp,
                                    const std::string& peer) {
  using TChange = TChannelEngine::TChange;
  short code = 0;
  std::string text;
  switch (change.Kind) {
    case TChange::kConnected:
      code = kLineConnectedCode;
      text = Text(kLineConnected, peer);
      break;
    case TChange::kConnectFailed:
      // A connect false without a failure told found no peer yet: no event.
      if (failure.Kind == TLineFailure::kListen) {
        code = kListeningFailedCode;
        text = Text(kListeningFailed, failure.Reason);
      } else if (failure.Kind == TLineFailure::kSetUp) {
        code = kSetUpFailedCode;
        text = Text(kSetUpFailed, failure.Reason);
      } else if (failure.Kind != TLineFailure::kNone) {
        code = kConnectFailedCode;
        text = Text(kConnectFailed, failure.Reason);
      }
      break;
    case TChange::kLost:
      code = kConnectionLostCode;
      text = Text(kConnectionLost, failure.Reason.empty() ? kClosedReason : failure.Reason);
      break;
    case TChange::kDropped:
      code = kConnectionLostCode;
      text = Text(kConnectionLost, kDroppedReason);
      break;
    case TChange::kFailed:
      // What was thrown is reported to the host; the log tells of the line.
      if (wasUp) {
        code = kConnectionLostCode;
        text = Text(kConnectionLost, kExceptionReason + change.Text + "]");
      }
      break;
    case TChange::kEnded: {
      // The channel ends: nothing more comes to hold back.
      TLogThrottle::TLines lines;
      Throttle.Flush(lines);
      Write(lines);
      break;
    }
    case TChange::kNone:
      break;
  }
  if (text.empty()) return text;
  TLogThrottle::TLines lines;
  Throttle.Note(now, code, text, lines);
  Write(lines);
  // Held back: the trace is spared the repetition too.
  return lines.empty() || lines.back().Code != code ? std::string() : text;
}

void TChannelEvents::Tick(uint32_t now) {
  TLogThrottle::TLines lines;
  Throttle.Tick(now, lines);
  Write(lines);
}
