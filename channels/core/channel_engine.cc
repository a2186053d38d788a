#include "channels/core/channel_engine.h"

#include <algorithm>
#include <utility>

#include "channels/core/kind_config.h"
#include "common/text.h"

namespace {

// Record texts of the engine.
const char kConnected[] = "Connected";
const char kDisconnected[] = "Disconnected";
const char kDropped[] = "Dropped for timeout";
const char kTransmitError[] = "Transmit";
const char kTransmitted[] = "Transmitted";
const char kInvalidAction[] = "Invalid Action [CMD#";
const char kChannelException[] = "TChannel exception [";

// What the parameters take, for the log of a refused configuration.
const char kDropRange[] = "0 to 120";
const char kReconnectRange[] = "1 to 300";
const char kProtocolNames[] = "plain or basic";

constexpr int kMaxDropMinutes = 120;
constexpr int kMaxReconnectSeconds = 300;
constexpr int kDefaultReconnectSeconds = 30;

// " [CMD#n]", naming a command in a record text.
std::string CommandTag(int32_t number) { return " [CMD#" + std::to_string(number) + "]"; }

// Milliseconds left of `delay` counted from `mark`; 0 when due.
uint32_t Left(uint32_t now, uint32_t mark, uint32_t delay) {
  uint32_t spent = now - mark;
  return spent >= delay ? 0 : delay - spent;
}

}  // namespace

TChannelEngine::TChannelEngine() = default;
TChannelEngine::~TChannelEngine() = default;

bool TChannelEngine::Configure(const TCommand& config) {
  Configured = false;
  Refused.clear();
  DropTimeout = 0;
  ReconnectDelay = 0;
  Protocol.reset();

  // Confirmation is the host's choice and holds whatever else is refused.
  Confirm = SameText(config.GetParam("confirm"), "yes");
  int drop = IntegerParam(config, "drop", 0);
  if (drop == 0) {
    // Without a drop timeout the reconnect delay is never used.
    Configured = true;
  } else if (drop >= 1 && drop <= kMaxDropMinutes) {
    DropTimeout = drop * 60000;
    int reconnect = IntegerParam(config, "reconnect", kDefaultReconnectSeconds);
    if (reconnect >= 1 && reconnect <= kMaxReconnectSeconds) {
      ReconnectDelay = reconnect * 1000;
      Configured = true;
    } else {
      Refused = RefusedParam(config, "reconnect", kReconnectRange);
    }
  } else {
    Refused = RefusedParam(config, "drop", kDropRange);
  }
  if (Configured) {
    Protocol = CreateProtocol(config);
    if (!Protocol) {
      Configured = false;
      Refused = RefusedParam(config, "protocol", kProtocolNames);
    }
  }
  return Configured;
}

TChannelEngine::TChange TChannelEngine::TakeChange() { return std::exchange(Change, TChange()); }

void TChannelEngine::Changed(TChange::TKind kind, std::string text) {
  Change.Kind = kind;
  Change.Text = std::move(text);
}

void TChannelEngine::Refuse() {
  Configured = false;
  Protocol.reset();
}

void TChannelEngine::Pass(uint32_t now, TChannelSteps& steps) {
  if (State == 2) {
    if (Left(now, StateMark, Delay) != 0) return;
    // The wait is over.  The state it led to runs in this same pass, so that
    // a status reply never finds the channel between the two.
    State = NextState;
    NextState = 0;
  }
  if (State == 3) return;  // the runner reads the line
  if (State != 1) {
    SetState(1, now, 0);
  }
  if (!Configured) {
    SetState(1, now, kUnconfiguredRetryMs);
    return;
  }
  if (Finishing) {
    // The service is stopping: a new line would be closed again at once, and
    // connecting would drop the commands still to be answered.
    SetState(1, now, kRetryMs);
    return;
  }
  // Commands that waited while the line was down go before a new attempt.
  // Those routed with the channel's config, before its first attempt, stay.
  if (Tried) steps.push_back({TChannelStep::kDropQueue});
  Tried = true;
  Protocol->Reset();
  steps.push_back({TChannelStep::kConnect});
}

void TChannelEngine::Connected(uint32_t now, TChannelSteps& steps) {
  Changed(TChange::kConnected);
  ReportFailure = true;
  Report(akReport, kConnected, steps);
  SetState(3, now, 0);
  ReceiveMark = now;
}

void TChannelEngine::ConnectFailed(uint32_t now, const std::string& text, TActionKind action,
                                   TChannelSteps& steps) {
  Changed(TChange::kConnectFailed);
  if (ReportFailure) {
    ReportFailure = false;
    Report(action, text, steps);
  }
  SetState(1, now, kRetryMs);
}

void TChannelEngine::Written(TTicket ticket, bool ok, TChannelSteps& steps) {
  // A protocol reply that fails is not reported.
  if (!ticket) return;
  if (!ok) {
    TransmitFailed(std::move(ticket), steps);
  } else if (Confirm) {
    std::string text = kTransmitted + CommandTag(ticket.Number());
    Answer(akReport, text, std::move(ticket), steps);
  } else {
    TChannelStep done{TChannelStep::kDone};
    done.Ticket = std::move(ticket);
    steps.push_back(std::move(done));
  }
}

void TChannelEngine::TransmitFailed(TTicket ticket, TChannelSteps& steps) {
  std::string text = TransmitFailedText(ticket.Number());
  Answer(akError, text, std::move(ticket), steps);
}

std::string TChannelEngine::TransmitFailedText(int32_t number, bool confirm) {
  return confirm ? kTransmitError + CommandTag(number) : std::string(kTransmitError);
}

void TChannelEngine::BytesRead(uint32_t now, const char* data, int count, TChannelSteps& steps) {
  if (State != 3) return;
  Messages.clear();
  std::string reply;
  bool received = Protocol->Receive(data, count, Messages, reply);
  if (received) {
    for (const std::string& message : Messages) Report(akReceived, message, steps);
    ReceiveMark = now;
  }
  if (!reply.empty()) {
    TChannelStep write{TChannelStep::kWrite};
    write.Text = std::move(reply);
    steps.push_back(std::move(write));
  }
  if (!received && DropTimeout != 0 &&
      Left(now, ReceiveMark, static_cast<uint32_t>(DropTimeout)) == 0) {
    Changed(TChange::kDropped);
    Report(akReport, kDropped, steps);
    Close(now, static_cast<uint32_t>(ReconnectDelay), steps);
  }
}

void TChannelEngine::ReadingResumed(uint32_t now) {
  if (State != 3) return;
  ReceiveMark = now;
  if (Protocol) Protocol->ReadingResumed();
}

void TChannelEngine::LineLost(uint32_t now, TChannelSteps& steps) {
  if (State != 3) return;
  Changed(TChange::kLost);
  Report(akReport, kDisconnected, steps);
  Close(now, kRetryMs, steps);
}

void TChannelEngine::Command(const TCommand& command, TTicket ticket,
                             const std::string& lineStatus, TChannelSteps& steps) {
  switch (command.Action) {
    case akStatus:
      Answer(akStatus,
             std::string("Connected=") + (IsConnected() ? "YES" : "NO") +
                 ", Status=" + std::to_string(State) + ", " + lineStatus,
             std::move(ticket), steps);
      return;
    case akTransmit:
      Transmit(command, std::move(ticket), steps);
      return;
    default:
      Answer(akError, kInvalidAction + std::to_string(command.Number) + "]", std::move(ticket),
             steps);
      return;
  }
}

void TChannelEngine::Unrun(TTicket ticket, TChannelSteps& steps) {
  TransmitFailed(std::move(ticket), steps);
}

void TChannelEngine::Failed(uint32_t now, const std::string& message, TChannelSteps& steps) {
  Changed(TChange::kFailed, message);
  Report(akError, kChannelException + message + "]", steps);
  Close(now, kRetryMs, steps);
}

void TChannelEngine::Finish() { Finishing = true; }

void TChannelEngine::End(uint32_t now, TChannelSteps& steps) {
  Changed(TChange::kEnded);
  Finishing = true;
  Close(now, kRetryMs, steps);
}

uint32_t TChannelEngine::NextDue(uint32_t now) const {
  switch (State) {
    case 2:
      return Left(now, StateMark, Delay);
    case 3: {
      uint32_t due = kNever;
      if (DropTimeout != 0) due = Left(now, ReceiveMark, static_cast<uint32_t>(DropTimeout));
      // A partial frame is abandoned by a read of nothing once its time is up.
      uint32_t abandon = Protocol ? Protocol->AbandonDelay() : 0;
      if (abandon != 0) due = std::min(due, abandon);
      return due;
    }
    default:
      return 0;
  }
}

uint32_t TChannelEngine::CommandDelay(const TCommand& command) const {
  if (command.Action != akTransmit || !Protocol) return 0;
  return Protocol->TransmitDelay();
}

void TChannelEngine::SetState(int8_t state, uint32_t now, uint32_t delay) {
  if (delay == 0) {
    State = state;
    NextState = 0;
  } else {
    State = 2;
    NextState = state;
    StateMark = now;
    Delay = delay;
  }
}

void TChannelEngine::Report(TActionKind action, const std::string& text, TChannelSteps& steps) {
  TChannelStep report{TChannelStep::kReport};
  report.Action = action;
  report.Text = text;
  steps.push_back(std::move(report));
}

void TChannelEngine::Answer(TActionKind action, const std::string& text, TTicket ticket,
                            TChannelSteps& steps) {
  Report(action, text, steps);
  steps.back().Ticket = std::move(ticket);
}

void TChannelEngine::Close(uint32_t now, uint32_t delay, TChannelSteps& steps) {
  steps.push_back({TChannelStep::kDisconnect});
  SetState(1, now, delay);
}

void TChannelEngine::Transmit(const TCommand& command, TTicket ticket, TChannelSteps& steps) {
  // A channel whose configuration was refused has no protocol and never
  // opened its line.
  if (!Protocol) {
    TransmitFailed(std::move(ticket), steps);
    return;
  }
  std::string text = command.Payload + command.Suffix;
  if (command.Lrc0) text = LrcFrame(text);
  Protocol->Transmitting();
  TChannelStep write{TChannelStep::kWrite};
  write.Text = Protocol->Frame(text);
  write.Ticket = std::move(ticket);
  steps.push_back(std::move(write));
}
