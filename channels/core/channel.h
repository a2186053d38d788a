#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "channels/core/channel_engine.h"
#include "channels/core/channel_figures.h"
#include "channels/core/channel_line.h"
#include "common/mutex.h"
#include "common/string_list.h"
#include "common/thread.h"
#include "exchange/command.h"
#include "exchange/journal.h"
#include "exchange/record_sink.h"

// One configured channel: the thread that owns a line of one kind and the
// channel's engine, keeps the queue of commands addressed to the channel,
// does all the waiting and the I/O, and sends the engine's reports to the
// record sink.
//
// Threads: the registry's thread constructs the channel, calls Configure
// before Resume, and then only AddAction, HasName, StoreConfig, Terminate,
// Finish and WaitFor.  Everything else runs on the channel's own thread.
//
// Waits: no pass sleeps blindly.  A pass's wait ends as soon as a command is
// queued, the channel is told to end, the line has data or sends buffered
// bytes, or the engine or the line has something due.
//
// Order: commands run in the order queued, with one exception.  A transmit
// waits in the queue while the line's outgoing buffer is full, and so do the
// transmits behind it; any other command (a status request) is run past
// them meanwhile.  Transmits never pass each other.  The engine is told how
// each write ended, in the order of the writes, once the line knows.
class TChannel : public TThread {
 public:
  // Created suspended, and freeing itself when its thread ends (the owner
  // turns that off with SetFreeOnTerminate(false) before it waits for it).
  explicit TChannel(std::unique_ptr<TChannelLine> line);
  ~TChannel() override;

  // The engine's and then the kind's configuration; a kind that refuses its
  // own parameters is reported as "Configuration parameters error".  `sink`
  // and `journal` (null: commands are not journaled) must outlive the
  // channel's thread.
  void Configure(const TCommand& config, TRecordSink* sink, TJournal* journal = nullptr);

  // At most this many commands, and transmits of this many payload bytes,
  // wait in the queue; a transmit beyond either is answered "Transmit" at
  // once.
  static constexpr size_t kQueueLimit = 100000;
  static constexpr size_t kQueueBytesLimit = 64 * 1024 * 1024;
  // Other bounds (tests); before Resume.
  void SetQueueLimits(size_t commands, size_t bytes) {
    QueueLimit = commands;
    QueueBytesLimit = bytes;
  }

  // Queues a command; the channel owns it from now on.  Any thread.
  void AddAction(std::unique_ptr<TCommand> command);
  // True when the command names this channel (without regard to case).
  bool HasName(const TCommand& command) const;
  // Answers a transmit that will never run (left unfinished by a crash) as
  // one that was not written.  Any thread.
  void AnswerUnrun(const TCommand& command);
  // Appends the config record that created the channel.
  void StoreConfig(TStringList* list) const;
  // Asks the thread to work off the commands already queued and the bytes
  // still in the line's outgoing buffer, without pauses between passes, for
  // at most `limitMs`, then end.  Used at service stop.  Whenever the thread
  // ends, a "transmit" still queued or still in the outgoing buffer is
  // answered with the error "Transmit" and any other command is run.
  void Finish(unsigned limitMs);

  const std::string& GetName() const { return Name; }
  bool IsConfigured() const { return Configured; }
  // What the channel has done so far.  Made anew by Configure.
  std::shared_ptr<const TChannelFigures> GetFigures() const { return Figures; }

 protected:
  void Execute() override;
  void OnUncaught(const std::string& message) override;
  void OnWake() override;

 private:
  // One pass: the state's part, one read of an open line, one command.
  void RunPass();
  // Carries out the engine's steps, feeding back what the line answered;
  // steps added meanwhile are carried out too.
  void RunSteps();
  // Hands the bytes of a kWrite step to the line.
  void WriteStep(TChannelStep step);
  // Tells the engine how the writes ended, oldest first, as far as known.
  void SettleWrites();
  // Tells the engine how one write ended.
  void Wrote(const TChannelStep& step, bool ok);
  // The thread ends: the writes not yet ended are lost, and reported.
  void LoseWrites();
  void Report(TActionKind action, const std::string& text);
  // The command of this journal id is finished: written or answered.  The
  // channel's thread only (others mark it done in the journal themselves).
  void MarkDone(uint64_t id);
  // Marks DoneIds done, once the steps that answer them have run.
  void MarkDoneIds();
  // Makes only the reports among the steps, for a thread that is ending or
  // recovering and touches its line no more.
  void ReportSteps();
  // Counts a disconnect when the engine has just left the connected state.
  void NoteLineState();
  // The wait at the end of a pass.
  void Pause();
  // True when a finishing thread has worked off its queue or run out of time.
  bool FinishDue();
  // Milliseconds left of a finishing thread's time.
  uint32_t FinishLeft(uint32_t now) const;
  // Answers the commands left in the queue when the thread ends, however it
  // ends: at a stop, or replaced or closed by a new config.
  void AnswerLeftovers();
  // Reports what a pass threw, closes the line and waits before reconnecting.
  void Recover(const std::string& message);
  bool PeekAction(TCommand*& command);
  // The command to run now: the first queued, or, while it is a transmit
  // that waits for room in the line's outgoing buffer, the first queued that
  // is no transmit.  False when there is none.
  bool NextAction(TCommand*& command);
  void RemoveAction(TCommand* command);
  // Takes the queued transmits out of the queue and answers them; the other
  // commands stay to be run.
  void DropTransmits();

  std::unique_ptr<TChannelLine> Line;
  TChannelEngine Engine;
  TChannelSteps Steps;
  // Transmits dropped or whose write ended, marked done once the steps that
  // answer them have run.
  std::vector<uint64_t> DoneIds;
  // Marked done since the journal was last flushed.
  bool Unflushed = false;
  char Buffer[1024];
  // A write handed to the line whose end the engine has not been told:
  // known (Ok) when the line has told or could answer at once.
  struct TWrite {
    TChannelStep Step;
    std::optional<bool> Ok;
  };
  std::deque<TWrite> Writes;
  // The first Matched writes have had the line's results matched to them.
  size_t Matched = 0;
  std::vector<bool> WriteResults;

  // Fixed by Configure before Resume, only read afterwards.
  TRecordSink* Sink = nullptr;
  TJournal* Journal = nullptr;
  std::string Name;
  std::string ConfigLine;
  bool Configured = false;
  std::shared_ptr<TChannelFigures> Figures = std::make_shared<TChannelFigures>("", "");
  // The engine was connected after the last steps.
  bool WasUp = false;

  TCriticalSection ActionLock;
  std::deque<std::unique_ptr<TCommand>> Actions GUARDED_BY(ActionLock);
  size_t QueuedBytes GUARDED_BY(ActionLock) = 0;
  // Queued commands that are no transmit.
  size_t QueuedOthers GUARDED_BY(ActionLock) = 0;
  size_t QueueLimit = kQueueLimit;
  size_t QueueBytesLimit = kQueueBytesLimit;
  std::atomic<bool> Finishing{false};
  bool EngineFinishing = false;
  std::atomic<uint32_t> FinishLimit{0};
  std::atomic<uint32_t> FinishMark{0};
};
