/*
 * Runs the process-wide settings object against real files in a scratch folder and compares the
 * folders, report lines, serial numbers and channel entries that come out. The fixture drops the
 * instance and points the home folder at the scratch folder; a test then writes its settings file,
 * if it needs one, and calls Loaded(), in that order, because Load reads the file. Tests that try
 * several settings files destroy the instance between rows. Settings and channels files are
 * written with CR LF line ends, and expected text is compared byte for byte.
 */
#include "settings/settings.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "platform/files.h"
#include "settings/profile.h"
#include "tests/test_support.h"

namespace {

// The instance is shared by the whole process, so each test has to start and end without one. Home
// is a member and so outlives TearDown: the instance is gone before its folder object is
// destroyed.
class TSettingsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Settings an earlier test left behind would still name its folders.
    TSettings::DestroyInstance();
    // Has to come before the first Instance() of the test, which Loaded() usually makes.
    TSettings::SetHomeFolder(Home.Path());
  }
  void TearDown() override {
    TSettings::DestroyInstance();
    // Empty restores the executable's folder, so a later test outside this fixture does not work
    // in a scratch folder that is gone.
    TSettings::SetHomeFolder("");
  }
  // Instance() only creates the object and Load() reads the settings file, so a test writes that
  // file before calling this.
  TSettings* Loaded() {
    TSettings* settings = TSettings::Instance();
    settings->Load();
    return settings;
  }
  // Applied to the part of a path after Home.Path(): "Interface/Config/" becomes
  // "Interface\Config\" where the platform's delimiter is a backslash and stays as it is where it
  // is "/".
  std::string D(const std::string& path) {
    std::string result = path;
    for (char& c : result)
      if (c == '/') c = platform::PathDelimiter();
    return result;
  }
  TScratchFolder Home;
};

// Without a settings file the folders hang below the home folder, and the log gets a folder beside
// Interface, not inside it.
TEST_F(TSettingsTest, DefaultsWithoutSettingsFile) {
  TSettings* settings = Loaded();
  EXPECT_TRUE(settings->UsingDefaults);
  EXPECT_EQ(Home.Path() + "Pavok-Interface.ini", settings->IniFileName);
  EXPECT_EQ(Home.Path() + D("Interface/"), settings->DataFolder);
  EXPECT_EQ(Home.Path() + D("Interface/Config/"), settings->ConfigFolder);
  EXPECT_EQ(Home.Path() + D("Interface/InProgress/"), settings->InProgressFolder);
  EXPECT_EQ(Home.Path() + D("Interface/Archive/"), settings->ArchiveFolder);
  EXPECT_EQ(Home.Path() + D("Log/Pavok-Interface-Log.txt"), settings->LogFileName);
  EXPECT_EQ(Home.Path() + D("Interface/Config/Pavok-Interface-SerialNumbers.ini"),
            settings->SerialNumbersFileName);
  EXPECT_EQ(Home.Path() + D("Interface/Config/Pavok-Interface-Channels.ini"),
            settings->ChannelsFileName);
  // Load has made these folders itself; nothing in the test creates them.
  for (const std::string& folder : {settings->DataFolder, settings->ConfigFolder,
                                    settings->InProgressFolder, settings->ArchiveFolder,
                                    Home.Path() + "Log"})
    EXPECT_TRUE(platform::DirectoryExists(folder)) << folder;

  TStringList lines;
  settings->ReportLines(&lines);
  // The warning at index 1 makes this five lines. With a settings file present the report has
  // four, and DataFolder moves up to index 1.
  ASSERT_EQ(5u, lines.size());
  EXPECT_EQ("Initialization file: " + Home.Path() + "Pavok-Interface.ini", lines[0]);
  EXPECT_EQ("WARNING: initialization file not found or error, using default values", lines[1]);
  // The report shows folders without the trailing delimiter that the DataFolder field carries.
  EXPECT_EQ("DataFolder: " + Home.Path() + "Interface", lines[2]);
  EXPECT_EQ("LOGFolder: " + Home.Path() + "Log", lines[3]);
  EXPECT_EQ("SyncWrites: yes", lines[4]);
  EXPECT_TRUE(settings->SyncWrites);
}

TEST_F(TSettingsTest, FoldersFromTheSettingsFileAreTrimmedAndDelimited) {
  // DataFolder has blanks on both sides and no trailing delimiter, LOGFolder has a leading tab and
  // a delimiter already; both must end up with exactly one delimiter and no blanks.
  WriteFileText(Home.Path() + "Pavok-Interface.ini",
                "[GLOBAL]\r\nDataFolder=  " + Home.Path() + "Exchange  \r\nLOGFolder=\t" +
                    Home.Path() + D("Logs/") + "\r\n");
  TSettings* settings = Loaded();
  EXPECT_FALSE(settings->UsingDefaults);
  EXPECT_EQ(Home.Path() + D("Exchange/"), settings->DataFolder);
  EXPECT_EQ(Home.Path() + D("Exchange/Config/"), settings->ConfigFolder);
  EXPECT_EQ(Home.Path() + D("Logs/Pavok-Interface-Log.txt"), settings->LogFileName);
  TStringList lines;
  settings->ReportLines(&lines);
  ASSERT_EQ(4u, lines.size());
  EXPECT_EQ("DataFolder: " + Home.Path() + "Exchange", lines[1]);
  EXPECT_EQ("LOGFolder: " + Home.Path() + "Logs", lines[2]);
}

TEST_F(TSettingsTest, ExtraSerialPortsAreReadAndReported) {
  WriteFileText(Home.Path() + "Pavok-Interface.ini",
                "[GLOBAL]\r\nExtraSerialPorts=/dev/pts/*, /dev/rfcomm0\r\n");
  TSettings* settings = Loaded();
  EXPECT_EQ((TStringList{"/dev/pts/*", "/dev/rfcomm0"}), settings->ExtraSerialPorts);
  TStringList lines;
  settings->ReportLines(&lines);
  // The ports add one line to the usual four, between LOGFolder at index 2 and SyncWrites, which
  // moves to index 4.
  ASSERT_EQ(5u, lines.size());
  EXPECT_EQ("ExtraSerialPorts: /dev/pts/*, /dev/rfcomm0", lines[3]);
}

TEST_F(TSettingsTest, RelativeFoldersBelongToTheHomeFolder) {
  // The home folder sits inside the scratch folder, so ".." stays inside it.
  std::string home = Home.Path() + D("home/");
  ASSERT_TRUE(platform::MakeDirectory(home));
  TSettings::DestroyInstance();
  TSettings::SetHomeFolder(home);
  // Both "." and ".." are resolved in the text of the path: from home/, "../Shared/./Data" climbs
  // to the scratch folder and gives Shared/Data/, while "Data/../Other" gives home/Other/.
  const struct {
    const char* value;
    std::string expected;
  } cases[] = {
      {"Data", home + D("Data/")},
      {"./Data/Sub/", home + D("Data/Sub/")},
      {"../Shared/./Data", Home.Path() + D("Shared/Data/")},
      {"Data/../Other", home + D("Other/")},
  };
  for (const auto& c : cases) {
    // A new instance for each row, so that no folder derived from the previous value carries over.
    TSettings::DestroyInstance();
    WriteFileText(home + "Pavok-Interface.ini", std::string("[GLOBAL]\r\nDataFolder=") +
                                                    c.value + "\r\nLOGFolder=" + c.value +
                                                    "\r\n");
    TSettings* settings = Loaded();
    EXPECT_EQ(c.expected, settings->DataFolder) << c.value;
    EXPECT_EQ(c.expected + "Pavok-Interface-Log.txt", settings->LogFileName) << c.value;
    EXPECT_TRUE(platform::DirectoryExists(c.expected + "Archive")) << c.value;
    TStringList lines;
    settings->ReportLines(&lines);
    ASSERT_EQ(4u, lines.size()) << c.value;
    // Expected paths end in a delimiter, which the report leaves out, hence the last character is
    // cut off.
    EXPECT_EQ("DataFolder: " + c.expected.substr(0, c.expected.size() - 1), lines[1]) << c.value;
  }
}

// UsingDefaults tells whether the file was found, not whether a default was used: here the file
// exists, so it is false although DataFolder is the default one.
TEST_F(TSettingsTest, BlankValuesGiveDefaultsWithoutWarning) {
  WriteFileText(Home.Path() + "Pavok-Interface.ini", "[GLOBAL]\r\nDataFolder=   \r\n");
  TSettings* settings = Loaded();
  EXPECT_FALSE(settings->UsingDefaults);
  EXPECT_EQ(Home.Path() + D("Interface/"), settings->DataFolder);
}

// The key is found whatever its case and with blanks around "=". A value that is not one of the
// off-words, such as "maybe", leaves syncing on.
TEST_F(TSettingsTest, SyncWrites) {
  const struct {
    const char* line;  // in section GLOBAL; "" for none
    bool sync;
  } cases[] = {
      {"", true},
      {"SyncWrites=0\r\n", false},
      {"SyncWrites = no \r\n", false},
      {"syncwrites=Off\r\n", false},
      {"SyncWrites=1\r\n", true},
      {"SyncWrites=yes\r\n", true},
      {"SyncWrites=maybe\r\n", true},
  };
  for (const auto& c : cases) {
    TSettings::DestroyInstance();
    WriteFileText(Home.Path() + "Pavok-Interface.ini", std::string("[GLOBAL]\r\n") + c.line);
    TSettings* settings = Loaded();
    EXPECT_EQ(c.sync, settings->SyncWrites) << c.line;
    TStringList lines;
    settings->ReportLines(&lines);
    // This line closes the report, so back() finds it however many lines come before.
    EXPECT_EQ(c.sync ? "SyncWrites: yes" : "SyncWrites: no", lines.back()) << c.line;
  }
}

// Works on an instance that was never loaded, as the text is made from the four number fields
// alone; the initial -1 is printed like any other number.
TEST_F(TSettingsTest, VersionText) {
  TSettings* settings = TSettings::Instance();
  settings->Major = 2;
  settings->Minor = 1;
  settings->Release = 0;
  settings->Build = 11;
  EXPECT_EQ("Pavok-Interface 2.1.0 (build 11)", settings->VersionText());
  settings->Major = settings->Minor = settings->Release = settings->Build = -1;
  EXPECT_EQ("Pavok-Interface -1.-1.-1 (build -1)", settings->VersionText());
}

TEST_F(TSettingsTest, SerialNumbers) {
  TSettings* settings = Loaded();
  int file = 0, line = 0;
  settings->ReadSerialNumbers(file, line);
  // With no file yet both numbers come back as -1, overwriting the zeros passed in.
  EXPECT_EQ(-1, file);
  EXPECT_EQ(-1, line);
  EXPECT_TRUE(settings->WriteSerialNumbers(2, 2, true));
  EXPECT_TRUE(settings->WriteSerialNumbers(123456, 999999999, true));
  settings->ReadSerialNumbers(file, line);
  EXPECT_EQ(123456, file);
  EXPECT_EQ(999999999, line);
  // The file stays a plain profile file.
  TIniFile ini(settings->SerialNumbersFileName);
  // The lower-case names show that section and key are matched without regard to case.
  EXPECT_EQ(123456, ini.ReadInteger("global", "filenumber", 0));
  // A removed Config/ is made again; a save that fails says so.
  std::filesystem::remove_all(settings->ConfigFolder);
  EXPECT_TRUE(settings->WriteSerialNumbers(3, 3, true));
  std::filesystem::remove(settings->SerialNumbersFileName);
  // A folder standing under the file's name is an obstacle that the save cannot replace, so it
  // must report failure with sync and without.
  std::filesystem::create_directory(settings->SerialNumbersFileName);
  EXPECT_FALSE(settings->WriteSerialNumbers(7, 7, true));
  EXPECT_FALSE(settings->WriteSerialNumbers(7, 7, false));
}

TEST_F(TSettingsTest, InterruptedSaveLeavesOldContents) {
  TSettings* settings = Loaded();
  settings->WriteSerialNumbers(5, 6);
  TStringList list{"one", "two"};
  settings->WriteChannels(&list);
  // A crash while the new contents were being written leaves them beside the
  // file, never in it.
  WriteFileText(settings->ChannelsFileName + ".new", "[GLOBAL]\r\nNumberOf");
  // One leftover breaks off in the middle of a key and the other is empty; neither may be read in
  // place of the real file or stop the next save.
  WriteFileText(settings->SerialNumbersFileName + ".new", "");
  int file = 0, line = 0;
  settings->ReadSerialNumbers(file, line);
  EXPECT_EQ(5, file);
  EXPECT_EQ(6, line);
  TStringList read;
  settings->ReadChannels(&read);
  EXPECT_EQ(list, read);
  // And the next save goes through.
  TStringList three{"a", "b", "c"};
  settings->WriteChannels(&three);
  read.clear();
  settings->ReadChannels(&read);
  EXPECT_EQ(three, read);
}

TEST_F(TSettingsTest, ChannelListShrinksLeavingBlankKeys) {
  TSettings* settings = Loaded();
  TStringList three{"first", "second", "third"};
  settings->WriteChannels(&three);
  TStringList one{"only"};
  settings->WriteChannels(&one);
  // WriteChannels also brings ChannelCount in line with the list just saved.
  EXPECT_EQ(1, settings->ChannelCount);
  TIniFile ini(settings->ChannelsFileName);
  EXPECT_EQ(1, ini.ReadInteger("GLOBAL", "NumberOfChannels", -1));
  EXPECT_EQ("only", ini.ReadString("GLOBAL", "Channel0", "?"));
  // A key that was absent would return the default "?", so an empty result shows that the key is
  // still there with its value blanked.
  EXPECT_EQ("", ini.ReadString("GLOBAL", "Channel1", "?"));
  EXPECT_EQ("", ini.ReadString("GLOBAL", "Channel2", "?"));
}

TEST_F(TSettingsTest, ReadChannelsCountsPastNine) {
  TSettings* settings = Loaded();
  TStringList many;
  for (int i = 0; i < 12; ++i) many.push_back("line " + std::to_string(i));
  settings->WriteChannels(&many);
  std::string text = ReadFileText(settings->ChannelsFileName);
  // Entries stand in number order; sorted as text, Channel10 would come before Channel9.
  EXPECT_LT(text.find("Channel9="), text.find("Channel10="));
  TStringList read;
  EXPECT_TRUE(settings->ReadChannels(&read));
  EXPECT_EQ(many, read);
}

// The entries a channels file gives, and whether its list reads whole.
TEST_F(TSettingsTest, ReadChannelsTakesTheEntriesPresentBelowTheCount) {
  // A list is whole when the count is a valid number and each index below it has its key; a blank
  // value counts as present. Gaps are skipped, so a count of 2147483647 with Channel0 and Channel7
  // gives two entries and false. "Channel00" does not stand for Channel0, and of a key written
  // twice the first one is taken.
  static const struct {
    const char* label;
    std::string text;
    TStringList entries;
    bool whole;
  } cases[] = {
      {"empty list", "[GLOBAL]\r\nNumberOfChannels=0\r\n", {}, true},
      {"leftovers of a shrunk list", "[GLOBAL]\r\nNumberOfChannels=1\r\nChannel0=a\r\nChannel1=\r\nChannel2=\r\n",
       {"a"}, true},
      {"keys in any order and case", "[global]\r\nchannel1=b\r\nNUMBEROFCHANNELS=2\r\nCHANNEL0=a\r\n",
       {"a", "b"}, true},
      {"a blank entry below the count", "[GLOBAL]\r\nNumberOfChannels=2\r\nChannel0=\r\nChannel1=b\r\n",
       {"", "b"}, true},
      {"an entry missing", "[GLOBAL]\r\nNumberOfChannels=2\r\nChannel0=  x  \r\n", {"x"}, false},
      {"a huge count", "[GLOBAL]\r\nNumberOfChannels=2147483647\r\nChannel0=a\r\nChannel7=b\r\n",
       {"a", "b"}, false},
      {"not Channel keys", "[GLOBAL]\r\nNumberOfChannels=1\r\nChannel00=x\r\nChannel=y\r\nChannels0=z\r\n",
       {}, false},
      {"a key written twice", "[GLOBAL]\r\nNumberOfChannels=1\r\nChannel0=a\r\nChannel0=b\r\n", {"a"}, true},
      {"negative count", "[GLOBAL]\r\nNumberOfChannels=-3\r\nChannel0=a\r\n", {}, false},
      {"count no number", "[GLOBAL]\r\nNumberOfChannels=lots\r\nChannel0=a\r\n", {}, false},
      {"garbage", "\x7f" "ELF\x01\x02 binary\r\n\xff\xfe", {}, false},
      {"empty file", "", {}, false},
  };
  TSettings* settings = Loaded();
  for (const auto& c : cases) {
    WriteFileText(settings->ChannelsFileName, c.text);
    TStringList read;
    EXPECT_EQ(c.whole, settings->ReadChannels(&read)) << c.label;
    EXPECT_EQ(c.entries, read) << c.label;
  }
  ASSERT_TRUE(platform::RemoveFile(settings->ChannelsFileName));
  TStringList read;
  // No file at all is an empty list read whole, unlike the empty file in the table, which gives
  // false.
  EXPECT_TRUE(settings->ReadChannels(&read)) << "no file";
  EXPECT_TRUE(read.empty());
}

TEST_F(TSettingsTest, WriteChannelsBlanksOnlyTheEntriesPresent) {
  TSettings* settings = Loaded();
  WriteFileText(settings->ChannelsFileName,
                "[GLOBAL]\r\nNumberOfChannels=2147483647\r\nChannel0=a\r\nChannel5=b\r\n");
  TStringList read;
  settings->ReadChannels(&read);
  TStringList one{"only"};
  settings->WriteChannels(&one);
  // Channel5 is blanked because its key exists; Channel1 to Channel4 are not created. The work
  // thus follows the keys in the file, not the old count of 2147483647.
  EXPECT_EQ(
      "[GLOBAL]\r\nNumberOfChannels=1\r\nChannel0=only\r\nChannel5=\r\nEscapedChannels=1\r\n",
      ReadFileText(settings->ChannelsFileName));
}

TEST_F(TSettingsTest, ChannelLinesComeBackExactly) {
  TSettings* settings = Loaded();
  // These are lines a plain profile value could lose or alter: outer blanks, quotes, backslashes,
  // line ends and NULs. The explicit length 13 keeps the two NULs, where a plain literal would end
  // at the first.
  TStringList lines{"        12 padded on the left",
                    "allow=" + std::string(10000, '1') + "100.64.0.0/10",
                    "trailing blanks   ",
                    "ends in CR LF\r\n",
                    "\r\nCR LF\rat\nboth ends\r\n",
                    "\"quoted\"",
                    "\" half quoted ",
                    "back\\slash \\r \\n \\\\ \\",
                    std::string("NUL\0and tab\t\0", 13),
                    "\t"};
  settings->WriteChannels(&lines);
  TStringList read;
  settings->ReadChannels(&read);
  EXPECT_EQ(lines, read);
  // Lines of a file written before line ends were escaped are taken as
  // they are.
  WriteFileText(settings->ChannelsFileName,
                "[GLOBAL]\r\nNumberOfChannels=1\r\nChannel0=\"  \\\\.\\COM12\\n \"\r\n");
  // ReadChannels appends, so the entries of the earlier read have to go first.
  read.clear();
  settings->ReadChannels(&read);
  // This file has no EscapedChannels key, so the backslash and "n" stay two characters; the outer
  // quotes are dropped and the blanks inside them kept.
  EXPECT_EQ(TStringList{"  \\\\.\\COM12\\n "}, read);
}

}  // namespace
