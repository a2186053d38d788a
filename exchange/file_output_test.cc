#include "exchange/file_output.h"

#include <gtest/gtest.h>

#include <atomic>
#ifndef _WIN32
#include <signal.h>
#include <sys/resource.h>
#endif

#include <filesystem>
#include <functional>
#include <set>
#include <thread>
#include <vector>

#include "exchange/journal.h"
#include "platform/files.h"
#include "settings/folders.h"
#include "settings/logger.h"
#include "settings/settings.h"
#include "tests/test_support.h"

namespace {

class TFileOutputTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Settings an earlier test left behind would still name its folders.
    TLogger::DestroyInstance();
    TSettings::DestroyInstance();
    TSettings::SetHomeFolder(Home.Path());
    Settings()->Load();
  }
  void TearDown() override {
    TLogger::DestroyInstance();
    TSettings::DestroyInstance();
    TSettings::SetHomeFolder("");
  }

  TSettings* Settings() { return TSettings::Instance(); }
  // Starts again in the home folder `home`, with SyncWrites as given (a
  // writer makes and moves a group's files together with it, one by one
  // without).
  void StartOver(const TScratchFolder& home, bool sync = true) {
    TLogger::DestroyInstance();
    TSettings::DestroyInstance();
    TSettings::SetHomeFolder(home.Path());
    Settings()->Load();
    Settings()->SyncWrites = sync;
  }
  std::string DataFile(int fileNumber) {
    return Settings()->DataFolder + OutputFileName(fileNumber);
  }
  std::string WorkFile(const std::string& name) { return Settings()->InProgressFolder + name; }
  std::vector<std::string> Names(const std::string& folder) {
    bool ok = false;
    std::vector<std::string> names = platform::ListFiles(folder, "in", ".txt", &ok);
    std::sort(names.begin(), names.end());
    return names;
  }
  // The published record of output file `fileNumber`, decoded; false when
  // the file is missing or is not one record and its line end.
  bool Published(int fileNumber, TCommand& command) {
    std::string data = ReadFileText(DataFile(fileNumber));
    if (data.size() < 102 || data.substr(data.size() - 2) != "\r\n") return false;
    std::string error;
    return command.Decode(data.substr(0, data.size() - 2), error) &&
           data.size() == 102 + command.Payload.size();
  }
  int PublishedNumber(int fileNumber) {
    TCommand command;
    return Published(fileNumber, command) ? command.Number : -1;
  }
  std::pair<int, int> StoredCounters() {
    int fileNumber = 0, lineNumber = 0;
    Settings()->ReadSerialNumbers(fileNumber, lineNumber);
    return {fileNumber, lineNumber};
  }
  int LogCount(const std::string& text) {
    // Read without keeping the writer out: a poll that held the log as it
    // wrote (Windows share modes) would cost the line it waits for.
    std::string log = ReadFileNow(Settings()->LogFileName);
    int count = 0;
    for (size_t at = log.find(text); at != std::string::npos; at = log.find(text, at + 1)) ++count;
    return count;
  }

  // Every record handed over so far is written.
  void Written(TFileOutput& output) { ASSERT_TRUE(output.Flush(5000)); }
  // The records published, in file number order: "payload" each.
  std::vector<std::string> Payloads() {
    std::vector<std::string> payloads;
    for (const std::string& name : Names(Settings()->DataFolder)) {
      TCommand command;
      if (Published(std::stoi(name.substr(2, 6)), command)) payloads.push_back(command.Payload);
    }
    return payloads;
  }

  TScratchFolder Home;
};

TEST_F(TFileOutputTest, FirstStartWritesOneRecordPerFileFromOne) {
  TFileOutput output;
  const std::string payload("line\r\nbreak\0!", 13);
  output.WriteRecord("COM1", akReceived, payload);
  output.WriteRecord(akStatus, "3");
  Written(output);

  TCommand first, second;
  ASSERT_TRUE(Published(1, first));
  EXPECT_EQ(1, first.Number);
  EXPECT_EQ("COM1", first.ChannelName);
  EXPECT_EQ(akReceived, first.Action);
  EXPECT_EQ(payload, first.Payload);
  ASSERT_TRUE(Published(2, second));
  EXPECT_EQ(2, second.Number);
  EXPECT_TRUE(second.AllChannels);
  EXPECT_EQ(std::string(10, ' '), ReadFileText(DataFile(2)).substr(30, 10));
  EXPECT_EQ("3", second.Payload);

  EXPECT_EQ((std::pair<int, int>(3, 3)), StoredCounters());
  EXPECT_TRUE(Names(Settings()->InProgressFolder).empty());
  EXPECT_EQ(0, LogCount("["));
}

TEST_F(TFileOutputTest, NumberingContinuesAcrossWriters) {
  {
    TFileOutput output;
    for (int i = 0; i < 3; ++i) output.WriteRecord("A", akReport, "Connected");
  }
  TFileOutput output;
  output.WriteRecord("A", akReport, "Disconnected");
  Written(output);
  EXPECT_EQ(4, PublishedNumber(4));
  EXPECT_EQ((std::pair<int, int>(5, 5)), StoredCounters());
}

TEST_F(TFileOutputTest, StoredCountersAndTheirLimits) {
  static const struct {
    int storedFile, storedLine;
    int file, line;          // the first record
    int nextFile, nextLine;  // stored after it
  } cases[] = {
      {500, 7000, 500, 7000, 501, 7001},
      {0, 5, 1, 5, 2, 6},
      {-3, 5, 1, 5, 2, 6},
      {1000000, 5, 1, 5, 2, 6},
      {5, 0, 5, 1, 6, 2},
      {5, -1, 5, 1, 6, 2},
      {5, 1000000000, 5, 1, 6, 2},
      // Both wrap after their last value.
      {999999, 999999999, 999999, 999999999, 1, 1},
  };
  for (const auto& c : cases) {
    Settings()->WriteSerialNumbers(c.storedFile, c.storedLine);
    {
      TFileOutput output;
      output.WriteRecord("X", akError, "e");
    }
    EXPECT_EQ(c.line, PublishedNumber(c.file)) << c.storedFile << "/" << c.storedLine;
    EXPECT_EQ((std::pair<int, int>(c.nextFile, c.nextLine)), StoredCounters())
        << c.storedFile << "/" << c.storedLine;
    platform::RemoveFile(DataFile(c.file));
  }
  // A counters file that holds no numbers restarts both at 1.
  WriteFileText(Settings()->SerialNumbersFileName, "[GLOBAL]\r\nFileNumber=x\r\n");
  TFileOutput output;
  output.WriteRecord("X", akError, "e");
  Written(output);
  EXPECT_EQ(1, PublishedNumber(1));
}

TEST_F(TFileOutputTest, MissingInProgressFolderIsMadeAgain) {
  TFileOutput output;
  std::filesystem::remove_all(Settings()->InProgressFolder);
  output.WriteRecord("A", akReceived, "x");
  Written(output);
  EXPECT_EQ(1, PublishedNumber(1));
  EXPECT_EQ(0, LogCount("[201]"));
}

// Output that cannot be written waits in memory, in order, and is tried
// again; the commands it answers stay open until it is written.  Each fault
// is made before the records come and lifted while they wait.
TEST_F(TFileOutputTest, OutputThatCannotBeWrittenWaitsInOrder) {
  auto inProgressPath = [&] {
    std::string folder = Settings()->InProgressFolder;
    folder.pop_back();
    return folder;
  };
  const struct {
    const char* name;
    std::function<bool()> make;  // false: the fault cannot be made here
    std::function<void()> lift;
  } faults[] = {
      {"in-progress folder taken by a file",
       [&] {
         std::filesystem::remove_all(inProgressPath());
         WriteFileText(inProgressPath(), "not a folder");
         return true;
       },
       [&] { platform::RemoveFile(inProgressPath()); }},
      {"data folder gone",
       [&] {
         std::filesystem::remove_all(Settings()->DataFolder);
         return true;
       },
       [&] {
         std::filesystem::create_directories(Settings()->InProgressFolder);
         std::filesystem::create_directories(Settings()->ConfigFolder);
       }},
  };
  for (const auto& fault : faults) {
    TScratchFolder home;
    StartOver(home);
    if (!fault.make()) continue;
    TJournalRecovery found;
    TJournal journal(home.Path() + "test.journal", found);
    journal.Start();
    uint64_t first = journal.Accept({}, {"one", "two", "three"});
    TFileOutput output(20);
    output.SetJournal(&journal);
    for (int i = 0; i < 3; ++i)
      output.WriteRecord("A", akReport, "answer " + std::to_string(i + 1),
                         TTicket(&journal, first + i, i + 1), nullptr);
    ASSERT_TRUE(PollUntil([&] {
      return LogCount("[201] Unable to create file, output waits [in000001.txt, channel A]") == 1;
    })) << fault.name
        << ReadFileNow(Settings()->LogFileName);
    EXPECT_FALSE(output.Flush(50)) << fault.name;
    EXPECT_EQ(3u, journal.OpenCount()) << fault.name;
    EXPECT_TRUE(PollUntil([&] { return output.Figures().Unwritten == 3; })) << fault.name;
    EXPECT_TRUE(Payloads().empty()) << fault.name;
    fault.lift();
    Written(output);
    EXPECT_EQ((std::vector<std::string>{"answer 1", "answer 2", "answer 3"}), Payloads())
        << fault.name;
    EXPECT_EQ(0u, journal.OpenCount()) << fault.name;
    EXPECT_EQ(1, LogCount("[201] Unable to create file")) << fault.name;
    EXPECT_TRUE(PollUntil([&] {
      return LogCount(
                 "[201] Output written again, records waited: 3 "
                 "[in000001.txt, channel A]") == 1;
    })) << fault.name;
  }
}

// While output cannot be written, what is still unwritten at a stop is
// given up: its commands stay open, to be answered at the next start.  And
// there is no room; a producer that asked is told once there is.
TEST_F(TFileOutputTest, WhatWaitsAtTheStopAndNoRoomMeanwhile) {
  std::string folder = Settings()->InProgressFolder;
  folder.pop_back();
  std::filesystem::remove_all(folder);
  WriteFileText(folder, "not a folder");
  TJournalRecovery found;
  TJournal journal(Home.Path() + "test.journal", found);
  journal.Start();
  uint64_t id = journal.Accept({}, {"one"});
  {
    TFileOutput output(20);
    output.SetJournal(&journal);
    output.WriteRecord("A", akReport, "answer", TTicket(&journal, id, 1), nullptr);
    ASSERT_TRUE(PollUntil([&] { return LogCount("[201] Unable to create file") == 1; }));
    output.Finish(50);
  }
  EXPECT_EQ(1u, journal.OpenCount());
  EXPECT_EQ(1, LogCount("[201] Output not written at stop, records: 1\r\n"));

  std::atomic<int> news{0};
  auto notice = std::make_shared<TSinkNotice>([&] { ++news; });
  TFileOutput output(20);
  output.WriteRecord("A", akReceived, "waits");
  ASSERT_TRUE(PollUntil([&] { return LogCount("[201] Unable to create file") == 2; }));
  EXPECT_FALSE(output.HasRoom(notice));
  EXPECT_FALSE(output.HasRoom(notice));  // asked twice, told once
  uint64_t seq = output.WriteRecord("A", akReceived, "behind it", TTicket(), notice);
  platform::RemoveFile(folder);
  ASSERT_TRUE(PollUntil([&] { return notice->Written() == seq; }));
  // Told that the record is written, and that there is room.
  ASSERT_TRUE(PollUntil([&] { return news == 2; }));
  EXPECT_TRUE(output.HasRoom(notice));
  EXPECT_EQ((std::vector<std::string>{"waits", "behind it"}), Payloads());
}

#ifndef _WIN32
// A record cut short (a full disk) is never published: it waits, and the
// records behind it, until it can be written whole.
TEST_F(TFileOutputTest, ARecordCutShortIsNeverPublished) {
  // A full disk, as the process sees it: no file may grow beyond 2000
  // bytes (the log and the counters stay well below).
  std::string big(4000, 'x');
  ::signal(SIGXFSZ, SIG_IGN);
  struct rlimit before;
  ::getrlimit(RLIMIT_FSIZE, &before);
  struct rlimit small = before;
  small.rlim_cur = 2000;
  ASSERT_EQ(0, ::setrlimit(RLIMIT_FSIZE, &small));
  TFileOutput output(20);
  output.WriteRecord("A", akReceived, big);
  output.WriteRecord("A", akReceived, "kept");
  bool logged = PollUntil([&] {
    return LogCount("[201] Unable to create file, output waits [in000001.txt, channel A]") == 1;
  });
  bool nothing = Names(Settings()->DataFolder).empty() &&
                 std::filesystem::is_empty(Settings()->InProgressFolder);
  ::setrlimit(RLIMIT_FSIZE, &before);
  ASSERT_TRUE(logged);
  EXPECT_TRUE(nothing);
  Written(output);
  EXPECT_EQ((std::vector<std::string>{big, "kept"}), Payloads());
}

TEST_F(TFileOutputTest, RecordsWaitWhileTheInProgressFolderIsALink) {
  // A host user puts a link to a folder of his choice in place of
  // InProgress/: nothing is written there, and nothing is lost.
  TScratchFolder elsewhere;
  std::filesystem::remove_all(Settings()->InProgressFolder);
  std::string link = ExcludeTrailingDelimiter(Settings()->InProgressFolder);
  std::filesystem::create_directory_symlink(elsewhere.Path(), link);
  {
    TFileOutput output(20);
    output.WriteRecord("A", akReceived, "one");
    output.WriteRecord("A", akReceived, "two");
    EXPECT_TRUE(PollUntil([&] {
      return LogCount("[201] Unable to create file, output waits [in000001.txt, channel A]") == 1;
    }));
    // The figures follow the log line at the end of the writer's round.
    EXPECT_TRUE(PollUntil([&] { return output.Figures().Unwritten == 2; }));
    EXPECT_TRUE(std::filesystem::is_empty(elsewhere.Path()));
    EXPECT_EQ(1, LogCount("[215] Not a plain folder, not used [" + link + "]\r\n"));
    EXPECT_EQ(-1, PublishedNumber(1));

    // Once the link is gone the folder is made again and both appear.
    std::filesystem::remove(link);
    Written(output);
    EXPECT_EQ((std::vector<std::string>{"one", "two"}), Payloads());
    EXPECT_TRUE(PollUntil([&] { return output.Figures().Unwritten == 0; }));
  }
  EXPECT_TRUE(std::filesystem::is_empty(elsewhere.Path()));
  EXPECT_EQ(1, LogCount("[215]"));
}
#endif

TEST_F(TFileOutputTest, ManyThreadsWriteAtOnce) {
  for (bool sync : {true, false}) {
    SCOPED_TRACE(sync ? "SyncWrites" : "no SyncWrites");
    TScratchFolder home;
    StartOver(home, sync);
    constexpr int kThreads = 8;
    constexpr int kRecords = 60;
    TFileOutput output;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
      threads.emplace_back([&output, t] {
        for (int i = 0; i < kRecords; ++i)
          output.WriteRecord("T" + std::to_string(t), akReceived, std::to_string(i));
      });
    for (std::thread& thread : threads) thread.join();
    Written(output);

    constexpr int kTotal = kThreads * kRecords;
    EXPECT_EQ(static_cast<size_t>(kTotal), Names(Settings()->DataFolder).size());
    std::set<int> numbers;
    std::vector<int> next(kThreads, 0);
    for (int f = 1; f <= kTotal; ++f) {
      TCommand command;
      ASSERT_TRUE(Published(f, command)) << f;
      EXPECT_EQ(f, command.Number);
      // Each thread's records in the order it wrote them.
      int thread = std::stoi(command.ChannelName.substr(1));
      EXPECT_EQ(std::to_string(next[thread]++), command.Payload) << f;
    }
    EXPECT_TRUE(Names(Settings()->InProgressFolder).empty());
    EXPECT_EQ((std::pair<int, int>(kTotal + 1, kTotal + 1)), StoredCounters());
    EXPECT_EQ(static_cast<uint64_t>(kTotal), output.Figures().Published);
  }
}

// Names the host has not freed: the records wait in order, each tried again
// only when its name may have come free, never over an unread file.
TEST_F(TFileOutputTest, RecordsWaitForTakenNamesInOrderAndCostNothing) {
  for (bool sync : {true, false}) {
    SCOPED_TRACE(sync ? "SyncWrites" : "no SyncWrites");
    TScratchFolder home;
    StartOver(home, sync);
    const std::string unread = "not yet taken by the host\r\n";
    for (int f = 1; f <= 4; ++f) WriteFileText(DataFile(f), unread);
    // No try on a pace of its own during the test: every try counted here
    // comes from a name that left.
    TFileOutput output(3600000);
    auto tries = [&] { return output.Figures().MoveTries; };
    for (int i = 1; i <= 6; ++i) output.WriteRecord("A", akReceived, std::to_string(i));
    Written(output);
    EXPECT_EQ(6u, output.Figures().WaitingForHost);
    EXPECT_EQ(1u, tries());
    // More records cost no further try.
    for (int i = 7; i <= 106; ++i) output.WriteRecord("A", akReceived, std::to_string(i));
    Written(output);
    EXPECT_EQ(1u, tries());
    ASSERT_TRUE(PollUntil([&] { return output.Figures().UntakenKnown; }));
    EXPECT_EQ(4u, output.Figures().Untaken);

    // A name behind the oldest comes free: nothing to try yet.
    ASSERT_TRUE(platform::RemoveFile(DataFile(3)));
    ASSERT_TRUE(PollUntil([&] { return output.Figures().Untaken == 3; }));
    EXPECT_EQ(1u, tries());
    // The oldest's: it goes, and the next is tried once.
    ASSERT_TRUE(platform::RemoveFile(DataFile(1)));
    ASSERT_TRUE(PollUntil([&] { return output.Figures().Published == 1; }));
    EXPECT_EQ(3u, tries());
    EXPECT_TRUE(PollUntil([&] {
      return LogCount(
                 "[218] Waiting for the host to take output files, records waiting: 105 "
                 "[in000002.txt, channel A]") == 1;
    }));
    // Two come free: the next two go (the third's name came free before),
    // and the fourth waits.
    ASSERT_TRUE(platform::RemoveFile(DataFile(2)));
    ASSERT_TRUE(PollUntil([&] { return output.Figures().Published == 3; }));
    EXPECT_EQ(6u, tries());
    EXPECT_EQ(unread, ReadFileText(DataFile(4)));
    ASSERT_TRUE(platform::RemoveFile(DataFile(4)));
    ASSERT_TRUE(PollUntil([&] { return output.Figures().Published == 106; }));
    EXPECT_EQ(6u + 103u, tries());
    std::vector<std::string> expected;
    for (int i = 1; i <= 106; ++i) expected.push_back(std::to_string(i));
    EXPECT_EQ(expected, Payloads());
    EXPECT_TRUE(Names(Settings()->InProgressFolder).empty());
    EXPECT_TRUE(PollUntil([&] {
      return LogCount(
                 "[218] Output files published again, records waited: 105 "
                 "[in000002.txt, channel A]") == 1;
    }));
    EXPECT_EQ(2, LogCount("\r\n"));  // nothing else logged
  }
}

TEST_F(TFileOutputTest, AWaitingRecordIsPublishedAtTheNextStart) {
  WriteFileText(DataFile(1), "unread\r\n");
  {
    TFileOutput output;
    output.WriteRecord("A", akReceived, "waits");
  }
  ASSERT_TRUE(platform::RemoveFile(DataFile(1)));
  TFileOutput output;
  TCommand command;
  ASSERT_TRUE(Published(1, command));  // no wait: the constructor moved it
  EXPECT_EQ("waits", command.Payload);
  output.WriteRecord("A", akReceived, "next");
  Written(output);
  EXPECT_EQ(2, PublishedNumber(2));
}

TEST_F(TFileOutputTest, NumberingComesRoundToAWaitingRecord) {
  // The host has not taken in000001.txt; the record for that name waits.
  WriteFileText(DataFile(1), "unread\r\n");
  {
    TFileOutput output;
    output.WriteRecord("A", akReceived, "older");
  }
  // Numbering starts again at 1 (the counters were lost) while it waits.
  Settings()->WriteSerialNumbers(1, 50);
  TFileOutput output;
  output.WriteRecord("A", akReceived, "newer");
  Written(output);
  EXPECT_EQ(2u, Names(Settings()->InProgressFolder).size());

  // The names come free one after another: oldest first, nothing replaced.
  ASSERT_TRUE(platform::RemoveFile(DataFile(1)));
  TCommand command;
  ASSERT_TRUE(PollUntil([&] { return Published(1, command); }));
  EXPECT_EQ("older", command.Payload);
  EXPECT_EQ(1u, Names(Settings()->InProgressFolder).size());
  ASSERT_TRUE(platform::RemoveFile(DataFile(1)));
  ASSERT_TRUE(PollUntil([&] { return Published(1, command) && command.Payload == "newer"; }));
  EXPECT_EQ(50, command.Number);
  EXPECT_TRUE(Names(Settings()->InProgressFolder).empty());
}

TEST_F(TFileOutputTest, LeftoversOfAnEarlierRunAtStart) {
  const std::string complete = TCommand::Encode(5, "A", akReceived, "left") + "\r\n";
  const std::string moved = TCommand::Encode(7, "A", akReceived, "moved") + "\r\n";
  WriteFileText(WorkFile("in000005.txt"), complete);
  WriteFileText(WorkFile("in000006.txt"), complete.substr(0, 50));  // cut short
  WriteFileText(WorkFile("in000007.txt"), moved);                   // its move was cut short
  WriteFileText(DataFile(7), moved);
  WriteFileText(WorkFile("notes.txt"), "not ours");
  // Being made when the earlier run ended: its command is still open.
  WriteFileText(WorkFile("in000004.txt.part"), complete);
  Settings()->WriteSerialNumbers(8, 8);

  TFileOutput output;
  EXPECT_EQ(complete, ReadFileText(DataFile(5)));
  EXPECT_FALSE(platform::FileExists(DataFile(6)));
  EXPECT_FALSE(platform::FileExists(DataFile(4)));
  EXPECT_FALSE(platform::FileExists(WorkFile("in000004.txt.part")));
  EXPECT_EQ(moved, ReadFileText(DataFile(7)));
  EXPECT_EQ((std::vector<std::string>{"in000006.txt"}), Names(Settings()->InProgressFolder));
  EXPECT_TRUE(platform::FileExists(WorkFile("notes.txt")));
  EXPECT_EQ(0, LogCount("output"));
}

}  // namespace
