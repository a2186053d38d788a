#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "exchange/command.h"
#include "exchange/ticket.h"
#include "protocols/protocol.h"

// One thing the engine asks its runner to do, in the order asked.
//
// A step that finishes a command carries the command's ticket: a report
// that answers it, kDone, and the kWrite of a transmit's bytes.  The runner
// consumes the ticket once it has carried the step out; a write's ticket
// goes with the bytes to the line and comes back with the write's end
// (TChannelEngine::Written), which finishes the command.
struct TChannelStep {
  enum TKind : uint8_t {
    kConnect,     // open the line and tell the engine how it went
    kDisconnect,  // close the line
    kDropQueue,   // drop the transmits still queued (each is answered)
    kWrite,       // write Text to the line and tell the engine how it went
    kReport,      // send the record (Action, Text) to the host application
    kDone,        // nothing to do but finish the command of Ticket
  };

  TChannelStep(TKind kind = kReport) : Kind(kind) {}  // NOLINT: a step is its kind

  TKind Kind;
  TActionKind Action = akNone;
  std::string Text;
  // The command this step finishes; on a kWrite the transmit whose bytes
  // these are (empty for a protocol reply).
  TTicket Ticket;
};
using TChannelSteps = std::vector<TChannelStep>;

// The rules of a channel as plain code: the connection states (1 connect,
// 2 wait, 3 connected), the failure-report rule, the drop timeout, the
// reconnect delay, the framing of transmits and the unframing of what the
// line delivers, the answers to queued commands and the end at a stop.
//
// The engine owns no thread, clock, line or queue.  Its runner feeds it
// events, each with the current tick count, and carries out the steps it
// appends; tick counts are compared as unsigned 32-bit differences, so the
// wrap of the counter does no harm.
//
// A pass of the runner: Pass; when Reading, one read of the line fed as
// BytesRead or LineLost; then at most one queued command through Command.
// Every command handed to the engine (Command, Unrun) ends in exactly one
// step that carries its ticket.
//
// Thread safety: none; one thread (the channel's) uses it after Configure.
class TChannelEngine {
 public:
  // What last changed the line, for the runner's log (see TakeChange).
  struct TChange {
    enum TKind : uint8_t {
      kNone,
      kConnected,      // Connected
      kConnectFailed,  // ConnectFailed
      kLost,           // LineLost while connected
      kDropped,        // closed for the drop timeout
      kFailed,         // Failed; Text is what was thrown
      kEnded,          // End
    };
    TKind Kind = kNone;
    std::string Text;
  };

  // Wait before the next connect attempt after a failure or a lost line.
  static constexpr uint32_t kRetryMs = 1000;
  // Wait between the idle passes of a channel whose configuration was refused.
  static constexpr uint32_t kUnconfiguredRetryMs = 5000;
  // NextDue's answer when nothing is due until an event comes.
  static constexpr uint32_t kNever = UINT32_MAX;

  TChannelEngine();
  ~TChannelEngine();
  TChannelEngine(const TChannelEngine&) = delete;
  TChannelEngine& operator=(const TChannelEngine&) = delete;

  // The base configuration ("drop", "reconnect", "protocol"); answers
  // whether it was taken.  Reports nothing; Refusal names the parameter
  // refused.
  bool Configure(const TCommand& config);
  // The parameter the last Configure refused and what it takes
  // ("drop=121 (0 to 120)"); "" when it took the configuration.
  const std::string& Refusal() const { return Refused; }
  // The kind refused its own parameters: the channel never connects.
  void Refuse();

  // Time has passed: the state's part of a pass.
  void Pass(uint32_t now, TChannelSteps& steps);
  // Results of the steps kConnect and kWrite.  `text` and `action` are the
  // kind's record for a failed connect.
  void Connected(uint32_t now, TChannelSteps& steps);
  void ConnectFailed(uint32_t now, const std::string& text, TActionKind action,
                     TChannelSteps& steps);
  // A write has ended: every byte written (ok), or not.  `ticket` is the
  // one its kWrite carried: a transmit's is answered as the configuration
  // asks and finished; a protocol reply's (empty) is not reported.
  void Written(TTicket ticket, bool ok, TChannelSteps& steps);
  // What one read of the line gave (count may be 0), or that it is lost.
  // The messages are reported before the protocol's reply, which the
  // runner sends once their records are written.
  void BytesRead(uint32_t now, const char* data, int count, TChannelSteps& steps);
  // The runner reads again after holding back: the pause counts neither
  // toward the drop timeout nor as a pause inside a frame.
  void ReadingResumed(uint32_t now);
  void LineLost(uint32_t now, TChannelSteps& steps);
  // Runs the first queued command, once CommandDelay answers 0, and hands
  // its ticket to the steps that finish it.  `lineStatus` is the kind's part
  // of the status reply (asked only for a "status").
  void Command(const TCommand& command, TTicket ticket, const std::string& lineStatus,
               TChannelSteps& steps);
  // A transmit that will never reach the line: the queue it waited in was
  // dropped, or the channel ended.  It is answered as a failed one.  Other
  // commands are not the engine's to drop: they are run (Command).
  void Unrun(TTicket ticket, TChannelSteps& steps);
  // A pass threw: reports it, closes the line and tries again later.
  void Failed(uint32_t now, const std::string& message, TChannelSteps& steps);
  // The service stops: no new line is opened from now on.
  void Finish();
  // The channel ends: the line is closed, whatever the state, and no other
  // is opened.
  void End(uint32_t now, TChannelSteps& steps);

  // Whether the runner reads the line in this pass (state 3).
  bool Reading() const { return State == 3; }
  bool IsConnected() const { return State == 3; }
  bool IsConfigured() const { return Configured; }
  int GetState() const { return State; }
  int32_t GetDropTimeout() const { return DropTimeout; }
  int32_t GetReconnectDelay() const { return ReconnectDelay; }
  // The change since the last call, and forgets it: the last one when
  // several came in between (the runner asks after each batch of steps,
  // which holds one at most).
  TChange TakeChange();
  // Milliseconds from `now` until a pass has something to do without any
  // event from outside; kNever when nothing is due.
  uint32_t NextDue(uint32_t now) const;
  // The "error" text that answers the transmit numbered `number` when it is
  // not written.  Fixed by Configure, so any thread may ask afterwards.
  std::string TransmitFailedText(int32_t number) const {
    return TransmitFailedText(number, Confirm);
  }
  // The same for a channel with confirmation (`confirm`) or without.
  static std::string TransmitFailedText(int32_t number, bool confirm);
  // Milliseconds before `command`, the first queued, may run; 0: at once.
  uint32_t CommandDelay(const TCommand& command) const;

 private:
  void SetState(int8_t state, uint32_t now, uint32_t delay);
  void Report(TActionKind action, const std::string& text, TChannelSteps& steps);
  void Close(uint32_t now, uint32_t delay, TChannelSteps& steps);
  // A report that finishes the command of `ticket`.
  void Answer(TActionKind action, const std::string& text, TTicket ticket, TChannelSteps& steps);
  void Transmit(const TCommand& command, TTicket ticket, TChannelSteps& steps);
  // "Transmit", or with confirmation "Transmit [CMD#n]", as an "error".
  void TransmitFailed(TTicket ticket, TChannelSteps& steps);
  void Changed(TChange::TKind kind, std::string text = std::string());

  // Connection state, as the status reply shows it.
  int8_t State = 1;
  int8_t NextState = 0;
  uint32_t Delay = 0;
  uint32_t StateMark = 0;
  // When the last complete message arrived (or the line came up).
  uint32_t ReceiveMark = 0;
  // Whether the next failed connect is reported: once per series of
  // failures, counted from the start and from each successful connect.
  bool ReportFailure = true;
  bool Finishing = false;
  // A connect has been attempted since the channel started.
  bool Tried = false;

  bool Configured = false;
  std::string Refused;
  TChange Change;
  // "confirm=yes": every transmit is answered, written or not.
  bool Confirm = false;
  int32_t DropTimeout = 0;
  int32_t ReconnectDelay = 0;
  std::unique_ptr<TProtocol> Protocol;
  // Messages of one Receive call; kept to reuse its storage.
  std::vector<std::string> Messages;
};
