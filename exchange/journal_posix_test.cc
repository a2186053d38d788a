// The journal on a real POSIX file system: its file's mode, and a write that
// the system cuts short (a file size limit stands in for a full disk).
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "exchange/journal.h"
#include "exchange/journal_replay.h"
#include "platform/files.h"
#include "settings/settings.h"
#include "tests/test_support.h"

namespace {

mode_t Mode(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0;
}

uint64_t Size(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 ? static_cast<uint64_t>(st.st_size) : 0;
}

// While it lives, writes beyond `bytes` into any file of the process fail
// (EFBIG), the way a full disk fails them: what fits is written.
class TFileSizeLimit {
 public:
  explicit TFileSizeLimit(uint64_t bytes) {
    ::getrlimit(RLIMIT_FSIZE, &Saved);
    Handler = ::signal(SIGXFSZ, SIG_IGN);
    struct rlimit limit = Saved;
    limit.rlim_cur = bytes;
    ::setrlimit(RLIMIT_FSIZE, &limit);
  }
  ~TFileSizeLimit() {
    ::setrlimit(RLIMIT_FSIZE, &Saved);
    ::signal(SIGXFSZ, Handler);
  }

 private:
  struct rlimit Saved;
  sighandler_t Handler;
};

std::string Status(int number) {
  std::string text(100, ' ');
  std::string digits = std::to_string(number), action = "status";
  text.replace(0, digits.size(), digits);
  text.replace(40, action.size(), action);
  return text;
}

class TJournalPosixTest : public ::testing::Test {
 protected:
  TLoadedSettings Settings;
  std::string Path = Settings.Folder() + "test.journal";
};

TEST_F(TJournalPosixTest, TheFileIsTheOwnersOnlyWhetherWrittenAnewOrKept) {
  WriteFileText(Path, "");
  ASSERT_EQ(0, ::chmod(Path.c_str(), 0664));
  {
    TJournalRecovery found;
    TJournal journal(Path, found);
    journal.Start();
    EXPECT_EQ(0600u, Mode(Path));
  }
  // The new file cannot be written: the old one is kept, and closed to
  // others too.
  ASSERT_EQ(0, ::chmod(Path.c_str(), 0664));
  ASSERT_TRUE(platform::MakeDirectory(Path + ".new"));
  TJournalRecovery found;
  TJournal journal(Path, found);
  journal.Start();
  EXPECT_EQ(0600u, Mode(Path));
}

TEST_F(TJournalPosixTest, AWriteCutShortIsCutBackAndWrittenWhenItCan) {
  TJournalRecovery found;
  auto journal = std::make_unique<TJournal>(Path, found);
  journal->Start();
  // The journal grows beyond the log, so that the limit stops only it.
  journal->Accept({}, {Status(1) + std::string(20000, 'x')});
  ASSERT_GT(Size(Path), Size(TSettings::Instance()->LogFileName) + 2000);
  uint64_t second = 0, third = 0;
  {
    TFileSizeLimit full(Size(Path) + 150);
    second = journal->Accept({{"out2.txt", 1000, 5}}, {Status(2) + std::string(1000, 'y')});
    EXPECT_FALSE(journal->Writable());
    journal->Archived();
    third = journal->Accept({{"out3.txt", 10, 6}}, {Status(3)});
    journal->Done(second);
    journal->Flush();
    EXPECT_FALSE(journal->Writable());
  }
  journal->Flush();
  EXPECT_TRUE(journal->Writable());
  // Read as the next start reads it: whole, in order, nothing lost.
  TJournalReplay replay = ReplayJournal(ReadFileNow(Path));
  EXPECT_EQ((std::vector<uint64_t>{1, third}), replay.Open.Ids());
  EXPECT_EQ((std::vector<TJournalFile>{{"out3.txt", 10, 6}}), replay.Files);
  EXPECT_TRUE(replay.Damage.empty());
  size_t logged = 0;
  for (const std::string& line : LogLines())
    logged += line.find("[212] Unable to write journal") == 0;
  EXPECT_EQ(1u, logged);
}

// The file replaced behind the journal's back while no new one can be
// written beside it: the reason given is the new file's, not a folder gone.
TEST_F(TJournalPosixTest, AReplacedJournalThatCannotBeWrittenAnewTellsWhy) {
  TJournalRecovery found;
  TJournal journal(Path, found);
  journal.Start();
  journal.Accept({}, {Status(1)});
  WriteFileText(Path + ".other", ReadFileNow(Path));
  std::filesystem::rename(Path + ".other", Path);
  ASSERT_TRUE(platform::MakeDirectory(Path + ".new"));
  journal.Accept({}, {Status(2)});
  EXPECT_FALSE(journal.Writable());
  EXPECT_EQ("write failed", journal.Problem());
}

// Config/ removed while the journal is open: what is appended to the file
// would reach nobody, so the next write makes Config/ again and writes the
// journal anew there, with everything still open.
TEST_F(TJournalPosixTest, AJournalWhoseFolderWasRemovedIsWrittenAnewInTheFolderMadeAgain) {
  TSettings* settings = TSettings::Instance();
  TJournalRecovery found;
  TJournal journal(settings->JournalFileName, found);
  journal.Start();
  uint64_t first = journal.Accept({}, {Status(1), Status(2)});
  journal.Done(first);
  std::filesystem::remove_all(settings->ConfigFolder);
  uint64_t third = journal.Accept({{"out3.txt", 10, 6}}, {Status(3)});
  EXPECT_TRUE(journal.Writable());
  TJournalReplay replay = ReplayJournal(ReadFileNow(settings->JournalFileName));
  EXPECT_EQ((std::vector<uint64_t>{first + 1, third}), replay.Open.Ids());
  EXPECT_EQ((std::vector<TJournalFile>{{"out3.txt", 10, 6}}), replay.Files);
  EXPECT_EQ(0700u, Mode(settings->ConfigFolder) & 0707);
}

}  // namespace
