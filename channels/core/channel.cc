#include "channels/core/channel.h"

#include <algorithm>
#include <exception>
#include <optional>
#include <utility>

#include "channels/core/kind_config.h"
#include "common/exception.h"
#include "common/text.h"
#include "common/time.h"
#include "settings/folders.h"
#include "settings/log_codes.h"
#include "settings/logger.h"
#include "settings/settings.h"

namespace {

// The trace's note of a write that did not end written, before its size.
const char kNotWrittenNote[] = "not written: a write of ";

// The message reported for something thrown that is not a std::exception.
const char kUnknownException[] = "unknown exception";

// The wait of a channel with nothing due: it sleeps until woken, and only
// looks round on its own after this long.
constexpr uint32_t kIdleWaitMs = 3600000;
// The wait after a kind's wait threw, so that the loop does not turn busy.
constexpr uint32_t kRecoverWaitMs = 1000;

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

TChannel::TChannel(std::unique_ptr<TChannelLine> line)
    : Line(std::move(line)), Notice(std::make_shared<TSinkNotice>([this] { Wake(); })) {
  Line->Bind([this] { return Terminated(); }, [this](unsigned ms) { WaitForWork(ms); });
}

TChannel::~TChannel() {
  // The sink may hold the notice longer than the channel lives.
  Notice->Detach();
  // Owners wait for the thread before destroying a channel.  This is only a
  // last guard for an owner that did not: it keeps the thread from running on
  // in a freed object.
  if (!Finished()) {
    Terminate();
    WaitFor();
  }
}

void TChannel::Configure(const TCommand& config, TRecordSink* sink, TJournal* journal) {
  Journal = journal;
  Name = config.ChannelName;
  ConfigLine = config.Line;
  Figures = std::make_shared<TChannelFigures>(Name, ChannelTypeWord(config.ChannelType));
  Sink = sink;
  Events.SetName(Name);
  if (SameText(config.GetParam("trace"), "yes")) {
    std::string folder =
        TraceFolder.empty() ? ExtractFilePath(TSettings::Instance()->LogFileName) : TraceFolder;
    Trace = std::make_unique<TChannelTrace>(folder, Name);
  }
  Configured = Engine.Configure(config);
  if (!Configured) {
    Events.ConfigurationRefused(Engine.Refusal());
  } else if (!Line->Configure(config)) {
    Report(akError, ConfigurationErrorText(config));
    Events.ConfigurationRefused(Line->TakeFailure().Reason);
    Engine.Refuse();
    Configured = false;
  }
}

void TChannel::AddAction(std::unique_ptr<TCommand> command, TTicket ticket) {
  bool first = false;
  bool full = false;
  bool transmit = command->Action == akTransmit;
  {
    TLock lock(ActionLock);
    full = transmit &&
           (Actions.size() >= QueueLimit || QueuedBytes + command->Payload.size() > QueueBytesLimit);
    if (!full) {
      first = Actions.empty();
      QueuedBytes += command->Payload.size();
      if (!transmit) ++QueuedOthers;
      Actions.push_back({std::move(command), std::move(ticket)});
      Figures->QueueDepth(Actions.size());
    }
  }
  if (full) {
    // A line that takes nothing for a long while must not let the queue
    // grow without end: a transmit beyond the bound is answered at once.
    AnswerUnrun(std::move(ticket));
    return;
  }
  // The thread never waits while commands it can run are queued, so only the
  // first command of a run has a wait to end, and a command that may pass
  // transmits waiting for room in the line.  Waking it for every transmit
  // would cost a wake-up of the line's loop per command.
  if (first || !transmit) Wake();
}

void TChannel::AnswerUnrun(TTicket ticket) {
  std::string text = Engine.TransmitFailedText(ticket.Number());
  Report(akError, text, std::move(ticket));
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

bool TChannel::Close() {
  Terminate();
  if (Started()) return true;
  // No thread runs on the channel, and none ever will: the queue is
  // answered here.
  WindUp();
  return false;
}

void TChannel::Execute() {
  while (!Terminated()) {
    if (Finishing.load(std::memory_order_acquire)) {
      if (!EngineFinishing) {
        EngineFinishing = true;
        Engine.Finish();
      }
      if (FinishDue()) break;
    }
    std::optional<std::string> thrown = Caught([&] { RunPass(); });
    if (thrown) Recover(*thrown);
    thrown = Caught([&] { Pause(); });
    if (thrown) {
      // A kind's wait that throws must not turn the loop into a busy one.
      Recover(*thrown);
      TCommand* command = nullptr;
      if (!PeekAction(command)) WaitForWork(kRecoverWaitMs);
    }
  }
  WindUp();
}

void TChannel::OnUncaught(const std::string& message) {
  // Execute catches everything itself; this is the last resort.
  Recover(message);
}

void TChannel::OnWake() { Line->Wake(); }

void TChannel::RunPass() {
  Engine.Pass(GetTickCount32(), Steps);
  RunSteps();
  SendReplies();
  if (Engine.Reading()) ReadLine();
  TCommand* command = nullptr;
  if (!NextAction(command) || Engine.CommandDelay(*command) != 0) return;
  // The command leaves the queue whatever happens, so that a command that
  // throws is not tried again on every pass; the engine hands its ticket to
  // the step that finishes it.
  TAction action = TakeAction(command);
  std::string lineStatus;
  std::optional<std::string> thrown;
  if (action.Command->Action == akStatus)
    thrown = Caught([&] { lineStatus = Line->GetStatusText(); });
  Engine.Command(*action.Command, std::move(action.Ticket), lineStatus, Steps);
  RunSteps();
  if (thrown) throw Exception(*thrown);
}

void TChannel::RunSteps() {
  TakeWriteEnds();
  while (StepsRun < Steps.size()) {
    // Feeding a result back may add steps, which moves the list: the step is
    // taken out of it first.
    TChannelStep step = std::move(Steps[StepsRun++]);
    CarryOut(step);
    // A connect, a close or a write may have ended earlier writes.
    TakeWriteEnds();
  }
  Steps.clear();
  StepsRun = 0;
  NoteLineState();
}

void TChannel::CarryOut(TChannelStep& step) {
  switch (step.Kind) {
    case TChannelStep::kConnect:
      if (Line->Connect()) {
        Figures->Connected(Line->GetPeerText());
        Engine.Connected(GetTickCount32(), Steps);
      } else if (!Terminated()) {
        // A connect given up because the channel ends is no failure to
        // report.
        TActionKind action = akError;
        std::string text = Line->GetConnectFailure(action);
        Engine.ConnectFailed(GetTickCount32(), text, action, Steps);
      }
      break;
    case TChannelStep::kDisconnect:
      Line->Disconnect();
      // What waited for this connection goes with it; the next one looks
      // for room anew.
      Replies.clear();
      Held.clear();
      if (HeldBack) {
        HeldBack = false;
        Figures->HeldBack(false);
      }
      break;
    case TChannelStep::kDropQueue:
      DropTransmits();
      break;
    case TChannelStep::kWrite:
      if (!step.Ticket && ReplyWaits()) {
        Replies.push_back({LastReceived, std::move(step.Text)});
        break;
      }
      // The ticket goes with the bytes; the write's end brings it back.
      ++WritesOut;
      if (Trace) [[unlikely]]
        Trace->Sent(step.Text);
      Line->Send(step.Text, std::move(step.Ticket));
      break;
    case TChannelStep::kReport:
      Report(step.Action, step.Text, std::move(step.Ticket));
      break;
    case TChannelStep::kDone:
      break;
  }
  if (step.Ticket) EndCommand(std::move(step.Ticket));
}

void TChannel::CloseSteps() {
  TakeWriteEnds();
  while (StepsRun < Steps.size()) {
    TChannelStep step = std::move(Steps[StepsRun++]);
    switch (step.Kind) {
      case TChannelStep::kDisconnect:
        Caught([&] { Line->Disconnect(); });
        break;
      case TChannelStep::kWrite:
        Engine.Written(std::move(step.Ticket), false, Steps);
        break;
      case TChannelStep::kReport:
        Report(step.Action, step.Text, std::move(step.Ticket));
        break;
      default:
        // No line is opened and no queue dropped any more.
        break;
    }
    if (step.Ticket) EndCommand(std::move(step.Ticket));
    TakeWriteEnds();
  }
  Steps.clear();
  StepsRun = 0;
  NoteLineState();
}

void TChannel::TakeWriteEnds() {
  Line->TakeWriteEnds(Ends);
  for (TWriteEnd& end : Ends) Wrote(std::move(end));
  Ends.clear();
}

void TChannel::Wrote(TWriteEnd end) {
  --WritesOut;
  if (Trace && !end.Ok) [[unlikely]]
    Trace->Note(kNotWrittenNote + std::to_string(end.Bytes) + " bytes");
  if (end.Ok) {
    if (end.Ticket) {
      Figures->Written(end.Bytes);
    } else {
      Figures->Replied(end.Bytes);
    }
  }
  Engine.Written(std::move(end.Ticket), end.Ok, Steps);
}

void TChannel::EndCommand(TTicket ticket) {
  std::move(ticket).Done();
  Unflushed = true;
}

void TChannel::Report(TActionKind action, const std::string& text, TTicket ticket) {
  Figures->Reported(action, text);
  if (!Sink) {
    if (ticket) EndCommand(std::move(ticket));
    return;
  }
  // Only what a protocol reply may wait for asks for news.
  bool received = action == akReceived;
  uint64_t seq = Sink->WriteRecord(Name, action, text, std::move(ticket),
                                   received ? Notice : nullptr);
  if (received) LastReceived = seq;
}

void TChannel::ReadLine() {
  bool room = OutputRoom();
  // Bytes left unread hold a TCP peer back: its window fills.
  if (!room && Line->PushesBack()) return;
  int count = 0;
  bool up = Line->Read(Buffer, static_cast<int>(sizeof(Buffer)), count);
  count = std::clamp(count, 0, static_cast<int>(sizeof(Buffer)));
  if (count > 0) {
    Figures->Received(static_cast<size_t>(count));
    if (Trace) [[unlikely]]
      Trace->Received(std::string_view(Buffer, static_cast<size_t>(count)));
  }
  if (!room && up) {
    Hold(count);
    return;
  }
  uint32_t now = GetTickCount32();
  if (!Held.empty()) {
    std::string held;
    held.swap(Held);
    Engine.BytesRead(now, held.data(), static_cast<int>(held.size()), Steps);
  }
  if (up) {
    Engine.BytesRead(now, Buffer, count, Steps);
  } else {
    Engine.LineLost(now, Steps);
  }
  RunSteps();
}

bool TChannel::OutputRoom() {
  bool room = !Sink || Sink->HasRoom(Notice);
  if (room != HeldBack) return room;
  HeldBack = !room;
  Figures->HeldBack(HeldBack);
  if (room) {
    // The pause was ours, not the peer's.
    Engine.ReadingResumed(GetTickCount32());
    DropLogged = false;
  }
  return room;
}

void TChannel::Hold(int count) {
  size_t kept = std::min(static_cast<size_t>(count), kHeldLimit - Held.size());
  Held.append(Buffer, kept);
  size_t dropped = static_cast<size_t>(count) - kept;
  if (dropped == 0) return;
  Figures->Dropped(dropped);
  if (DropLogged) return;
  DropLogged = true;
  TLogger::Instance()->WriteLine(kReceivedDropped + Name + "]", kReceivedDroppedCode);
}

bool TChannel::ReplyWaits() const {
  return !Replies.empty() || Notice->Written() < LastReceived;
}

void TChannel::SendReplies() {
  uint64_t written = Notice->Written();
  while (!Replies.empty() && Replies.front().After <= written) {
    std::string bytes = std::move(Replies.front().Bytes);
    Replies.pop_front();
    ++WritesOut;
    if (Trace) [[unlikely]]
      Trace->Sent(bytes);
    Line->Send(bytes, TTicket());
  }
}

void TChannel::NoteLineState() {
  bool up = Engine.IsConnected();
  if (WasUp && !up) Figures->Disconnected();
  NoteChange();
  WasUp = up;
}

void TChannel::NoteChange() {
  TChannelEngine::TChange change = Engine.TakeChange();
  if (change.Kind == TChannelEngine::TChange::kNone && !Events.Holding()) return;
  uint32_t now = GetTickCount32();
  Events.Tick(now);
  if (change.Kind == TChannelEngine::TChange::kNone) return;
  std::string peer =
      change.Kind == TChannelEngine::TChange::kConnected ? Line->GetPeerText() : std::string();
  std::string text = Events.Changed(now, change, Line->TakeFailure(), WasUp, peer);
  if (Trace && !text.empty()) Trace->Note(text);
}

void TChannel::Pause() {
  if (Terminated()) return;
  bool finishing = Finishing.load(std::memory_order_acquire);
  uint32_t now = GetTickCount32();
  uint32_t ms = 0;
  TCommand* command = nullptr;
  if (NextAction(command)) {
    // Queued commands run pass after pass, unless the first must wait; a
    // finishing thread does not wait for them.  Transmits that go one after
    // the other leave the line in one write.
    ms = Engine.CommandDelay(*command);
    if (ms != 0 || command->Action != akTransmit || finishing) Line->Flush();
    if (finishing) return;
  } else {
    Line->Flush();
    // Nothing to run (transmits may wait for room in the line): the wait
    // ends at the engine's or the line's next deadline, on work, or as the
    // line sends buffered bytes; never on a tick of its own.  The engine's
    // deadlines of an open line concern reading, which waits while the
    // channel holds back.
    ms = Holding() ? TChannelEngine::kNever : Engine.NextDue(now);
    // A line that waits for its peer wakes the channel as one comes; until
    // then a retry would find nothing.
    if (!Engine.Reading() && Line->WaitsForPeer()) ms = TChannelEngine::kNever;
    unsigned lineDue = Line->NextDue();
    if (lineDue != 0) ms = std::min<uint32_t>(ms, lineDue);
    if (finishing) ms = std::min(ms, FinishLeft(now));
  }
  ms = std::min(ms, kIdleWaitMs);
  if (!Replies.empty() && Replies.front().After <= Notice->Written()) ms = 0;
  if (ms == 0 || WakeEvent.TryTake()) return;
  // What is finished is marked before the channel sleeps.
  if (Unflushed) {
    Unflushed = false;
    if (Journal) Journal->Flush();
  }
  Line->Wait(ms, Engine.Reading() && !(Holding() && Line->PushesBack()));
}

bool TChannel::FinishDue() {
  TCommand* command = nullptr;
  if (!PeekAction(command) && WritesOut == 0) return true;
  return FinishLeft(GetTickCount32()) == 0;
}

uint32_t TChannel::FinishLeft(uint32_t now) const {
  uint32_t spent = now - FinishMark.load(std::memory_order_relaxed);
  uint32_t limit = FinishLimit.load(std::memory_order_relaxed);
  return spent >= limit ? 0 : limit - spent;
}

void TChannel::WindUp() {
  // Closing the line ends the writes still in its outgoing buffer as lost;
  // they are answered first, as the oldest.
  Caught([&] { Line->Flush(); });
  Caught([&] { Engine.End(GetTickCount32(), Steps); });
  CloseSteps();
  AnswerLeftovers();
  if (Journal) Journal->Flush();
  Unflushed = false;
}

void TChannel::AnswerLeftovers() {
  std::deque<TAction> left;
  {
    TLock lock(ActionLock);
    left.swap(Actions);
    QueuedBytes = 0;
    QueuedOthers = 0;
    Figures->QueueDepth(0);
  }
  // Every command the channel was given gets its answer: a transmit that
  // never reached the line is answered as failed, anything else is run as
  // it would have been (a status reply shows the channel as it is now).
  for (TAction& action : left) {
    if (action.Command->Action == akTransmit) {
      Engine.Unrun(std::move(action.Ticket), Steps);
    } else {
      std::string lineStatus;
      if (action.Command->Action == akStatus)
        Caught([&] { lineStatus = Line->GetStatusText(); });
      Engine.Command(*action.Command, std::move(action.Ticket), lineStatus, Steps);
    }
    CloseSteps();
  }
}

void TChannel::Recover(const std::string& message) {
  // Nothing may escape from here: this is the loop's own error handling.
  // The steps the throw left are answered with the failure's own.
  Caught([&] { Engine.Failed(GetTickCount32(), message, Steps); });
  CloseSteps();
}

bool TChannel::PeekAction(TCommand*& command) {
  TLock lock(ActionLock);
  if (Actions.empty()) return false;
  command = Actions.front().Command.get();
  return true;
}

bool TChannel::NextAction(TCommand*& command) {
  bool room = Line->HasRoom();
  TLock lock(ActionLock);
  if (Actions.empty()) return false;
  command = Actions.front().Command.get();
  if (room || command->Action != akTransmit) return true;
  if (QueuedOthers == 0) return false;
  auto other = std::find_if(Actions.begin(), Actions.end(), [](const TAction& queued) {
    return queued.Command->Action != akTransmit;
  });
  command = other->Command.get();
  return true;
}

TChannel::TAction TChannel::TakeAction(TCommand* command) {
  TLock lock(ActionLock);
  auto found = std::find_if(Actions.begin(), Actions.end(), [command](const TAction& queued) {
    return queued.Command.get() == command;
  });
  // Moved out first: erasing then only fills the emptied place.
  TAction taken = std::move(*found);
  Actions.erase(found);
  QueuedBytes -= taken.Command->Payload.size();
  if (taken.Command->Action != akTransmit) --QueuedOthers;
  Figures->QueueDepth(Actions.size());
  return taken;
}

void TChannel::DropTransmits() {
  std::deque<TAction> dropped;
  {
    TLock lock(ActionLock);
    std::deque<TAction> kept;
    for (TAction& action : Actions) {
      if (action.Command->Action == akTransmit) {
        QueuedBytes -= action.Command->Payload.size();
        dropped.push_back(std::move(action));
      } else {
        kept.push_back(std::move(action));
      }
    }
    Actions.swap(kept);
    Figures->QueueDepth(Actions.size());
  }
  // Their answers come after the steps already asked for.
  for (TAction& action : dropped) Engine.Unrun(std::move(action.Ticket), Steps);
}
