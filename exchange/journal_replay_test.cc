#include "exchange/journal_replay.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// A journal's bytes: its entries in order; the entry at `damaged` (if any)
// has a byte flipped.
std::string Journal(const std::vector<std::string>& entries, size_t damaged = SIZE_MAX) {
  std::string log;
  for (size_t i = 0; i < entries.size(); ++i) {
    size_t start = log.size();
    AppendLogEntry(log, 0, entries[i]);
    if (i == damaged) log[start + record_log::kHeaderSize + 1] ^= 1;
  }
  return log;
}

std::string Batch(uint64_t first, size_t count, const std::vector<TJournalFile>& files = {}) {
  return BatchEntry(first, files, TStringList(count, "status record"));
}

TEST(JournalReplayTest, IdsThatDoNotFollowAreRefusedAsDamage) {
  const uint64_t kLast = UINT64_MAX;
  // A long batch: damage to it takes the rest of its block, not what follows.
  const std::string longBatch = BatchEntry(3, {}, {std::string(40000, 'x')});
  struct Case {
    std::string Name;
    std::vector<std::string> Entries;
    size_t Damaged;
    std::vector<uint64_t> Open;
    uint64_t NextId;
    size_t DamagedStretches;
  };
  const Case cases[] = {
      {"ids that follow",
       {StartEntry(1), Batch(1, 2), DoneEntry({1}), Batch(3, 1)},
       SIZE_MAX, {2, 3}, 4, 0},
      {"open commands of a rewrite",
       {StartEntry(10), OpenEntry(4, "a"), OpenEntry(7, "b"), DoneEntry({4}), Batch(10, 1)},
       SIZE_MAX, {7, 10}, 11, 0},
      {"a batch that skips ids",
       {StartEntry(1), Batch(1, 2), Batch(5, 1), DoneEntry({1})},
       SIZE_MAX, {2}, 3, 1},
      {"a batch that goes back",
       {StartEntry(1), Batch(1, 2), Batch(2, 1)},
       SIZE_MAX, {1, 2}, 3, 1},
      {"ids that would wrap",
       {StartEntry(1), Batch(1, 1), Batch(kLast, 2), Batch(2, 1)},
       SIZE_MAX, {1, 2}, 3, 1},
      {"a start that wraps",
       {StartEntry(kLast), Batch(kLast, 1)},
       SIZE_MAX, {}, 1, 1},
      {"a done mark for an id never accepted",
       {StartEntry(1), Batch(1, 2), DoneEntry({1, 99}), DoneEntry({2})},
       SIZE_MAX, {1}, 3, 1},
      {"a second start",
       {StartEntry(1), Batch(1, 1), StartEntry(50), Batch(2, 1)},
       SIZE_MAX, {1, 2}, 3, 1},
      {"an open command after a batch",
       {StartEntry(5), Batch(5, 1), OpenEntry(3, "late")},
       SIZE_MAX, {5}, 6, 1},
      {"an open command beyond the next id",
       {StartEntry(5), OpenEntry(5, "beyond"), Batch(5, 1)},
       SIZE_MAX, {5}, 6, 1},
      {"an unknown entry",
       {StartEntry(1), "X123", Batch(1, 1)},
       SIZE_MAX, {1}, 2, 1},
      // A batch lost to damage: the next one follows with a gap, and done
      // marks for the lost ids are no damage of their own.
      {"a batch lost to damage",
       {StartEntry(1), Batch(1, 2), longBatch, DoneEntry({3, 1}), Batch(4, 1)},
       2, {2, 4}, 5, 1},
  };
  for (const Case& c : cases) {
    TJournalReplay replay = ReplayJournal(Journal(c.Entries, c.Damaged));
    EXPECT_EQ(c.Open, replay.Open.Ids()) << c.Name;
    EXPECT_EQ(c.NextId, replay.NextId) << c.Name;
    EXPECT_EQ(c.DamagedStretches, replay.Damage.size()) << c.Name;
  }
}

TEST(JournalReplayTest, FilesAreThoseOfBatchesNotArchived) {
  const TJournalFile one{"out1.txt", 10, 0xABCD, 7, 8}, two{"out2.txt", 20, 0x1234, 7, 9};
  const std::string log =
      Journal({StartEntry(1), Batch(1, 1, {one}), ArchivedEntry(), Batch(2, 1, {two})});
  EXPECT_EQ(std::vector<TJournalFile>{two}, ReplayJournal(log).Files);
  // A journal written anew keeps the files not archived as a batch of no
  // records.
  const std::string rewritten =
      Journal({StartEntry(3), OpenEntry(2, "x"), BatchEntry(3, {two}, {}), Batch(3, 1)});
  TJournalReplay replay = ReplayJournal(rewritten);
  EXPECT_EQ(std::vector<TJournalFile>{two}, replay.Files);
  EXPECT_EQ((std::vector<uint64_t>{2, 3}), replay.Open.Ids());
  EXPECT_TRUE(replay.Damage.empty());
}

}  // namespace
