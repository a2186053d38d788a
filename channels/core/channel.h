#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "channels/core/channel_engine.h"
#include "channels/core/channel_events.h"
#include "channels/core/channel_figures.h"
#include "channels/core/channel_line.h"
#include "channels/core/channel_trace.h"
#include "common/mutex.h"
#include "common/string_list.h"
#include "common/thread.h"
#include "exchange/command.h"
#include "exchange/journal.h"
#include "exchange/record_sink.h"
#include "exchange/ticket.h"

// One configured channel: the thread that owns a line of one kind and the
// channel's engine, keeps the queue of commands addressed to the channel,
// does all the waiting and the I/O, and sends the engine's reports to the
// record sink.
//
// Threads: the registry's thread constructs the channel, calls Configure
// before Resume, and then only AddAction, AnswerUnrun, HasName, StoreConfig,
// Finish, Close and WaitFor.  Everything else runs on the channel's own
// thread.
//
// Ownership: whoever creates a channel owns it.  The channel never frees
// itself: its owner ends it (Close, or Finish at a stop), waits for its
// thread (WaitFor) and then destroys it.
//
// Commands: each is queued with its ticket (exchange/ticket.h) and the
// channel finishes each exactly once.  The engine hands the ticket to the
// step that finishes the command; a transmit's goes to the line with its
// bytes and comes back with the write's end; the runner consumes it once
// the step is carried out (the answer reported, or the bytes written).
// Whenever the thread ends, a "transmit" still queued or still in the line's
// outgoing buffer is answered with the error "Transmit", and any other
// command is run.
//
// Waits: no pass sleeps blindly.  A pass's wait ends as soon as a command is
// queued, the channel is told to end, the line has data or sends buffered
// bytes, the engine or the line has something due, or the sink has news.  A
// line that waits for its peer (WaitsForPeer) is retried when the peer
// comes, not every second.
//
// Output: every record goes to the sink, which writes it later; a record
// that answers a command takes its ticket along, and the sink finishes the
// command once the record is written.  While the sink has no room (records
// wait for the host, or cannot be written), the channel holds back: it
// stops reading a line that holds its peer back by itself (TCP: unread
// bytes fill the peer's window), and keeps at most kHeldLimit bytes of a
// line that cannot (a serial port), dropping and counting the rest.  A
// protocol's reply to received messages (BASIC's ACK) goes out only once
// their records are written.
//
// Log: what happens to the line (connected, lost, a connect that failed)
// is logged with the system's reason (TChannelEvents), and with "trace=yes"
// the bytes that cross the line go to its trace file (TChannelTrace).
//
// Order: commands run in the order queued, with one exception.  A transmit
// waits in the queue while the line's outgoing buffer is full, and so do the
// transmits behind it; any other command (a status request) is run past
// them meanwhile.  Transmits never pass each other, and the line ends their
// writes in the order it took them.
class TChannel : public TThread {
 public:
  // Created suspended.
  explicit TChannel(std::unique_ptr<TChannelLine> line);
  ~TChannel() override;

  // The engine's and then the kind's configuration; a kind that refuses its
  // own parameters is reported as "Configuration parameters error", and a
  // refusal is logged with the parameter.  "trace=yes" traces the line's
  // bytes.  `sink` and `journal` (null: nothing to flush) must outlive the
  // channel's thread.
  void Configure(const TCommand& config, TRecordSink* sink, TJournal* journal = nullptr);
  // Where the trace file goes (ending in a path delimiter) and where the
  // events are written, instead of the log folder and the log; before
  // Configure (tests).
  void SetTraceFolder(const std::string& folder) { TraceFolder = folder; }
  void SetEventWriter(TChannelEvents::TWriter writer) { Events = TChannelEvents(std::move(writer)); }

  // At most this many commands, and transmits of this many payload bytes,
  // wait in the queue; a transmit beyond either is answered "Transmit" at
  // once.
  static constexpr size_t kQueueLimit = 100000;
  // What a line that cannot hold its peer back keeps while the channel
  // holds back.
  static constexpr size_t kHeldLimit = 64 * 1024;
  static constexpr size_t kQueueBytesLimit = 64 * 1024 * 1024;
  // Other bounds (tests); before Resume.
  void SetQueueLimits(size_t commands, size_t bytes) {
    QueueLimit = commands;
    QueueBytesLimit = bytes;
  }

  // Queues a command with its ticket; the channel owns both from now on and
  // finishes the command.  Any thread.
  void AddAction(std::unique_ptr<TCommand> command, TTicket ticket);
  // True when the command names this channel (without regard to case).
  bool HasName(const TCommand& command) const;
  // Answers a transmit that will never run (left unfinished by a crash) as
  // one that was not written, and finishes it.  Any thread.
  void AnswerUnrun(TTicket ticket);
  // Appends the config record that created the channel.
  void StoreConfig(TStringList* list) const;
  // Asks the thread to work off the commands already queued and the bytes
  // still in the line's outgoing buffer, without pauses between passes, for
  // at most `limitMs`, then end.  Used at service stop.
  void Finish(unsigned limitMs);
  // Ends the channel for good (replaced, closed, or the stop's time is up).
  // A thread that runs ends after its pass and answers what is left; the
  // answer is true and the owner waits for it (WaitFor).  A channel whose
  // thread never started answers its queue at once, on the calling thread,
  // and the answer is false: nothing is left to wait for.
  bool Close();

  const std::string& GetName() const { return Name; }
  bool IsConfigured() const { return Configured; }
  // What the channel has done so far.  Made anew by Configure.
  std::shared_ptr<const TChannelFigures> GetFigures() const { return Figures; }

 protected:
  void Execute() override;
  void OnUncaught(const std::string& message) override;
  void OnWake() override;

 private:
  // A queued command and its ticket.
  struct TAction {
    std::unique_ptr<TCommand> Command;
    TTicket Ticket;
  };

  // One pass: the state's part, one read of an open line, one command.
  void RunPass();
  // The read of an open line, held back while the sink has no room.
  void ReadLine();
  // Asks the sink for room; notes when the channel starts or stops holding
  // back.
  bool OutputRoom();
  // Keeps `count` bytes of Buffer read while holding back, within
  // kHeldLimit; the rest is dropped and counted.
  void Hold(int count);
  bool Holding() const { return HeldBack && Engine.Reading(); }
  // True when a protocol reply must wait for the records before it.
  bool ReplyWaits() const;
  // Sends the replies whose messages are written.
  void SendReplies();
  // Carries out the engine's steps, feeding back what the line answered;
  // steps added meanwhile are carried out too.  A step that throws leaves
  // the steps after it to Recover.
  void RunSteps();
  void CarryOut(TChannelStep& step);
  // Carries out what is left of the steps for a thread that writes and
  // opens nothing more: reports are made, a close is done, a write is
  // answered as not written, and every ticket is consumed.
  void CloseSteps();
  // Tells the engine of the writes the line has ended since the last look.
  void TakeWriteEnds();
  void Wrote(TWriteEnd end);
  // The command of `ticket` is finished: written or answered.
  void EndCommand(TTicket ticket);
  // Hands the record to the sink, with the ticket of the command it
  // answers (empty: none).
  void Report(TActionKind action, const std::string& text, TTicket ticket = TTicket());
  // Counts a disconnect when the engine has just left the connected state,
  // and logs what changed.
  void NoteLineState();
  void NoteChange();
  // The wait at the end of a pass.
  void Pause();
  // True when a finishing thread has worked off its queue and its writes,
  // or run out of time.
  bool FinishDue();
  // Milliseconds left of a finishing thread's time.
  uint32_t FinishLeft(uint32_t now) const;
  // The channel ends, however it ends: closes the line, which ends the
  // writes still in its outgoing buffer, answers them and then the commands
  // still queued.
  void WindUp();
  void AnswerLeftovers();
  // Reports what a pass threw, closes the line and waits before reconnecting.
  void Recover(const std::string& message);
  bool PeekAction(TCommand*& command);
  // The command to run now: the first queued, or, while it is a transmit
  // that waits for room in the line's outgoing buffer, the first queued that
  // is no transmit.  False when there is none.
  bool NextAction(TCommand*& command);
  // Takes the command out of the queue, with its ticket.
  TAction TakeAction(TCommand* command);
  // Takes the queued transmits out of the queue and answers them; the other
  // commands stay to be run.
  void DropTransmits();

  std::unique_ptr<TChannelLine> Line;
  TChannelEngine Engine;
  TChannelSteps Steps;
  // The first StepsRun of Steps have been carried out.
  size_t StepsRun = 0;
  std::vector<TWriteEnd> Ends;
  // Writes handed to the line whose end has not been told yet.
  size_t WritesOut = 0;
  // Commands finished since the journal was last flushed.
  bool Unflushed = false;
  char Buffer[1024];

  // The sink's news for this channel: its records written, room again.
  std::shared_ptr<TSinkNotice> Notice;
  // The sequence number of the last "received" record handed to the sink.
  uint64_t LastReceived = 0;
  // Protocol replies waiting until the records up to After are written.
  struct TReply {
    uint64_t After;
    std::string Bytes;
  };
  std::deque<TReply> Replies;
  // The sink had no room at the last look.
  bool HeldBack = false;
  // Bytes read while holding back, and whether their drops were logged in
  // this episode.
  std::string Held;
  bool DropLogged = false;

  // Fixed by Configure before Resume, only read afterwards.
  TRecordSink* Sink = nullptr;
  TJournal* Journal = nullptr;
  std::string Name;
  std::string ConfigLine;
  bool Configured = false;
  std::shared_ptr<TChannelFigures> Figures = std::make_shared<TChannelFigures>("", "");
  // The engine was connected after the last steps.
  bool WasUp = false;
  TChannelEvents Events;
  // Null unless "trace=yes".
  std::unique_ptr<TChannelTrace> Trace;
  std::string TraceFolder;

  TCriticalSection ActionLock;
  std::deque<TAction> Actions GUARDED_BY(ActionLock);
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
