/*
 * Runs the sending functions against a scratch data folder and reads the written files back, with
 * SplitRecords and TCommand::Decode where records matter, so the checks cover the bytes on disk.
 * The SendTest cases get their folders from the fixture; the last test checks how FindDataFolders
 * chooses its folders.
 */
#include "tools/send.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "common/exception.h"
#include "exchange/command.h"
#include "platform/files.h"
#include "settings/profile.h"
#include "tests/test_support.h"
#include "tools/data_folder.h"
#include "tools/errors.h"
#include "tools/record_split.h"

namespace {

// Makes the data and Archive folders but not Config, which the record counter has to make itself
// at its first Take.
class SendTest : public ::testing::Test {
 protected:
  SendTest() : Folders(FindDataFolders(Scratch.Path() + "Interface", "")) {
    // Data comes first because Archive lies inside it.
    platform::MakeDirectory(Folders.Data);
    platform::MakeDirectory(Folders.Archive);
  }

  // Names of every file in the data folder (input files and leftovers).
  std::vector<std::string> DataFiles() const {
    std::vector<std::string> names = platform::ListFiles(Folders.Data, "", "", nullptr);
    // Subfolders such as Archive are dropped in case the listing names them, so that just files
    // are compared.
    std::erase_if(names, [this](const std::string& name) {
      return platform::DirectoryExists(Folders.Data + name);
    });
    return names;
  }

  // Decodes the records of one written file in their order. A record that does not decode fails
  // the test but is still added, so the test runs on.
  std::vector<TCommand> Sent(const std::string& name) const {
    std::vector<TCommand> commands;
    for (const TRecordText& piece : SplitRecords(ReadFileText(Folders.Data + name)).Records) {
      TCommand command;
      std::string error;
      EXPECT_TRUE(command.Decode(piece.Text, error)) << error;
      commands.push_back(command);
    }
    return commands;
  }

  // Must stay before Folders, whose initializer calls Scratch.Path(): members are initialized in
  // the order they are declared.
  TScratchFolder Scratch;
  TDataFolders Folders;
  std::ostringstream Out, Err;
};

TRecordSpec Status(const std::string& channel) {
  return TRecordSpec{channel, "status", "", "", ""};
}

}  // namespace

// The waiting out9.txt gives the new name something to sort after; the exact file list then shows
// that no temporary file stays.
TEST_F(SendTest, WritesTheInputFileWholeAndLeavesNothingElse) {
  WriteFileText(Folders.Data + "out9.txt", "waiting");
  std::string name = WriteInputFile(Folders, "abc\r\n");
  EXPECT_GT(platform::CompareNames(name, "out9.txt"), 0) << name;
  EXPECT_EQ("abc\r\n", ReadFileText(Folders.Data + name));
  std::vector<std::string> files = DataFiles();
  std::sort(files.begin(), files.end());
  EXPECT_EQ((std::vector<std::string>{"out9.txt", name}), files);

  // Successive files sort in the order they were written.
  std::string second = WriteInputFile(Folders, "def");
  EXPECT_GT(platform::CompareNames(second, name), 0) << second << " after " << name;
}

TEST_F(SendTest, NeverTakesANameTheArchiveHolds) {
  // The first name this millisecond could choose is in the archive already;
  // the service would replace that archived file with the new one.
  std::string first = WriteInputFile(Folders, "1");
  // With the first file moved away the data folder is empty, so for an equal stamp it is the
  // Archive check in WriteInputFile that prevents the same name.
  platform::RenameFile(Folders.Data + first, Folders.Archive + first, false);
  std::string second = WriteInputFile(Folders, "2");
  EXPECT_NE(first, second);
  EXPECT_EQ("1", ReadFileText(Folders.Archive + first));
}

TEST_F(SendTest, NumbersCountUpAcrossRunsUnlessGiven) {
  SendRecords(Folders, {Status("A")}, std::nullopt, Out, Err);
  SendRecords(Folders, {Status("B"), Status("")}, std::nullopt, Out, Err);
  SendRecords(Folders, {Status("C")}, 500, Out, Err);
  SendRecords(Folders, {Status("D")}, std::nullopt, Out, Err);
  EXPECT_EQ("", Err.str());

  std::vector<std::string> names = platform::ListFiles(Folders.Data, "out", ".txt", nullptr);
  // Sorting by CompareNames gives the files back in the order they were sent, since a new name
  // sorts after those waiting.
  std::sort(names.begin(), names.end(), [](const std::string& a, const std::string& b) {
    return platform::CompareNames(a, b) < 0;
  });
  std::vector<std::pair<int, std::string>> sent;
  for (const std::string& name : names)
    for (const TCommand& command : Sent(name))
      sent.emplace_back(command.Number, command.ChannelName);
  // The counter gives 1, then 2 and 3, then 4. The given 500 does not touch it, so D gets 4 and 5
  // is stored.
  EXPECT_EQ(
      (std::vector<std::pair<int, std::string>>{{1, "A"}, {2, "B"}, {3, ""}, {500, "C"}, {4, "D"}}),
      sent);
  EXPECT_EQ(5, TIniFile(Folders.Config + "pavokctl.ini").ReadInteger("GLOBAL", "NextNumber", -1));
  EXPECT_NE(std::string::npos, Out.str().find(" 000000003 status\n")) << Out.str();
}

TEST_F(SendTest, ReadsPayloadFilesUnchangedAndChecksBeforeWriting) {
  // The length 6 is needed because the bytes hold a NUL, where a plain literal would end. The
  // literal is split after \x02 because the letter a would be read as another hex digit.
  std::string bytes(
      "\x02"
      "a\r\n\0\x03",
      6);
  WriteFileText(Scratch.Path() + "frame.bin", bytes);
  SendRecords(Folders, {TRecordSpec{"COM1", "transmit", "lrc0", "", Scratch.Path() + "frame.bin"}},
              std::nullopt, Out, Err);
  std::vector<std::string> names = platform::ListFiles(Folders.Data, "out", ".txt", nullptr);
  ASSERT_EQ(1u, names.size());
  std::vector<TCommand> sent = Sent(names[0]);
  ASSERT_EQ(1u, sent.size());
  EXPECT_EQ(bytes, sent[0].Payload);
  EXPECT_TRUE(sent[0].Lrc0);

  // A bad record among good ones: nothing is written, no number is used.
  EXPECT_THROW(SendRecords(Folders, {Status("X"), TRecordSpec{"", "transmit", "", "x", ""}},
                           std::nullopt, Out, Err),
               TUsageError);
  // Still the one file from the first call: the good record X is not written on its own.
  EXPECT_EQ(1u, platform::ListFiles(Folders.Data, "out", ".txt", nullptr).size());
  EXPECT_THROW(SendRecords(Folders, {TRecordSpec{"C", "transmit", "", "", Scratch.Path() + "none"}},
                           std::nullopt, Out, Err),
               Exception);
}

TEST_F(SendTest, RefusesAMissingDataFolder) {
  TDataFolders missing = FindDataFolders(Scratch.Path() + "nowhere", "");
  EXPECT_THROW(WriteInputFile(missing, "x"), Exception);
  EXPECT_THROW(SendRecords(missing, {Status("A")}, std::nullopt, Out, Err), Exception);
  EXPECT_FALSE(platform::DirectoryExists(missing.Data));
}

TEST(FindDataFolders, TheServicesSettingsFileOrItsDefault) {
  TScratchFolder home;
  const char d = platform::PathDelimiter();
  TDataFolders folders = FindDataFolders("", home.Path());
  EXPECT_EQ(home.Path() + "Interface" + d, folders.Data);
  EXPECT_EQ(home.Path() + "Interface" + d + "Config" + d, folders.Config);
  EXPECT_EQ(home.Path() + "Interface" + d + "Archive" + d, folders.Archive);
  EXPECT_FALSE(platform::DirectoryExists(folders.Data));  // nothing is created

  // The blanks around the DataFolder value have to be dropped and the missing path delimiter
  // added.
  WriteFileText(home.Path() + "Pavok-Interface.ini",
                "[GLOBAL]\r\nDataFolder=  " + home.Path() + "exchange  \r\nLOGFolder=x\r\n");
  EXPECT_EQ(home.Path() + "exchange" + d, FindDataFolders("", home.Path()).Data);
  // --data wins over the settings file.
  EXPECT_EQ(home.Path() + "other" + d, FindDataFolders(home.Path() + "other", home.Path()).Data);
}
