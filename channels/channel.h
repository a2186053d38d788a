#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "channels/channel_figures.h"
#include "common/mutex.h"
#include "common/thread.h"
#include "common/time.h"
#include "exchange/command.h"
#include "protocols/protocol.h"

class TFileOutput;
using TStringList = std::vector<std::string>;

// The abstract channel: one thread per configured channel that runs the
// connection state machine (1 connect, 2 wait, 3 connected), owns the queue
// of commands addressed to the channel and its framing protocol, and makes
// every report the channel sends to the host application.  The channel kinds
// supply only the line operations.
//
// Threads: the registry's thread constructs the channel, calls Configure
// before Resume, and then only AddAction, HasName, StoreConfig, Terminate,
// Finish and WaitFor.  Everything else runs on the channel's own thread.
//
// Waits: no pass sleeps blindly.  A pass's wait (WaitLine) ends as soon as a
// command is queued, the channel is told to end, or the line has data.
class TChannel : public TThread {
 public:
  // Created suspended, and freeing itself when its thread ends (the owner
  // turns that off with SetFreeOnTerminate(false) before it waits for it).
  TChannel();
  ~TChannel() override;

  // Base configuration ("drop", "reconnect", "protocol"); the kinds call it
  // first and then read their own parameters.  `output` must outlive the
  // channel's thread.
  virtual void Configure(TCommand& config, TFileOutput* output);

  // Queues a command; the channel owns it from now on.  Any thread.
  void AddAction(std::unique_ptr<TCommand> command);
  // True when the command names this channel (without regard to case).
  bool HasName(const TCommand& command) const;
  // Appends the config record that created the channel.
  void StoreConfig(TStringList* list) const;
  // Asks the thread to work off the commands already queued, without pauses
  // between passes, for at most `limitMs`, then end.  A "transmit" still
  // queued then is answered with the error "Transmit".  Used at service stop.
  void Finish(unsigned limitMs);

  const std::string& GetName() const { return Name; }
  bool IsConfigured() const { return Configured; }
  // What the channel has done so far.  Made anew by Configure.
  std::shared_ptr<const TChannelFigures> GetFigures() const { return Figures; }

 protected:
  // Line operations of the kinds.  All run on the channel's thread.
  // Opens the line; true when it is up.  Must return within about a second
  // once Terminated() is true.
  virtual bool Connect() = 0;
  // Closes the line; never fails; safe when already closed.
  virtual void Disconnect() = 0;
  // Places 0..size bytes in buffer; false when the line is lost.  Does not
  // wait for data: the engine has waited in WaitLine.
  virtual bool Read(char* buffer, int size, int& count) = 0;
  // Sends the bytes whole; false on failure.
  virtual bool Write(const std::string& data) = 0;
  // The kind's part of the status reply.
  virtual std::string GetStatusText() = 0;
  // The other end of a line that is up, as operators know it (an address
  // and port, a port name); "" where the kind cannot tell.
  virtual std::string GetPeerText();
  // Text and action of the record reported when connecting fails.
  virtual std::string GetConnectFailure(TActionKind& action);
  // Waits up to ms milliseconds, ending early on Wake/Terminate and, in
  // state 3, when the line has data to read.  The default waits for
  // Wake/Terminate only (a kind without readiness polls at the engine's
  // pace).  Kinds that wait on a socket or port override it together with
  // TThread::OnWake.
  virtual void WaitLine(unsigned ms);

  // Reports one record through the output writer.
  void Report(TActionKind action, const std::string& text);
  void SetState(int8_t state, uint32_t delay);
  bool PeekAction(TCommand*& command);
  void RemoveAction(TCommand* command);
  void ClearActions();
  void DoAction(TCommand* command);
  void DoStatus();
  void DoTransmit(TCommand* command);
  // Counts a transmit that was not written and answers it with the error
  // "Transmit".
  void ReportTransmitError();

  void Execute() override;
  void OnUncaught(const std::string& message) override;

  // Engine state, touched only by the channel thread.
  int8_t State = 1;
  uint8_t NextState = 0;
  uint32_t Delay = 0;
  bool Connected = false;
  TTime StateTimer{true};
  TTime ReceiveTimer{true};
  char Buffer[1024];

  // Fixed by Configure before Resume, only read afterwards.
  TFileOutput* Output = nullptr;
  std::string Name;
  std::string ConfigLine;
  int32_t DropTimeout = 0;
  int32_t ReconnectDelay = 0;
  std::unique_ptr<TProtocol> Protocol;
  bool Configured = false;
  std::shared_ptr<TChannelFigures> Figures = std::make_shared<TChannelFigures>("", "");

 private:
  // The state's part of a pass.
  void StateStep(bool& reportFailure);
  void ConnectStep(bool& reportFailure);
  void ReadStep();
  // The wait at the end of a pass; none while commands are queued.
  void Pause();
  // True when a finishing thread has worked off its queue or run out of time.
  bool FinishDue();
  // Answers every "transmit" still queued with the "Transmit" error.
  void AnswerLeftovers();
  // Reports what a pass threw, closes the line and waits before reconnecting.
  void Recover(const std::string& message);
  void SafeDisconnect();

  TCriticalSection ActionLock;
  std::deque<std::unique_ptr<TCommand>> Actions GUARDED_BY(ActionLock);
  std::atomic<bool> Finishing{false};
  std::atomic<uint32_t> FinishLimit{0};
  std::atomic<uint32_t> FinishMark{0};
  // Messages of one Receive call; kept to reuse its storage.
  std::vector<std::string> Messages;
};
