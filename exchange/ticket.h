#pragma once

#include <cstdint>

class TJournal;

// The duty to finish one accepted command, exactly once.
//
// Every command the registry takes carries a ticket: the journal that keeps
// it and its id there, and the command's record number.  Whatever finishes
// the command (its bytes written whole, its answer reported, its run) hands
// the ticket on until it is consumed by Done, which marks the command done
// in the journal.  A ticket is moved, never copied, and a moved-from or
// consumed ticket is empty, so a command cannot be finished twice: whoever
// still holds it holds the duty.
//
// A live ticket destroyed without Done, a live ticket overwritten, and Done
// on an empty ticket are faults of this program.  In builds made with
// PAVOK_FATAL_TICKETS (debug and sanitizer builds) a fault ends the process
// with a message on standard error; otherwise it is counted (Faults) and
// logged, "Command left unfinished [CMD#n]" or "Command finished twice"
// (code 213), and the command stays open in the journal, to be answered or
// run again at the next start.  The unit test programs fail any test during
// which a fault was counted.
//
// A command that is not journaled (routed by a test, or a config restored
// from the channel list) carries a ticket made by Unjournaled: it must be
// finished like any other, and Done only marks nothing.
//
// Thread safety: a ticket is used by one thread at a time; it may move
// between threads with the command.  Done may run on any thread.
class TTicket {
 public:
  // Empty: owes nothing.
  TTicket() = default;
  // The command kept in `journal` under `id`; a null journal or id 0 makes
  // a ticket that is not journaled.  `journal` must outlive the ticket.
  TTicket(TJournal* journal, uint64_t id, int32_t number);
  static TTicket Unjournaled(int32_t number) { return TTicket(nullptr, 0, number); }

  TTicket(TTicket&& other) noexcept;
  TTicket& operator=(TTicket&& other) noexcept;
  TTicket(const TTicket&) = delete;
  TTicket& operator=(const TTicket&) = delete;
  ~TTicket();

  // The command is finished: marks it done in the journal and empties the
  // ticket.  Called as std::move(ticket).Done().
  void Done() &&;
  // The command cannot be finished in this run: the service stops while its
  // answer still waits to be written.  The ticket is emptied without a
  // mark, so the command stays open in the journal, to be answered or run
  // again at the next start.  No fault.
  void LeaveOpen() &&;

  // True while the ticket owes its command's end.
  bool Live() const { return Open; }
  explicit operator bool() const { return Open; }
  // The command's record number, as its answers name it ("[CMD#n]").
  int32_t Number() const { return CommandNumber; }
  uint64_t Id() const { return JournalId; }

  // Faults counted since the process started.  Any thread.
  static uint64_t Faults();

 private:
  void Clear();

  TJournal* Journal = nullptr;
  uint64_t JournalId = 0;
  int32_t CommandNumber = 0;
  bool Open = false;
};
