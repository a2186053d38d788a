#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "exchange/journal_entries.h"
#include "exchange/open_commands.h"
#include "exchange/record_log.h"

// What the bytes of a journal say, read as a start reads them.
struct TJournalReplay {
  // Commands accepted and not finished, with the text kept of each, and the
  // sum of those texts' sizes.
  TOpenCommands Open;
  uint64_t OpenBytes = 0;
  // The id the next accepted command gets.
  uint64_t NextId = 1;
  // The files of batches not marked archived.
  std::vector<TJournalFile> Files;
  // Stretches skipped: damaged or torn bytes, and whole entries refused
  // because their ids do not follow (see ReplayJournal); in order.
  std::vector<TLogDamage> Damage;
  // The end of the last whole entry: a torn tail beyond it is cut off
  // before anything is appended.
  uint64_t WholeEnd = 0;
};

// Reads a journal's entries in order.  Ids must follow, or the entry is
// refused as damage: a start entry comes first; open commands come right
// after it, in rising order and below its next id; a batch's first id is the
// next id expected (after damage, which may have taken a batch, any later
// one), and its ids stay below journal_entry::kIdLimit; a done mark names
// only ids handed out already (after damage, ids beyond are ignored: they
// may be those of a batch the damage took).
TJournalReplay ReplayJournal(std::string_view log);
