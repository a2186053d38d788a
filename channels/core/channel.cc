#include "channels/core/channel.h"

#include <algorithm>
#include <exception>
#include <iterator>
#include <optional>
#include <utility>

#include "channels/core/kind_config.h"
#include "common/exception.h"
#include "common/text.h"
#include "common/time.h"

namespace {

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

TChannel::TChannel(std::unique_ptr<TChannelLine> line) : Line(std::move(line)) {
  SetFreeOnTerminate(true);
  Line->Bind([this] { return Terminated(); }, [this](unsigned ms) { WaitForWork(ms); });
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

void TChannel::Configure(const TCommand& config, TRecordSink* sink, TJournal* journal) {
  Journal = journal;
  Name = config.ChannelName;
  ConfigLine = config.Line;
  Figures = std::make_shared<TChannelFigures>(Name, ChannelTypeWord(config.ChannelType));
  Sink = sink;
  Configured = Engine.Configure(config);
  if (Configured && !Line->Configure(config)) {
    Report(akError, ConfigurationErrorText(config));
    Engine.Refuse();
    Configured = false;
  }
}

void TChannel::AddAction(std::unique_ptr<TCommand> command) {
  if (!command) return;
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
      Actions.push_back(std::move(command));
      Figures->QueueDepth(Actions.size());
    }
  }
  if (full) {
    // A line that takes nothing for a long while must not let the queue
    // grow without end: a transmit beyond the bound is answered at once.
    Report(akError, Engine.TransmitFailedText(command->Number));
    if (Journal) Journal->Done(command->JournalId);
    return;
  }
  // The thread never waits while commands it can run are queued, so only the
  // first command of a run has a wait to end, and a command that may pass
  // transmits waiting for room in the line.  Waking it for every transmit
  // would cost a wake-up of the line's loop per command.
  if (first || !transmit) Wake();
}

void TChannel::AnswerUnrun(const TCommand& command) {
  Report(akError, Engine.TransmitFailedText(command.Number));
  if (Journal) Journal->Done(command.JournalId);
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
  Caught([&] { LoseWrites(); });
  AnswerLeftovers();
  Caught([&] { Line->Disconnect(); });
  if (Journal) Journal->Flush();
}

void TChannel::OnUncaught(const std::string& message) {
  // Execute catches everything itself; this is the last resort.
  Recover(message);
}

void TChannel::OnWake() { Line->Wake(); }

void TChannel::RunPass() {
  Steps.clear();
  Engine.Pass(GetTickCount32(), Steps);
  RunSteps();
  if (Engine.Reading()) {
    int count = 0;
    bool up = Line->Read(Buffer, static_cast<int>(sizeof(Buffer)), count);
    Steps.clear();
    if (up) {
      count = std::clamp(count, 0, static_cast<int>(sizeof(Buffer)));
      if (count > 0) Figures->Received(static_cast<size_t>(count));
      Engine.BytesRead(GetTickCount32(), Buffer, count, Steps);
    } else {
      Engine.LineLost(GetTickCount32(), Steps);
    }
    RunSteps();
  }
  TCommand* command = nullptr;
  if (!NextAction(command)) return;
  // The command leaves the queue whatever happens, so that a command that
  // throws is not tried again on every pass.
  bool done = true;
  std::optional<std::string> thrown = Caught([&] {
    Steps.clear();
    std::string lineStatus = command->Action == akStatus ? Line->GetStatusText() : "";
    done = Engine.Command(*command, lineStatus, Steps);
    RunSteps();
  });
  if (done) {
    uint64_t id = command->JournalId;
    // A transmit whose bytes wait in the line's buffer is done once they
    // have left it (Wrote).
    bool writing = command->Action == akTransmit && !Writes.empty() &&
                   Writes.back().Step.Transmit && Writes.back().Step.Id == id;
    RemoveAction(command);
    if (!writing) MarkDone(id);
  }
  if (thrown) throw Exception(*thrown);
}

void TChannel::RunSteps() {
  SettleWrites();
  for (size_t i = 0; i < Steps.size(); ++i) {
    // Feeding a result back may add steps, which moves the list: a step that
    // does is taken out of it first.
    switch (Steps[i].Kind) {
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
        break;
      case TChannelStep::kDropQueue:
        DropTransmits();
        break;
      case TChannelStep::kWrite:
        WriteStep(std::move(Steps[i]));
        break;
      case TChannelStep::kReport:
        Report(Steps[i].Action, Steps[i].Text);
        break;
    }
    // A connect, a close or a write may have ended earlier writes.
    SettleWrites();
  }
  Steps.clear();
  MarkDoneIds();
  NoteLineState();
}

void TChannel::WriteStep(TChannelStep step) {
  bool taken = false;
  try {
    taken = Line->Write(step.Text);
  } catch (...) {
    // Answered as not written when the pass recovers.
    Writes.push_back({std::move(step), false});
    throw;
  }
  std::optional<bool> ok;
  if (!taken || !Line->Buffered()) ok = taken;
  if (ok && Writes.empty()) {
    Wrote(step, *ok);
    return;
  }
  Writes.push_back({std::move(step), ok});
}

void TChannel::SettleWrites() {
  if (Writes.empty()) return;
  WriteResults.clear();
  Line->TakeWriteResults(WriteResults);
  // The line tells only of the writes it took, in order; the others are
  // known already.
  for (size_t r = 0; r < WriteResults.size() && Matched < Writes.size(); ++Matched) {
    TWrite& write = Writes[Matched];
    if (!write.Ok) write.Ok = WriteResults[r++];
  }
  while (!Writes.empty() && Writes.front().Ok) {
    TWrite write = std::move(Writes.front());
    Writes.pop_front();
    if (Matched != 0) --Matched;
    Wrote(write.Step, *write.Ok);
  }
}

void TChannel::Wrote(const TChannelStep& step, bool ok) {
  if (ok) {
    if (step.Transmit) {
      Figures->Written(step.Text.size());
    } else {
      Figures->Replied(step.Text.size());
    }
  }
  Engine.Written(step, ok, Steps);
  // Marked done once the steps that answer it have run.
  if (step.Transmit) DoneIds.push_back(step.Id);
}

void TChannel::LoseWrites() {
  Steps.clear();
  SettleWrites();
  // What is still in the outgoing buffer goes with the line.
  for (const TWrite& write : Writes) Wrote(write.Step, write.Ok.value_or(false));
  Writes.clear();
  Matched = 0;
  ReportSteps();
  Steps.clear();
  MarkDoneIds();
}

void TChannel::Report(TActionKind action, const std::string& text) {
  Figures->Reported(action, text);
  if (Sink) Sink->WriteRecord(Name, action, text);
}

void TChannel::MarkDoneIds() {
  for (uint64_t id : DoneIds) MarkDone(id);
  DoneIds.clear();
}

void TChannel::MarkDone(uint64_t id) {
  if (!Journal || id == 0) return;
  Journal->Done(id);
  Unflushed = true;
}

void TChannel::ReportSteps() {
  for (const TChannelStep& step : Steps) {
    if (step.Kind == TChannelStep::kReport) Report(step.Action, step.Text);
  }
}

void TChannel::NoteLineState() {
  bool up = Engine.IsConnected();
  if (WasUp && !up) Figures->Disconnected();
  WasUp = up;
}

void TChannel::Pause() {
  if (Terminated()) return;
  bool finishing = Finishing.load(std::memory_order_acquire);
  uint32_t now = GetTickCount32();
  uint32_t ms = 0;
  TCommand* command = nullptr;
  if (NextAction(command)) {
    // Queued commands run pass after pass, unless the first must wait; a
    // finishing thread does not wait for them.
    if (finishing) return;
    ms = Engine.CommandDelay(*command);
  } else {
    // Nothing to run (transmits may wait for room in the line): the wait
    // ends at the engine's or the line's next deadline, on work, or as the
    // line sends buffered bytes; never on a tick of its own.
    ms = Engine.NextDue(now);
    unsigned lineDue = Line->NextDue();
    if (lineDue != 0) ms = std::min<uint32_t>(ms, lineDue);
    if (finishing) ms = std::min(ms, FinishLeft(now));
  }
  ms = std::min(ms, kIdleWaitMs);
  if (ms == 0 || WakeEvent.TryTake()) return;
  // What is finished is marked before the channel sleeps.
  if (Unflushed) {
    Unflushed = false;
    Journal->Flush();
  }
  Line->Wait(ms, Engine.Reading());
}

bool TChannel::FinishDue() {
  TCommand* command = nullptr;
  if (!PeekAction(command) && Writes.empty()) return true;
  return FinishLeft(GetTickCount32()) == 0;
}

uint32_t TChannel::FinishLeft(uint32_t now) const {
  uint32_t spent = now - FinishMark.load(std::memory_order_relaxed);
  uint32_t limit = FinishLimit.load(std::memory_order_relaxed);
  return spent >= limit ? 0 : limit - spent;
}

void TChannel::AnswerLeftovers() {
  std::deque<std::unique_ptr<TCommand>> left;
  {
    TLock lock(ActionLock);
    left.swap(Actions);
    QueuedBytes = 0;
    QueuedOthers = 0;
    Figures->QueueDepth(0);
  }
  // Every command the channel was given gets its answer: a transmit that
  // never reached the line is answered as failed, anything else is run as
  // it would have been (a status reply shows the line as it is now).
  for (const auto& command : left) {
    Caught([&] {
      Steps.clear();
      if (command->Action == akTransmit) {
        Engine.Unrun(*command, Steps);
      } else {
        std::string lineStatus = command->Action == akStatus ? Line->GetStatusText() : "";
        Engine.Command(*command, lineStatus, Steps);
      }
      ReportSteps();
    });
    MarkDone(command->JournalId);
  }
  Steps.clear();
}

void TChannel::Recover(const std::string& message) {
  // Nothing may escape from here: this is the loop's own error handling.
  Caught([&] {
    Steps.clear();
    Engine.Failed(GetTickCount32(), message, Steps);
    ReportSteps();
  });
  Steps.clear();
  NoteLineState();
  Caught([&] { Line->Disconnect(); });
  // The writes the close ended are answered.
  Caught([&] {
    SettleWrites();
    ReportSteps();
  });
  Steps.clear();
  MarkDoneIds();
}

bool TChannel::PeekAction(TCommand*& command) {
  TLock lock(ActionLock);
  if (Actions.empty()) return false;
  command = Actions.front().get();
  return true;
}

bool TChannel::NextAction(TCommand*& command) {
  bool room = Line->HasRoom();
  TLock lock(ActionLock);
  if (Actions.empty()) return false;
  command = Actions.front().get();
  if (room || command->Action != akTransmit) return true;
  if (QueuedOthers == 0) return false;
  auto other = std::find_if(Actions.begin(), Actions.end(),
                            [](const auto& queued) { return queued->Action != akTransmit; });
  command = other->get();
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
    QueuedBytes -= removed->Payload.size();
    if (removed->Action != akTransmit) --QueuedOthers;
    Figures->QueueDepth(Actions.size());
  }
  // Freed outside the lock.
}

void TChannel::DropTransmits() {
  std::deque<std::unique_ptr<TCommand>> dropped;
  {
    TLock lock(ActionLock);
    auto firstKept = std::stable_partition(Actions.begin(), Actions.end(), [](const auto& c) {
      return c->Action == akTransmit;
    });
    std::move(Actions.begin(), firstKept, std::back_inserter(dropped));
    Actions.erase(Actions.begin(), firstKept);
    for (const auto& command : dropped) QueuedBytes -= command->Payload.size();
    Figures->QueueDepth(Actions.size());
  }
  // Their answers come after the steps already asked for.
  for (const auto& command : dropped) {
    Engine.Unrun(*command, Steps);
    DoneIds.push_back(command->JournalId);
  }
}
