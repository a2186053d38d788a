/*
 * Tests TIniFile mostly through real files in a scratch folder: text is written, read by a new
 * object and compared, or saved and then checked byte for byte. Write tests close the first
 * object's scope before looking at the file, so what they see comes from the disk and not from
 * memory.
 */
#include "settings/profile.h"

#include <gtest/gtest.h>

#include "common/exception.h"
#include "tests/test_support.h"

namespace {

class TIniFileTest : public ::testing::Test {
 protected:
  // Only joins the path; a test has to create the file itself, by WriteFileText or Save.
  std::string File(const std::string& name = "test.ini") { return Scratch.Path() + name; }
  TScratchFolder Scratch;
};

TEST_F(TIniFileTest, NamesMatchWithoutCaseAndValuesAreTrimmed) {
  WriteFileText(File(), "[global]\r\n  DATAFOLDER =  D:\\Exchange  \r\n[Other]\r\nDataFolder=x\r\n");
  TIniFile ini(File());
  EXPECT_TRUE(ini.Exists());
  EXPECT_EQ("D:\\Exchange", ini.ReadString("GLOBAL", "DataFolder", "?"));
  EXPECT_EQ("x", ini.ReadString("OTHER", "datafolder", "?"));
  EXPECT_EQ("?", ini.ReadString("GLOBAL", "Missing", "?"));
  EXPECT_EQ("?", ini.ReadString("Missing", "DataFolder", "?"));
}

TEST_F(TIniFileTest, Integers) {
  // Lines end in LF alone here. E has trailing letters, F is empty, H exceeds the int range and Z
  // is absent, so these four give the default -1.
  WriteFileText(File(), "[G]\nA=42\nB=0x1F\nC=$ff\nD=-7\nE=12ab\nF=\nG= 3 \nH=99999999999\n");
  TIniFile ini(File());
  static const struct {
    const char* key;
    int value;
  } cases[] = {{"A", 42}, {"B", 31}, {"C", 255}, {"D", -7}, {"E", -1},
               {"F", -1}, {"G", 3},  {"H", -1},  {"Z", -1}};
  for (const auto& c : cases) EXPECT_EQ(c.value, ini.ReadInteger("G", c.key, -1)) << c.key;
}

TEST_F(TIniFileTest, WriteReplacesOrAddsAndCreatesTheFile) {
  {
    TIniFile ini(File());
    EXPECT_FALSE(ini.Exists());
    ini.WriteInteger("GLOBAL", "NumberOfChannels", 2);
    ini.WriteString("GLOBAL", "Channel0", "a");
    ini.WriteString("Other", "Key", "b");
    // Other already follows GLOBAL, so this key must be inserted above it rather than appended to
    // the file.
    ini.WriteString("GLOBAL", "Channel1", "c");
    // Replaces the value, while the key keeps its first spelling, Channel0.
    ini.WriteString("global", "CHANNEL0", "A");
    ini.Save();
  }
  EXPECT_EQ("[GLOBAL]\r\nNumberOfChannels=2\r\nChannel0=A\r\nChannel1=c\r\n[Other]\r\nKey=b\r\n",
            ReadFileText(File()));
}

TEST_F(TIniFileTest, ValuesThatWouldNotReadBackAreQuoted) {
  // Covers outer blanks, own quotation marks, an empty value, an inner "=" and a leading control
  // character, which trimming would otherwise lose.
  const std::string values[] = {"   7 padded", "trailing  ", "\"quoted\"", "plain", "",
                                "a=b|c", std::string("\x01x", 2)};
  {
    TIniFile ini(File());
    for (size_t i = 0; i < std::size(values); ++i)
      ini.WriteString("S", "K" + std::to_string(i), values[i]);
    ini.Save();
  }
  TIniFile ini(File());
  for (size_t i = 0; i < std::size(values); ++i)
    EXPECT_EQ(values[i], ini.ReadString("S", "K" + std::to_string(i), "?")) << i;
  // Plain values are stored without quotes, as before.
  EXPECT_NE(std::string::npos, ReadFileText(File()).find("K3=plain\r\n"));
}

TEST_F(TIniFileTest, LongValuesReadBackWhole) {
  // The "/10" at the end makes a cut-off value fail the comparison.
  std::string value = std::string(100000, 'x') + "/10";
  {
    TIniFile ini(File());
    ini.WriteString("S", "K", value);
    ini.Save();
  }
  EXPECT_EQ(value, TIniFile(File()).ReadString("S", "K", ""));
}

TEST_F(TIniFileTest, ReadSectionGivesEveryKeyLineInOrder) {
  TIniFile ini(File(), "[A]\r\nX=0\r\n[S]\r\nb= 2 \r\n; note\r\nno equals\r\na=\"1\"\r\nb=3\r\n[T]\r\nc=4\r\n");
  using TEntries = std::vector<std::pair<std::string, std::string>>;
  // The comment and the line without "=" are skipped, the repeated b appears twice, and the keys
  // of A and T stay out.
  EXPECT_EQ((TEntries{{"b", "2"}, {"a", "1"}, {"b", "3"}}), ini.ReadSection("s"));
  EXPECT_EQ(TEntries{}, ini.ReadSection("missing"));
}

TEST_F(TIniFileTest, SaveFailureRaisesWithTheFileName) {
  TIniFile ini(Scratch.Path() + "missing-folder" + "/x.ini");
  // Changes the lines in memory only, so the missing folder shows up as an exception from Save.
  ini.WriteString("S", "K", "v");
  try {
    ini.Save();
    FAIL() << "no exception";
  } catch (const Exception& e) {
    EXPECT_EQ("Unable to write to " + Scratch.Path() + "missing-folder/x.ini", e.Message);
  }
}

}  // namespace
