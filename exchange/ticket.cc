/*
 * Passes the duty to finish a command from ticket to ticket, with Open telling which one holds it.
 * A move copies the fields and empties the source, and Done and LeaveOpen empty the ticket they
 * are called on. A ticket still Open when it is destroyed or overwritten ends in Fault.
 */
#include "exchange/ticket.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <utility>

#include "exchange/journal.h"
#include "settings/log_codes.h"
#include "settings/logger.h"

namespace {

std::atomic<uint64_t> fault_count{0};

// A ticket broke its rule: see the header.  `text` is the log line.
void Fault(const std::string& text, uint64_t id) {
  fault_count.fetch_add(1, std::memory_order_relaxed);
#ifdef PAVOK_FATAL_TICKETS
  std::fprintf(stderr, "%s (journal id %llu)\n", text.c_str(), static_cast<unsigned long long>(id));
  std::abort();
#else
  (void)id;
  TLogger::Instance()->WriteLine(text, kTicketFaultCode);
#endif
}

void Unfinished(int32_t number, uint64_t id) {
  Fault(kCommandUnfinished + std::to_string(number) + "]", id);
}

}  // namespace

// If either the journal or the id is missing, both are cleared, so Done need only test Journal.
// The ticket is Open all the same.
TTicket::TTicket(TJournal* journal, uint64_t id, int32_t number)
    : Journal(id == 0 ? nullptr : journal),
      JournalId(journal == nullptr ? 0 : id),
      CommandNumber(number),
      Open(true) {}

TTicket::TTicket(TTicket&& other) noexcept
    : Journal(other.Journal),
      JournalId(other.JournalId),
      CommandNumber(other.CommandNumber),
      Open(other.Open) {
  other.Clear();
}

TTicket& TTicket::operator=(TTicket&& other) noexcept {
  // Without this, moving a live ticket onto itself would report a fault and then empty it.
  if (this == &other) return *this;
  // The duty held here would be lost.
  if (Open) Unfinished(CommandNumber, JournalId);
  Journal = other.Journal;
  JournalId = other.JournalId;
  CommandNumber = other.CommandNumber;
  Open = other.Open;
  other.Clear();
  return *this;
}

TTicket::~TTicket() {
  if (Open) Unfinished(CommandNumber, JournalId);
}

void TTicket::Done() && {
  if (!Open) {
    Fault(kCommandFinishedTwice, JournalId);
    return;
  }
  // Copied out because Clear wipes them; the ticket is already empty when the journal is called.
  TJournal* journal = Journal;
  uint64_t id = JournalId;
  Clear();
  if (journal) journal->Done(id);
}

void TTicket::LeaveOpen() && { Clear(); }

uint64_t TTicket::Faults() { return fault_count.load(std::memory_order_relaxed); }

void TTicket::Clear() {
  Journal = nullptr;
  JournalId = 0;
  CommandNumber = 0;
  Open = false;
}
