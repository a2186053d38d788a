#include "exchange/file_output.h"

#include <gtest/gtest.h>

#ifndef _WIN32
#include <signal.h>
#include <sys/resource.h>
#endif

#include <filesystem>
#include <set>
#include <thread>
#include <vector>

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
  std::string DataFile(int fileNumber) { return Settings()->DataFolder + OutputFileName(fileNumber); }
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
    std::string log = ReadFileText(Settings()->LogFileName);
    int count = 0;
    for (size_t at = log.find(text); at != std::string::npos; at = log.find(text, at + 1)) ++count;
    return count;
  }

  TScratchFolder Home;
};

TEST_F(TFileOutputTest, FirstStartWritesOneRecordPerFileFromOne) {
  TFileOutput output;
  const std::string payload("line\r\nbreak\0!", 13);
  output.WriteRecord("COM1", akReceived, payload);
  output.WriteRecord(akStatus, "3");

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
  EXPECT_EQ(1, PublishedNumber(1));
}

TEST_F(TFileOutputTest, MissingInProgressFolderIsMadeAgain) {
  TFileOutput output;
  std::filesystem::remove_all(Settings()->InProgressFolder);
  output.WriteRecord("A", akReceived, "x");
  EXPECT_EQ(1, PublishedNumber(1));
  EXPECT_EQ(0, LogCount("[201]"));
}

TEST_F(TFileOutputTest, MissingDataFolderLosesRecordsButNotNumbers) {
  TFileOutput output;
  std::filesystem::remove_all(Settings()->DataFolder);
  output.WriteRecord("A", akReceived, "x");
  output.WriteRecord("A", akReceived, "y");
  EXPECT_FALSE(platform::DirectoryExists(Settings()->DataFolder));
  EXPECT_EQ(1, LogCount("[201] Unable to create file [in000001.txt]\r\n"));
  EXPECT_EQ(1, LogCount("[201] Unable to create file [in000002.txt]\r\n"));
}

#ifndef _WIN32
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
  {
    TFileOutput output;
    output.WriteRecord("A", akReceived, big);
    output.WriteRecord("A", akReceived, "kept");
  }
  ::setrlimit(RLIMIT_FSIZE, &before);
  EXPECT_FALSE(std::filesystem::exists(DataFile(1)));
  EXPECT_FALSE(std::filesystem::exists(WorkFile("in000001.txt")));
  EXPECT_EQ(1, LogCount("[201] Unable to create file [in000001.txt]\r\n"));
  EXPECT_EQ(2, PublishedNumber(2));
  EXPECT_EQ((std::vector<std::string>{"in000002.txt"}), Names(Settings()->DataFolder));
}

TEST_F(TFileOutputTest, RecordsWaitWhileTheInProgressFolderIsALink) {
  // A host user puts a link to a folder of his choice in place of
  // InProgress/: nothing is written there, and nothing is lost.
  TScratchFolder elsewhere;
  std::filesystem::remove_all(Settings()->InProgressFolder);
  std::string link = ExcludeTrailingDelimiter(Settings()->InProgressFolder);
  std::filesystem::create_directory_symlink(elsewhere.Path(), link);
  {
    TFileOutput output;
    output.WriteRecord("A", akReceived, "one");
    output.WriteRecord("A", akReceived, "two");
    EXPECT_EQ(2u, output.WaitingCount());
    EXPECT_TRUE(std::filesystem::is_empty(elsewhere.Path()));
    EXPECT_EQ(1, LogCount("[215] Not a plain folder, not used [" + link + "]\r\n"));
    EXPECT_EQ(-1, PublishedNumber(1));

    // Once the link is gone the folder is made again and both appear.
    std::filesystem::remove(link);
    EXPECT_TRUE(PollUntil([&] { return PublishedNumber(2) == 2; }));
    EXPECT_EQ(1, PublishedNumber(1));
    EXPECT_EQ(0u, output.WaitingCount());
  }
  EXPECT_TRUE(std::filesystem::is_empty(elsewhere.Path()));
  EXPECT_EQ(0, LogCount("[201]"));
}
#endif

TEST_F(TFileOutputTest, ManyThreadsWriteAtOnce) {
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

  constexpr int kTotal = kThreads * kRecords;
  EXPECT_EQ(static_cast<size_t>(kTotal), Names(Settings()->DataFolder).size());
  std::set<int> numbers;
  std::set<std::string> messages;
  for (int f = 1; f <= kTotal; ++f) {
    TCommand command;
    ASSERT_TRUE(Published(f, command)) << f;
    numbers.insert(command.Number);
    messages.insert(command.ChannelName + ":" + command.Payload);
  }
  EXPECT_EQ(static_cast<size_t>(kTotal), numbers.size());
  EXPECT_EQ(1, *numbers.begin());
  EXPECT_EQ(kTotal, *numbers.rbegin());
  EXPECT_EQ(static_cast<size_t>(kTotal), messages.size());
  EXPECT_TRUE(Names(Settings()->InProgressFolder).empty());
  EXPECT_EQ((std::pair<int, int>(kTotal + 1, kTotal + 1)), StoredCounters());
}

TEST_F(TFileOutputTest, AnUnreadFileIsNeverReplaced) {
  const std::string unread = "not yet taken by the host\r\n";
  WriteFileText(DataFile(1), unread);
  TFileOutput output;
  output.WriteRecord("A", akReceived, "first");
  EXPECT_EQ(unread, ReadFileText(DataFile(1)));
  EXPECT_EQ(std::vector<std::string>{"in000001.txt"}, Names(Settings()->InProgressFolder));

  // Later records go out at once; the waiting one is tried again each time
  // but reported only once.
  output.WriteRecord("A", akReceived, "second");
  output.WriteRecord("A", akReceived, "third");
  EXPECT_EQ(3, PublishedNumber(3));
  EXPECT_EQ(unread, ReadFileText(DataFile(1)));
  EXPECT_EQ(1, LogCount("[200] Unable to move file [in000001.txt]\r\n"));

  // Once the host takes its file, the waiting record follows without any
  // further record being written.
  ASSERT_TRUE(platform::RemoveFile(DataFile(1)));
  ASSERT_TRUE(PollUntil([&] { return PublishedNumber(1) == 1; }));
  EXPECT_TRUE(Names(Settings()->InProgressFolder).empty());
  EXPECT_EQ(1, LogCount("Unable to move file"));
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
  WriteFileText(WorkFile("in000007.txt"), moved);  // its move was cut short
  WriteFileText(DataFile(7), moved);
  WriteFileText(WorkFile("notes.txt"), "not ours");
  Settings()->WriteSerialNumbers(8, 8);

  TFileOutput output;
  EXPECT_EQ(complete, ReadFileText(DataFile(5)));
  EXPECT_FALSE(platform::FileExists(DataFile(6)));
  EXPECT_EQ(moved, ReadFileText(DataFile(7)));
  EXPECT_EQ((std::vector<std::string>{"in000006.txt"}), Names(Settings()->InProgressFolder));
  EXPECT_TRUE(platform::FileExists(WorkFile("notes.txt")));
  EXPECT_EQ(0, LogCount("Unable to move file"));
}

}  // namespace
