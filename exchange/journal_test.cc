#include "exchange/journal.h"

#include <gtest/gtest.h>

#include <deque>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "common/crc32c.h"
#include "common/escape.h"
#include "common/text.h"
#include "exchange/journal_replay.h"
#include "exchange/record_log.h"
#include "platform/file_info.h"
#include "platform/files.h"
#include "settings/logger.h"
#include "tests/test_support.h"

namespace {

std::string Record(int number, const std::string& action, const std::string& payload) {
  return Format("%-10d%-10s%-10s%-10s%-10s%03d%-7s%-10s%-30s", number, "", "", "chan",
                action.c_str(), static_cast<int>(payload.size()), "", "", "") +
         payload;
}

class TJournalTest : public ::testing::Test {
 protected:
  // A journal of the scratch file, read as a start reads it.
  std::unique_ptr<TJournal> Open(TJournalRecovery& found) {
    auto journal = std::make_unique<TJournal>(Path, found);
    journal->Start();
    return journal;
  }
  std::vector<uint64_t> Ids(const TJournalRecovery& found) {
    std::vector<uint64_t> ids;
    for (const TJournalEntry& entry : found.Unfinished) ids.push_back(entry.Id);
    return ids;
  }

  TLoadedSettings Settings;
  std::string Path = Settings.Folder() + "test.journal";
};

TEST_F(TJournalTest, AStartFindsWhatWasNotFinishedAndTheFilesNotArchived) {
  const std::string payload("binary\0\r\n|payload", 17);
  std::vector<TJournalFile> files = {{"out1.txt", 10, 1, 2049, 12},
                                     {"out 2.txt", 0, Crc32c(""), 2049, 13}};
  {
    TJournalRecovery found;
    auto journal = Open(found);
    EXPECT_TRUE(found.Unfinished.empty());
    uint64_t first = journal->Accept(files, {Record(1, "config", "type=closed")});
    journal->Archived();
    journal->Done(first);
    uint64_t second =
        journal->Accept(files, {Record(2, "transmit", payload), Record(3, "status", ""),
                                Record(4, "transmit", "done")});
    EXPECT_EQ(first + 1, second);
    journal->Done(second + 2);
    // The process ends here without archiving the second batch.
  }
  TJournalRecovery found;
  auto journal = Open(found);
  EXPECT_FALSE(found.Damaged);
  EXPECT_EQ(files, found.Files);
  ASSERT_EQ((std::vector<uint64_t>{2, 3}), Ids(found));
  // A transmit is kept as its header: enough to answer it.
  EXPECT_EQ(Record(2, "transmit", payload).substr(0, 100), found.Unfinished[0].Text);
  EXPECT_EQ(Record(3, "status", ""), found.Unfinished[1].Text);
  // Ids go on after those of the file; what was recovered stays open until
  // it is done, across another start.
  EXPECT_EQ(5u, journal->Accept({}, {Record(5, "status", "")}));
  journal->Archived();
  journal->Done(std::vector<uint64_t>{2, 5});
  journal.reset();
  found = TJournalRecovery();
  journal = Open(found);
  EXPECT_TRUE(found.Files.empty());
  EXPECT_EQ((std::vector<uint64_t>{3}), Ids(found));
}

TEST_F(TJournalTest, ATornOrDamagedJournalIsReadUpToItsLastWholeEntry) {
  std::string whole;
  {
    TJournalRecovery found;
    auto journal = Open(found);
    journal->Accept({{"out1.txt", 3, 7}}, {Record(1, "status", ""), Record(2, "status", "")});
    journal->Archived();
    journal->Done(1);
  }
  whole = ReadFileText(Path);
  // The file: the start entry, the batch, the archived mark, the done mark.
  size_t batchEnd = 0;
  TRecordLogReader reader(whole);
  for (TLogEntry entry; reader.Next(entry);)
    if (entry.Payload[0] == journal_entry::kBatch) batchEnd = entry.Offset + entry.Size;
  ASSERT_NE(0u, batchEnd);
  // Entries forged after the whole file: ids that wrap, a done mark for an
  // id never accepted.
  std::string wrapping = whole, unknownDone = whole;
  AppendLogEntry(wrapping, wrapping.size(), BatchEntry(UINT64_MAX, {}, {Record(8, "status", "")}));
  AppendLogEntry(unknownDone, unknownDone.size(), DoneEntry({2, 99}));
  struct Case {
    std::string Name;
    std::string Contents;
    std::vector<uint64_t> Open;
    bool Damaged;
  };
  std::string flipped = whole;
  flipped[batchEnd - 5] ^= 1;  // a byte of the batch's block
  const Case cases[] = {
      {"whole", whole, {2}, false},
      {"torn done mark", whole.substr(0, whole.size() - 1), {1, 2}, true},
      {"torn batch", whole.substr(0, batchEnd - 3), {}, true},
      {"damaged batch", flipped, {}, true},
      {"garbage after", whole + "Z 1 2\n", {2}, true},
      {"ids that wrap", wrapping, {2}, true},
      {"a done mark for an id never accepted", unknownDone, {2}, true},
      {"empty", "", {}, false},
  };
  for (const Case& c : cases) {
    WriteFileText(Path, c.Contents);
    TJournalRecovery found;
    auto journal = Open(found);
    EXPECT_EQ(c.Open, Ids(found)) << c.Name;
    EXPECT_EQ(c.Damaged, found.Damaged) << c.Name;
    // The journal is whole again once started, and takes new batches.
    journal->Accept({}, {Record(9, "status", "")});
    journal.reset();
    TJournalRecovery again;
    Open(again);
    EXPECT_FALSE(again.Damaged) << c.Name;
  }
  bool logged = false;
  for (const std::string& line : LogLines()) logged |= line.find("[211] Journal damaged") == 0;
  EXPECT_TRUE(logged);
}

TEST_F(TJournalTest, AFailedRewriteKeepsTheOldJournalAndIsTriedAgain) {
  {
    TJournalRecovery found;
    auto journal = Open(found);
    journal->Accept({{"out1.txt", 3, 7}}, {Record(1, "status", ""), Record(2, "status", "")});
  }
  // Something stands where the new journal is written.
  const std::string beside = Path + ".new";
  ASSERT_TRUE(platform::MakeDirectory(beside));
  TJournalRecovery found;
  auto journal = Open(found);
  EXPECT_EQ((std::vector<uint64_t>{1, 2}), Ids(found));
  journal->Done(1);
  uint64_t third = journal->Accept({}, {Record(3, "status", "")});
  journal->Flush();
  EXPECT_TRUE(journal->Writable());
  // The old journal says what was finished meanwhile: nothing of it would
  // be run twice.
  TJournalReplay meanwhile = ReplayJournal(ReadFileNow(Path));
  EXPECT_EQ((std::vector<uint64_t>{2, third}), meanwhile.Open.Ids());
  EXPECT_TRUE(meanwhile.Files.empty());
  EXPECT_TRUE(meanwhile.Damage.empty());

  // Once the way is free, a later write brings the new journal.
  std::filesystem::remove(beside);
  const platform::TFileIdentity old = platform::FileIdentity(Path);
  EXPECT_TRUE(PollUntil([&] {
    journal->Done(journal->Accept({}, {Record(4, "status", "")}));
    return platform::FileIdentity(Path) != old;
  }));
  journal.reset();
  TJournalRecovery after;
  Open(after);
  EXPECT_EQ((std::vector<uint64_t>{2, third}), Ids(after));
  EXPECT_FALSE(after.Damaged);
  size_t logged = 0;
  for (const std::string& line : LogLines())
    logged += line.find("[212] Unable to write journal [" + EscapeControls(Path) + "]") == 0;
  EXPECT_EQ(1u, logged);
}

TEST_F(TJournalTest, ChannelsMarkDoneWhileBatchesComeIn) {
  TJournalRecovery found;
  auto journal = Open(found);
  std::mutex mutex;
  std::deque<uint64_t> accepted;
  bool finished = false;
  // Channels finish what they are given, but every seventh command.
  auto channel = [&] {
    for (;;) {
      uint64_t id = 0;
      {
        std::lock_guard<std::mutex> lock(mutex);
        if (accepted.empty() && finished) return;
        if (!accepted.empty()) {
          id = accepted.front();
          accepted.pop_front();
        }
      }
      if (id % 7 != 0) journal->Done(id);
      journal->Flush();
    }
  };
  std::vector<std::thread> channels;
  for (int i = 0; i < 3; ++i) channels.emplace_back(channel);
  // Enough bytes for the file to be written anew on the way.
  const std::string payload(3000, 'p');
  std::vector<uint64_t> kept;
  for (int i = 1; i <= 4000; ++i) {
    uint64_t id = journal->Accept({}, {Record(i, "transmit", payload)});
    if (id % 7 == 0) kept.push_back(id);
    std::lock_guard<std::mutex> lock(mutex);
    accepted.push_back(id);
  }
  {
    std::lock_guard<std::mutex> lock(mutex);
    finished = true;
  }
  for (std::thread& thread : channels) thread.join();
  EXPECT_EQ(kept.size(), journal->OpenCount());
  journal.reset();
  TJournalRecovery after;
  Open(after);
  EXPECT_EQ(kept, Ids(after));
  EXPECT_FALSE(after.Damaged);
}

TEST_F(TJournalTest, TheFileStaysSmallWhateverPassesThrough) {
  TJournalRecovery found;
  auto journal = Open(found);
  const std::string payload(1000, 'x');
  uint64_t stuck = journal->Accept({}, {Record(1, "transmit", payload)});
  for (int i = 0; i < 20000; ++i) {
    uint64_t id = journal->Accept({{"out.txt", 1100, 5}}, {Record(i, "transmit", payload)});
    journal->Archived();
    journal->Done(id);
    ASSERT_LT(journal->FileBytes(), 2 * TJournal::kCompactBytes);
  }
  EXPECT_EQ(1u, journal->OpenCount());
  journal.reset();
  TJournalRecovery after;
  Open(after);
  EXPECT_EQ((std::vector<uint64_t>{stuck}), Ids(after));
}

}  // namespace

namespace {

TEST(TOpenCommandsTest, OpenIdsStayInOrderWhileVeryManyLaterOnesPass) {
  TOpenCommands open;
  const uint64_t passing = 3 * TOpenCommands::kWindowSlots;
  for (uint64_t id = 10; id < 10 + passing; ++id) open.Add(id, std::to_string(id));
  size_t bytes = 0;
  // All finish but a few, in no particular order; a second close does nothing.
  for (uint64_t id = 10 + passing; id-- > 10;) {
    bool kept = id == 11 || id == 70000 || id == passing;
    if (!kept) {
      EXPECT_TRUE(open.Close(id, bytes)) << id;
    }
  }
  EXPECT_FALSE(open.Close(12, bytes));
  EXPECT_FALSE(open.Close(5, bytes));
  // New ids after a gap, then the oldest finishes.
  open.Add(passing + 100, "late");
  EXPECT_TRUE(open.Close(11, bytes));
  EXPECT_EQ(2u, bytes);
  EXPECT_EQ((std::vector<uint64_t>{70000, passing, passing + 100}), open.Ids());
  EXPECT_EQ(3u, open.Count());
  // A gap far wider than the window costs nothing.
  const uint64_t far = uint64_t{1} << 61;
  open.Add(far, "far");
  open.Add(far + 2, "beyond");
  EXPECT_TRUE(open.Close(passing + 100, bytes));
  EXPECT_EQ((std::vector<uint64_t>{70000, passing, far, far + 2}), open.Ids());
}

}  // namespace
