#include "channels/channel.h"

#include <algorithm>
#include <exception>
#include <optional>
#include <utility>

#include "common/exception.h"
#include "common/text.h"
#include "channels/kind_config.h"
#include "exchange/file_output.h"

namespace {

// Record texts of the engine.
const char kConnected[] = "Connected";
const char kDisconnected[] = "Disconnected";
const char kDropped[] = "Dropped for timeout";
const char kUnableToConnect[] = "Unable to connect";
const char kTransmitError[] = "Transmit";
const char kInvalidAction[] = "Invalid Action [CMD#";
const char kChannelException[] = "TChannel exception [";
// The message reported for something thrown that is not a std::exception.
const char kUnknownException[] = "unknown exception";

// Wait before the next connect attempt after a failure or a lost line.
constexpr uint32_t kRetryMs = 1000;
// Wait between the idle passes of a channel whose configuration was refused.
constexpr uint32_t kUnconfiguredRetryMs = 5000;
// No wait at the end of a pass lasts longer.  The kinds end their waits
// early on everything that concerns them, so an idle pass only costs a
// wake-up, which a line that stays idle should not pay every second; but the
// BASIC protocol abandons a partial frame when 3000 ms pass between two of
// its Receive calls, and an idle line must never get there.
constexpr uint32_t kLongestWaitMs = 2000;

constexpr int kMaxDropMinutes = 120;
constexpr int kMaxReconnectSeconds = 300;
constexpr int kDefaultReconnectSeconds = 30;

// Runs `work`; answers the message of whatever it threw, or nothing.
template <typename Work>
std::optional<std::string> Caught(Work&& work) {
  try {
    work();
    return std::nullopt;
  } catch (const std::exception& e) {
    return std::string(e.what());
  } catch (...) {
    return std::string(kUnknownException);
  }
}

}  // namespace

TChannel::TChannel() {
  SetFreeOnTerminate(true);
  SetState(1, 0);
}

TChannel::~TChannel() {
  // Owners wait for the thread before destroying a channel.  This is only a
  // last guard for an owner that did not: it keeps the thread from running on
  // in a freed object.
  if (!Finished()) {
    Terminate();
    WaitFor();
  }
}

void TChannel::Configure(TCommand& config, TFileOutput* output) {
  Name = config.ChannelName;
  ConfigLine = config.Line;
  Figures = std::make_shared<TChannelFigures>(Name, ChannelTypeWord(config.ChannelType));
  Configured = false;
  DropTimeout = 0;
  ReconnectDelay = 0;
  Protocol.reset();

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
    }
  }
  if (Configured) {
    Protocol = CreateProtocol(config);
    if (!Protocol) Configured = false;
  }
  Output = output;
}

void TChannel::AddAction(std::unique_ptr<TCommand> command) {
  if (!command) return;
  bool first = false;
  try {
    TLock lock(ActionLock);
    first = Actions.empty();
    Actions.push_back(std::move(command));
    Figures->QueueDepth(Actions.size());
  } catch (...) {
    // The command is freed; nothing else can be done about it here.
  }
  // The thread never waits while commands are queued, so only the first
  // command of a run has a wait to end.  Waking it for every command would
  // cost a wake-up of the line's loop per command.
  if (first) Wake();
}

bool TChannel::HasName(const TCommand& command) const {
  return SameText(Name, command.ChannelName);
}

void TChannel::StoreConfig(TStringList* list) const { list->push_back(ConfigLine); }

void TChannel::Finish(unsigned limitMs) {
  FinishLimit.store(limitMs, std::memory_order_relaxed);
  FinishMark.store(GetTickCount32(), std::memory_order_relaxed);
  Finishing.store(true, std::memory_order_release);
  Wake();
}

std::string TChannel::GetPeerText() { return std::string(); }

std::string TChannel::GetConnectFailure(TActionKind& action) {
  action = akError;
  return kUnableToConnect;
}

void TChannel::WaitLine(unsigned ms) { WaitForWork(ms); }

void TChannel::Report(TActionKind action, const std::string& text) {
  Figures->Reported(action, text);
  if (Output) Output->WriteRecord(Name, action, text);
}

void TChannel::SetState(int8_t state, uint32_t delay) {
  if (Connected && state != 3) Figures->Disconnected();
  Connected = state == 3;
  if (delay == 0) {
    State = state;
    NextState = 0;
  } else {
    State = 2;
    NextState = static_cast<uint8_t>(state);
    StateTimer.Restart();
    Delay = delay;
  }
}

bool TChannel::PeekAction(TCommand*& command) {
  TLock lock(ActionLock);
  if (Actions.empty()) return false;
  command = Actions.front().get();
  return true;
}

void TChannel::RemoveAction(TCommand* command) {
  std::unique_ptr<TCommand> removed;
  {
    TLock lock(ActionLock);
    auto found = std::find_if(Actions.begin(), Actions.end(),
                              [command](const auto& queued) { return queued.get() == command; });
    if (found == Actions.end()) return;
    removed = std::move(*found);
    Actions.erase(found);
    Figures->QueueDepth(Actions.size());
  }
  // Freed outside the lock.
}

void TChannel::ClearActions() {
  std::deque<std::unique_ptr<TCommand>> cleared;
  {
    TLock lock(ActionLock);
    cleared.swap(Actions);
    Figures->QueueDepth(0);
  }
}

void TChannel::DoAction(TCommand* command) {
  // The command leaves the queue whatever happens, so that a command that
  // throws is not tried again on every pass.
  std::optional<std::string> thrown = Caught([&] {
    switch (command->Action) {
      case akStatus:
        DoStatus();
        break;
      case akTransmit:
        DoTransmit(command);
        break;
      default:
        Report(akError, kInvalidAction + std::to_string(command->Number) + "]");
        break;
    }
  });
  RemoveAction(command);
  if (thrown) throw Exception(*thrown);
}

void TChannel::DoStatus() {
  Report(akStatus, std::string("Connected=") + (Connected ? "YES" : "NO") +
                       ", Status=" + std::to_string(State) + ", " + GetStatusText());
}

void TChannel::DoTransmit(TCommand* command) {
  // A channel whose configuration was refused has no protocol and never
  // opened its line.
  if (!Protocol) {
    ReportTransmitError();
    return;
  }
  std::string text = command->Payload + command->Suffix;
  if (command->Lrc0) text = LrcFrame(text);
  Protocol->WaitTransmit();
  std::string frame = Protocol->Frame(text);
  if (Write(frame)) {
    Figures->Written(frame.size());
  } else {
    ReportTransmitError();
  }
}

void TChannel::ReportTransmitError() {
  Figures->TransmitFailed();
  Report(akError, kTransmitError);
}

void TChannel::Execute() {
  // Whether the next failed connect is reported: once per series of
  // failures, counted from the start and from each successful connect.
  bool reportFailure = true;
  while (!Terminated()) {
    if (Finishing.load(std::memory_order_acquire) && FinishDue()) break;
    std::optional<std::string> thrown = Caught([&] {
      StateStep(reportFailure);
      TCommand* command = nullptr;
      if (PeekAction(command)) DoAction(command);
    });
    if (thrown) Recover(*thrown);
    thrown = Caught([&] { Pause(); });
    if (thrown) {
      // A kind's wait that throws must not turn the loop into a busy one.
      Recover(*thrown);
      TCommand* command = nullptr;
      if (!PeekAction(command)) WaitForWork(kLongestWaitMs);
    }
  }
  if (Finishing.load(std::memory_order_acquire)) AnswerLeftovers();
  SafeDisconnect();
}

void TChannel::OnUncaught(const std::string& message) {
  // Execute catches everything itself; this is the last resort.
  Report(akError, kChannelException + message + "]");
  SafeDisconnect();
}

void TChannel::StateStep(bool& reportFailure) {
  if (State == 2) {
    if (!StateTimer.Elapsed(Delay)) return;
    // The wait is over.  The state it led to runs in this same pass, so that
    // a status reply never finds the channel between the two.
    State = static_cast<int8_t>(NextState);
    NextState = 0;
  }
  switch (State) {
    case 1:
      ConnectStep(reportFailure);
      break;
    case 3:
      ReadStep();
      break;
    default:
      SetState(1, 0);
      break;
  }
}

void TChannel::ConnectStep(bool& reportFailure) {
  if (!Configured || !Protocol) {
    SetState(1, kUnconfiguredRetryMs);
    return;
  }
  if (Finishing.load(std::memory_order_acquire)) {
    // The service is stopping: a new line would be closed again at once, and
    // connecting would clear the commands still to be answered.
    SetState(1, kRetryMs);
    return;
  }
  ClearActions();
  Protocol->Reset();
  if (Connect()) {
    reportFailure = true;
    Figures->Connected(GetPeerText());
    Report(akReport, kConnected);
    SetState(3, 0);
    ReceiveTimer.Restart();
    return;
  }
  if (reportFailure) {
    reportFailure = false;
    TActionKind action = akError;
    std::string text = GetConnectFailure(action);
    Report(action, text);
  }
  SetState(1, kRetryMs);
}

void TChannel::ReadStep() {
  int count = 0;
  if (!Read(Buffer, static_cast<int>(sizeof(Buffer)), count)) {
    Report(akReport, kDisconnected);
    Disconnect();
    SetState(1, kRetryMs);
    return;
  }
  count = std::clamp(count, 0, static_cast<int>(sizeof(Buffer)));
  Figures->Received(static_cast<size_t>(count));
  Messages.clear();
  std::string reply;
  bool received = Protocol->Receive(Buffer, count, Messages, reply);
  // A reply that fails is not reported.
  if (!reply.empty() && Write(reply)) Figures->Replied(reply.size());
  if (received) {
    for (const std::string& message : Messages) Report(akReceived, message);
    ReceiveTimer.Restart();
  } else if (DropTimeout != 0 && ReceiveTimer.Elapsed(static_cast<unsigned>(DropTimeout))) {
    Report(akReport, kDropped);
    Disconnect();
    SetState(1, static_cast<uint32_t>(ReconnectDelay));
  }
}

void TChannel::Pause() {
  if (Terminated() || Finishing.load(std::memory_order_acquire)) return;
  TCommand* command = nullptr;
  if (PeekAction(command)) return;
  uint32_t ms = 0;
  if (State == 2) {
    ms = StateTimer.Remaining(Delay);
  } else if (State == 3) {
    ms = DropTimeout != 0 ? ReceiveTimer.Remaining(static_cast<unsigned>(DropTimeout))
                          : kLongestWaitMs;
  }
  ms = std::min(ms, kLongestWaitMs);
  if (ms > 0) WaitLine(ms);
}

bool TChannel::FinishDue() {
  TCommand* command = nullptr;
  if (!PeekAction(command)) return true;
  uint32_t spent = GetTickCount32() - FinishMark.load(std::memory_order_relaxed);
  return spent >= FinishLimit.load(std::memory_order_relaxed);
}

void TChannel::AnswerLeftovers() {
  std::deque<std::unique_ptr<TCommand>> left;
  {
    TLock lock(ActionLock);
    left.swap(Actions);
    Figures->QueueDepth(0);
  }
  for (const auto& command : left) {
    if (command->Action == akTransmit) ReportTransmitError();
  }
}

void TChannel::Recover(const std::string& message) {
  // Nothing may escape from here: this is the loop's own error handling.
  Caught([&] { Report(akError, kChannelException + message + "]"); });
  SafeDisconnect();
  SetState(1, kRetryMs);
}

void TChannel::SafeDisconnect() {
  Caught([&] { Disconnect(); });
}
