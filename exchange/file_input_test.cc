#include "exchange/file_input.h"

#include <gtest/gtest.h>

#ifndef _WIN32
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <functional>
#include <fstream>
#include <mutex>
#include <thread>

#include "common/text.h"
#include "exchange/journal_replay.h"
#include "platform/files.h"
#include "settings/folders.h"
#include "settings/logger.h"
#include "settings/settings.h"
#include "tests/test_support.h"

namespace {

// A record header with the length column holding `length` (left-aligned).
std::string Header(const std::string& number, const std::string& length) {
  std::string header = Format("%-10s%-10s%-10s%-10s%-10s%-10s%-10s%-30s", number.c_str(), "", "",
                              "COM1", "transmit", length.c_str(), "", "");
  return header;
}

class RecordingRouter : public TRouter {
 public:
  void Route(const TStringList& batch, uint64_t) override {
    std::lock_guard<std::mutex> lock(Mutex);
    Batches.push_back(batch);
  }
  std::vector<TStringList> Take() {
    std::lock_guard<std::mutex> lock(Mutex);
    return std::move(Batches);
  }
  std::mutex Mutex;
  std::vector<TStringList> Batches;
};

class TFileInputTest : public ::testing::Test {
 protected:
  std::string Data() { return TSettings::Instance()->DataFolder; }
  std::string Archive() { return TSettings::Instance()->ArchiveFolder; }
  TLoadedSettings Settings;
};

TEST_F(TFileInputTest, ParseDataCutsRecords) {
  const std::string h0 = Header("1", "000");
  const std::string h2 = Header("2", "002");
  const std::string h5x = Header("3", "5x");
  static const std::string crlf = "\r\n";
  const struct {
    const char* what;
    std::string data;
    TStringList records;
    std::vector<std::string> log;
  } cases[] = {
      {"two records in file order", h2 + "ab" + crlf + h0 + crlf, {h2 + "ab", h0}, {}},
      {"payload holding CR LF is read by length", h2 + "\r\n" + crlf + h0, {h2 + "\r\n", h0}, {}},
      {"bytes before CR LF are dropped", h2 + "abXYZ" + crlf + h0, {h2 + "ab", h0}, {}},
      {"LF alone ends a record", h2 + "ab\n" + h0 + "\n" + h2 + "cd", {h2 + "ab", h0, h2 + "cd"}, {}},
      {"CR alone does not", h2 + "ab\r" + h0 + crlf + h2 + "cd", {h2 + "ab", h2 + "cd"}, {}},
      {"last record needs no line end", h0, {h0}, {}},
      {"empty file", "", {}, {}},
      {"short header after a record", h0 + crlf + std::string(48, 'x'), {h0},
       {"[208] File parsing error [f.txt]"}},
      {"length 5x delivers the header only", h5x + "hello" + crlf + h0, {h5x, h0}, {}},
      {"payload shorter than declared", h0 + crlf + Header("4", "050") + "short", {h0},
       {"[206] File parsing error [f.txt]"}},
      {"huge declared length", Header("4", "999999999") + "x", {},
       {"[206] File parsing error [f.txt]"}},
      {"wide length field", Header("5", "1200") + std::string(1200, 'p') + crlf,
       {Header("5", "1200") + std::string(1200, 'p')}, {}},
      // A length too short for its payload leaves the rest of the payload's
      // line behind an LF: that rest is no header, and the next record is read
      // from the following line.
      {"rest of a line after a too short length", Header("6", "002") + "abXY\ncd" + crlf + h2 + "ef",
       {Header("6", "002") + "ab", "cd", h2 + "ef"}, {}},
      {"blank lines between records", h0 + crlf + crlf + "\n" + h2 + "ab", {h0, h2 + "ab"}, {}},
      {"short line at the end", h0 + crlf + "xyz" + crlf, {h0, "xyz"}, {}},
  };
  for (const auto& c : cases) {
    platform::RemoveFile(TSettings::Instance()->LogFileName);
    TStringList batch;
    TFileInput::ParseData("f.txt", c.data, batch);
    EXPECT_EQ(c.records, batch) << c.what;
    EXPECT_EQ(c.log, LogLines()) << c.what;
  }
}

TEST_F(TFileInputTest, PassRoutesFilesInNameOrderAndArchivesThem) {
  for (const char* name : {"outa.txt", "out9.txt", "out10.txt", "OUT11.TXT", "in1.txt"})
    WriteFileText(Data() + name, Header(name, "000") + "\r\n");
  RecordingRouter router;
  TFileInput input(&router);
  input.Poll();
  auto batches = router.Take();
  ASSERT_EQ(1u, batches.size());
  TStringList numbers;
  for (const std::string& record : batches[0]) numbers.push_back(Trim(record.substr(0, 10)));
  // Text order, letters without regard to case: out10 < OUT11 < out9 < outa.
  EXPECT_EQ((TStringList{"out10.txt", "OUT11.TXT", "out9.txt", "outa.txt"}), numbers);
  for (const char* name : {"outa.txt", "out9.txt", "out10.txt", "OUT11.TXT"}) {
    EXPECT_FALSE(platform::FileExists(Data() + name)) << name;
    EXPECT_TRUE(platform::FileExists(Archive() + name)) << name;
  }
  EXPECT_TRUE(platform::FileExists(Data() + "in1.txt"));
}

TEST_F(TFileInputTest, MissingArchiveFolderIsMadeAgain) {
  std::filesystem::remove_all(Archive());
  WriteFileText(Data() + "out1.txt", Header("1", "000"));
  RecordingRouter router;
  TFileInput input(&router);
  input.Poll();
  EXPECT_EQ(Header("1", "000"), ReadFileText(Archive() + "out1.txt"));
  EXPECT_TRUE(LogLines().empty());
}

TEST_F(TFileInputTest, ArchivedNameIsReplaced) {
  WriteFileText(Archive() + "out1.txt", "old");
  WriteFileText(Data() + "out1.txt", Header("1", "000"));
  RecordingRouter router;
  TFileInput input(&router);
  input.Poll();
  EXPECT_EQ(Header("1", "000"), ReadFileText(Archive() + "out1.txt"));
}

TEST_F(TFileInputTest, ARecoveredBatchIsKnownByItsFilesNotByTheirNames) {
  const std::string path = Settings.Folder() + "test.journal";
  TJournalRecovery none;
  TJournal journal(path, none);
  journal.Start();
  const std::string same = Header("1", "000");
  for (const char* name : {"out1.txt", "out2.txt", "out3.txt"}) WriteFileText(Data() + name, same);
  RecordingRouter router;
  TFileInput input(&router, &journal);
  input.Poll();
  // Routed and archived; the archived mark waits for the next write.
  std::vector<TJournalFile> files = ReplayJournal(ReadFileNow(path)).Files;
  ASSERT_EQ(3u, files.size());
  // As after a crash: out1.txt is the file read (back from the archive),
  // out2.txt a new file of the same bytes, out3.txt one of other bytes.
  ASSERT_TRUE(platform::RenameFile(Archive() + "out1.txt", Data() + "out1.txt", false));
  WriteFileText(Data() + "out2.txt", same);
  WriteFileText(Data() + "out3.txt", Header("3", "000"));
  EXPECT_EQ(1u, input.ArchiveRecovered(files));
  EXPECT_FALSE(platform::FileExists(Data() + "out1.txt"));
  EXPECT_TRUE(platform::FileExists(Data() + "out2.txt"));
  EXPECT_TRUE(platform::FileExists(Data() + "out3.txt"));
}

#ifndef _WIN32
TEST_F(TFileInputTest, FileStillBeingWrittenWaitsUntilClosed) {
  std::string path = Data() + "out1.txt";
  std::ofstream writer(path, std::ios::binary);
  writer << Header("1", "004") << "ab";
  writer.flush();
  RecordingRouter router;
  TFileInput input(&router);
  input.Poll();
  std::string data;
  if (router.Batches.empty()) {
    EXPECT_TRUE(platform::FileExists(path));  // untouched, read later
    writer << "cd\r\n";
    writer.close();
    input.Poll();
  } else {
    GTEST_SKIP() << "no file leases on this file system";
  }
  auto batches = router.Take();
  ASSERT_EQ(1u, batches.size());
  EXPECT_EQ((TStringList{Header("1", "004") + "abcd"}), batches[0]);
  EXPECT_TRUE(platform::FileExists(Archive() + "out1.txt"));
}
#endif

#ifndef _WIN32
TEST_F(TFileInputTest, AnythingButAPlainFileOfBoundedSizeIsLeftAloneAndLoggedOncePerAppearance) {
  TSettings::Instance()->MaxInputFileSize = 200;
  TScratchFolder elsewhere;
  std::string target = elsewhere.Path() + "secret.txt";
  WriteFileText(target, Header("9", "000") + "\r\n");
  const std::string notAFile = "[216] Not a plain file, left alone [out1.txt]";
  const std::string tooLarge = "[217] File too large, left alone [out1.txt]";
  const struct {
    const char* what;
    std::function<void(const std::string&)> plant;
    const std::string& line;
  } cases[] = {
      {"a link to a file", [&](const std::string& p) { std::filesystem::create_symlink(target, p); },
       notAFile},
      {"a link to a device", [](const std::string& p) { std::filesystem::create_symlink("/dev/zero", p); },
       notAFile},
      {"a FIFO", [](const std::string& p) { ASSERT_EQ(0, ::mkfifo(p.c_str(), 0666)); }, notAFile},
      {"a folder", [](const std::string& p) { std::filesystem::create_directory(p); }, notAFile},
      {"a file beyond the limit",
       [](const std::string& p) { WriteFileText(p, Header("1", "099") + std::string(101, 'x')); },
       tooLarge},
  };
  const std::string path = Data() + "out1.txt";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto logged = [&] {
      std::vector<std::string> lines = LogLines();
      return static_cast<size_t>(std::count(lines.begin(), lines.end(), c.line));
    };
    size_t before = logged();
    RecordingRouter router;
    TFileInput input(&router);
    c.plant(path);
    WriteFileText(Data() + "out2.txt", Header("2", "000"));
    input.Poll();
    input.Poll();
    // The plain file beside it goes its way; the other stays as it is.
    EXPECT_EQ((std::vector<TStringList>{{Header("2", "000")}}), router.Take());
    EXPECT_EQ(before + 1, logged());
    EXPECT_TRUE(std::filesystem::exists(std::filesystem::symlink_status(path)));
    EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(Archive() + "out1.txt")));
    // Gone and back: a new appearance, logged again (a folder is not named
    // by the folder watch: the background listing finds it).
    std::filesystem::remove(path);
    input.Poll();
    c.plant(path);
    EXPECT_TRUE(PollUntil([&] {
      input.Poll();
      return logged() == before + 2;
    }));
    input.Poll();
    EXPECT_EQ(before + 2, logged());
    EXPECT_TRUE(router.Take().empty());
    std::filesystem::remove(path);
  }
  EXPECT_EQ(Header("9", "000") + "\r\n", ReadFileText(target));
}

TEST_F(TFileInputTest, NothingIsReadWhileTheArchiveFolderIsALink) {
  TScratchFolder elsewhere;
  std::string link = ExcludeTrailingDelimiter(Archive());
  std::filesystem::remove_all(link);
  std::filesystem::create_directory_symlink(elsewhere.Path(), link);
  RecordingRouter router;
  TFileInput input(&router);
  WriteFileText(Data() + "out1.txt", Header("1", "000"));
  input.Poll();
  input.Poll();
  EXPECT_TRUE(router.Take().empty());
  EXPECT_TRUE(platform::FileExists(Data() + "out1.txt"));
  EXPECT_TRUE(std::filesystem::is_empty(elsewhere.Path()));
  EXPECT_EQ((std::vector<std::string>{"[215] Not a plain folder, not used [" + link + "]"}), LogLines());
  // Made again once the link is gone; the file waited.
  std::filesystem::remove(link);
  input.Poll();
  EXPECT_EQ((std::vector<TStringList>{{Header("1", "000")}}), router.Take());
  EXPECT_TRUE(platform::FileExists(Archive() + "out1.txt"));
}

// Sets or clears the immutable flag of a file (neither moved nor removed
// while it is set, not even by root); false where the file system or the
// process cannot.
bool SetImmutable(const std::string& path, bool on) {
  int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK);
  if (fd < 0) return false;
  int flags = 0;
  bool done = ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
  flags = on ? (flags | FS_IMMUTABLE_FL) : (flags & ~FS_IMMUTABLE_FL);
  done = done && ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
  ::close(fd);
  return done;
}

// A file that can be neither archived nor removed was routed: it is never
// routed again while it stays, and the journal keeps it as not archived so
// that a crash does not make it new either.  Another file of its name is.
TEST_F(TFileInputTest, AFileThatCanBeNeitherArchivedNorRemovedIsNeverReadAgain) {
  TSettings* settings = TSettings::Instance();
  TJournalRecovery none;
  TJournal journal(settings->JournalFileName, none);
  journal.Start();
  RecordingRouter router;
  TFileInput input(&router, &journal);
  const std::string path = Data() + "out1.txt";
  WriteFileText(path, Header("1", "000"));
  if (!SetImmutable(path, true)) GTEST_SKIP() << "no immutable files here";
  for (int pass = 0; pass < 3; ++pass) input.Poll();
  SetImmutable(path, false);
  EXPECT_EQ((std::vector<TStringList>{{Header("1", "000")}}), router.Take());
  EXPECT_EQ(1u, input.FilesStuck());
  journal.Flush();
  std::vector<TJournalFile> kept = ReplayJournal(ReadFileNow(settings->JournalFileName)).Files;
  ASSERT_EQ(1u, kept.size());
  EXPECT_EQ("out1.txt", kept[0].Name);
  EXPECT_EQ((std::vector<std::string>{"[200] Unable to move file [out1.txt]",
                                      "[229] Unable to archive or remove file, not read again "
                                      "[out1.txt]"}),
            LogLines());
  std::filesystem::remove(path);
  WriteFileText(path, Header("2", "000"));
  input.Poll();
  EXPECT_EQ((std::vector<TStringList>{{Header("2", "000")}}), router.Take());
  EXPECT_EQ(0u, input.FilesStuck());
}

// Config/ gone while the service runs, and a file where it should be made
// again: the journal cannot be written, so the batch read is held unrouted
// with its file in place, and nothing more is read until the journal is
// written again, in a Config/ made anew.
TEST_F(TFileInputTest, InputPausesWhileTheJournalCannotBeWritten) {
  TSettings* settings = TSettings::Instance();
  TJournalRecovery none;
  TJournal journal(settings->JournalFileName, none);
  journal.Start();
  RecordingRouter router;
  TFileInput input(&router, &journal);
  std::string config = ExcludeTrailingDelimiter(settings->ConfigFolder);
  std::filesystem::remove_all(config);
  WriteFileText(config, "in the way");
  WriteFileText(Data() + "out1.txt", Header("1", "000"));
  input.Poll();
  WriteFileText(Data() + "out2.txt", Header("2", "000"));
  input.Poll();
  EXPECT_TRUE(router.Take().empty());
  EXPECT_TRUE(input.Paused());
  EXPECT_TRUE(platform::FileExists(Data() + "out1.txt"));
  std::filesystem::remove(config);
  ASSERT_TRUE(PollUntil([&] {
    input.Poll();
    return !input.Paused();
  }));
  input.Poll();
  EXPECT_EQ((std::vector<TStringList>{{Header("1", "000")}, {Header("2", "000")}}), router.Take());
  EXPECT_TRUE(platform::FileExists(Archive() + "out1.txt"));
  EXPECT_EQ((std::vector<uint64_t>{1, 2}),
            ReplayJournal(ReadFileNow(settings->JournalFileName)).Open.Ids());
  std::vector<std::string> lines = LogLines();
  lines.erase(std::remove_if(lines.begin(), lines.end(),
                             [](const std::string& line) { return line.rfind("[22", 0) != 0; }),
              lines.end());
  EXPECT_EQ((std::vector<std::string>{
                "[227] Input paused, journal cannot be written: folder missing [" +
                    settings->JournalFileName + "]",
                "[228] Input resumed [" + settings->JournalFileName + "]"}),
            lines);
}
#endif

TEST_F(TFileInputTest, ThreadReadsANewFileAtOnce) {
  RecordingRouter router;
  TFileInput input(&router);
  input.Resume();
  WriteFileText(Settings.Folder() + "tmp", Header("7", "000"));
  platform::RenameFile(Settings.Folder() + "tmp", Data() + "out7.txt", false);
  EXPECT_TRUE(PollUntil([&] {
    std::lock_guard<std::mutex> lock(router.Mutex);
    return !router.Batches.empty();
  }));
  input.Terminate();
  input.WaitFor();
}

TEST_F(TFileInputTest, FilesRenamedInDuringAListingAreRoutedInOrder) {
  // A listing taken while files are renamed into the folder can hold a file
  // without the one renamed in just before it.
  constexpr int kFiles = 3000;
  // Output files the host application has not taken yet make each listing
  // long.
  for (int i = 0; i < 3000; ++i) WriteFileText(Data() + Format("in%06d.txt", i), "");
  RecordingRouter router;
  TFileInput input(&router);
  input.Resume();
  for (int i = 0; i < kFiles; ++i) {
    std::string name = Format("out%05d.txt", i);
    WriteFileText(Settings.Folder() + name, Header(std::to_string(i), "000"));
    platform::RenameFile(Settings.Folder() + name, Data() + name, false);
  }
  TStringList numbers;
  EXPECT_TRUE(PollUntil([&] {
    for (const TStringList& batch : router.Take())
      for (const std::string& record : batch) numbers.push_back(Trim(record.substr(0, 10)));
    return numbers.size() >= kFiles;
  }, std::chrono::milliseconds(30000)));
  input.Terminate();
  input.WaitFor();
  ASSERT_EQ(static_cast<size_t>(kFiles), numbers.size());
  for (int i = 0; i < kFiles; ++i) ASSERT_EQ(std::to_string(i), numbers[i]) << "routed out of order";
}

TEST_F(TFileInputTest, EveryPassRoutesWhileFilesKeepComingAmongManyOthers) {
  // Output files the host application has not taken: one listing of the
  // folder takes far longer than the gap between two input files.  (Files
  // cost the Windows build under its emulator far more each.)
#ifdef _WIN32
  constexpr int kOthers = 5000;
#else
  constexpr int kOthers = 30000;
#endif
  constexpr int kPasses = 20;
  RecordingRouter router;
  TFileInput input(&router);
  input.Poll();
  // The news of so many files is more than the watch can hold: the next
  // pass has to list the folder.
  for (int i = 0; i < kOthers; ++i) WriteFileText(Data() + Format("in%06d.txt", i), "");
  std::atomic<int> published{0};
  std::atomic<bool> stop{false};
  std::thread host([&] {
    for (int i = 0; !stop; ++i) {
      std::string name = Format("out%06d.txt", i);
      WriteFileText(Settings.Folder() + name, Header(std::to_string(i), "000"));
      platform::RenameFile(Settings.Folder() + name, Data() + name, false);
      published = i + 1;
      // Far shorter than one listing of the folder.
      std::this_thread::sleep_for(std::chrono::microseconds(500));
    }
  });
  TStringList numbers;
  for (int pass = 0; pass < kPasses; ++pass) {
    size_t routed = numbers.size();
    if (!PollUntil([&] { return static_cast<size_t>(published) > routed; })) break;
    input.Poll();
    for (const TStringList& batch : router.Take())
      for (const std::string& record : batch) numbers.push_back(Trim(record.substr(0, 10)));
    EXPECT_LT(routed, numbers.size()) << "pass " << pass << " routed nothing while files waited";
    if (numbers.size() == routed) break;
  }
  stop = true;
  host.join();
  for (size_t i = 0; i < numbers.size(); ++i)
    ASSERT_EQ(std::to_string(i), numbers[i]) << "routed out of order";
}

}  // namespace
