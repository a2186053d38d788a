/*
 * Rebuilds the state a journal describes by running its entries in order through a small state
 * machine. ReplayJournal decodes each entry and hands it to a TReplay, which changes the shared
 * result only when the ids fit. Refused entries and damage met by the reader go into one list, and
 * both loosen the id checks until an accepted start or batch fixes the next id again.
 */
#include "exchange/journal_replay.h"

#include <algorithm>
#include <string>

using journal_entry::kIdLimit;

namespace {

// The rules of ReplayJournal, applied one entry at a time.
class TReplay {
 public:
  explicit TReplay(TJournalReplay& result) : Result(result) {}

  // Applies the entry; false (and nothing applied) when it is refused.
  bool Apply(const TJournalEntryFields& entry);
  // Damage came before the next entry: ids may have been lost.
  void Damaged() { Loose = true; }

 private:
  bool Start(uint64_t nextId);
  bool Open(uint64_t id, std::string_view text);
  bool Batch(const TJournalEntryFields& entry);
  bool Done(const std::vector<uint64_t>& ids);

  TJournalReplay& Result;
  bool Loose = false;
  bool Applied = false;      // an entry was applied
  bool OpenPhase = true;     // nothing but a start and open commands so far
  // Starting at 0 makes Open refuse id 0 without a check of its own.
  uint64_t LastOpen = 0;
};

bool TReplay::Apply(const TJournalEntryFields& entry) {
  bool ok = false;
  switch (entry.Type) {
    case journal_entry::kStart:
      ok = Start(entry.Id);
      break;
    case journal_entry::kOpen:
      ok = Open(entry.Id, entry.Texts.front());
      break;
    case journal_entry::kBatch:
      ok = Batch(entry);
      break;
    case journal_entry::kDone:
      ok = Done(entry.Ids);
      break;
    case journal_entry::kArchived:
      ok = true;
      Result.Files.clear();
      OpenPhase = false;
      break;
  }
  Applied |= ok;
  return ok;
}

bool TReplay::Start(uint64_t nextId) {
  if (Applied || nextId == 0 || nextId > kIdLimit) return false;
  Result.NextId = nextId;
  Loose = false;
  return true;
}

bool TReplay::Open(uint64_t id, std::string_view text) {
  if (!OpenPhase || id <= LastOpen || id >= (Loose ? kIdLimit : Result.NextId)) return false;
  LastOpen = id;
  // This raises NextId only after damage; otherwise id is already below it.
  Result.NextId = std::max(Result.NextId, id + 1);
  Result.OpenBytes += text.size();
  Result.Open.Add(id, std::string(text));
  return true;
}

bool TReplay::Batch(const TJournalEntryFields& entry) {
  uint64_t first = entry.Id, count = entry.Texts.size();
  bool follows = first == Result.NextId || (Loose && first > Result.NextId);
  // With first at most kIdLimit the subtraction cannot wrap, whereas first + count could:
  // UINT64_MAX plus 2 gives 1. A batch of no records passes, adding its files and leaving NextId
  // at first.
  if (!follows || first == 0 || first > kIdLimit || count > kIdLimit - first) return false;
  Result.Files.insert(Result.Files.end(), entry.Files.begin(), entry.Files.end());
  for (uint64_t i = 0; i < count; ++i) {
    std::string kept = KeptText(entry.Texts[i]);
    Result.OpenBytes += kept.size();
    Result.Open.Add(first + i, std::move(kept));
  }
  Result.NextId = first + count;
  Loose = false;
  OpenPhase = false;
  return true;
}

bool TReplay::Done(const std::vector<uint64_t>& ids) {
  // All ids are checked before one is closed, so a refused mark changes nothing: with NextId 3,
  // {1, 99} leaves 1 open.
  for (uint64_t id : ids)
    if (id == 0 || (id >= Result.NextId && !Loose)) return false;
  for (uint64_t id : ids) {
    size_t bytes = 0;
    if (Result.Open.Close(id, bytes)) Result.OpenBytes -= bytes;
  }
  OpenPhase = false;
  return true;
}

}  // namespace

TJournalReplay ReplayJournal(std::string_view log) {
  TJournalReplay result;
  TReplay replay(result);
  TRecordLogReader reader(log);
  TLogEntry raw;
  TJournalEntryFields entry;
  size_t damageSeen = 0;
  auto takeDamage = [&] {
    for (; damageSeen < reader.Damage().size(); ++damageSeen) {
      const TLogDamage& damage = reader.Damage()[damageSeen];
      AddLogDamage(result.Damage, damage.Offset, damage.Skipped);
      replay.Damaged();
    }
  };
  while (reader.Next(raw)) {
    // Damage met on the way to this entry has to loosen the checks before Apply judges the entry's
    // ids.
    takeDamage();
    if (!DecodeJournalEntry(raw.Payload, entry) || !replay.Apply(entry)) {
      AddLogDamage(result.Damage, raw.Offset, raw.Size);
      replay.Damaged();
    }
  }
  // Damage after the last whole entry is met by the call to Next that ends the loop.
  takeDamage();
  result.WholeEnd = reader.WholeEnd();
  return result;
}
