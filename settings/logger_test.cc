/*
 * Checks the log's line format directly through TLogger::FormatLine, and its file handling by
 * writing through TLogger::Instance and reading the file back. The file tests share the
 * TLoggerTest fixture, whose Settings member exists before a test body runs and whose LogText
 * looks the file name up in TSettings at each call. Time stamps vary, so these tests match them by
 * pattern or rely on their fixed width.
 */
#include "settings/logger.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <regex>
#include <thread>
#include <vector>

#include "common/exception.h"
#include "platform/files.h"
#include "settings/settings.h"
#include "tests/test_support.h"

namespace {

class TLoggerTest : public ::testing::Test {
 protected:
  std::string LogText() { return ReadFileText(TSettings::Instance()->LogFileName); }
  TLoadedSettings Settings;
};

// Codes are padded to three digits, negative ones print as 000, and longer ones keep their digits,
// so the field can grow past five characters.
TEST(TLoggerFormat, Codes) {
  static const struct {
    short code;
    const char* line;
  } cases[] = {{5, "2013/08/02 07:46:03 [005] T"},
               {205, "2013/08/02 07:46:03 [205] T"},
               {-1, "2013/08/02 07:46:03 [000] T"},
               {1234, "2013/08/02 07:46:03 [1234] T"}};
  for (const auto& c : cases)
    EXPECT_EQ(c.line, TLogger::FormatLine("2013/08/02 07:46:03", "T", c.code)) << c.code;
}

TEST(TLoggerFormat, TextsFromOutsideStayOneLine) {
  // The input holds a real backslash followed by the letter r, then a real CR, LF and escape
  // character. Doubling the backslash keeps the written-out "\r" distinct from an escaped CR.
  EXPECT_EQ("2013/08/02 07:46:03 [200] Unable to move file [out\\\\r\\r\\n\\x1b[31m.txt]",
            TLogger::FormatLine("2013/08/02 07:46:03",
                                "Unable to move file [out\\r\r\n\x1b[31m.txt]", 200));
}

TEST_F(TLoggerTest, NewFileStartsWithTheLineAndStampsIt) {
  TLogger::Instance()->WriteLine("START [x]", 0);
  TLogger::Instance()->WriteException("TServiceLoop", Exception("boom"));
  std::string text = LogText();
  // regex_match has to cover the whole text, so an empty line before the first entry would fail
  // here.
  EXPECT_TRUE(std::regex_match(text, std::regex("\\d{4}/\\d\\d/\\d\\d \\d\\d:\\d\\d:\\d\\d \\[000\\] START \\[x\\]\r\n"
                                                "\\d{4}/\\d\\d/\\d\\d \\d\\d:\\d\\d:\\d\\d \\[205\\] TServiceLoop exception \\[boom\\]\r\n")))
      << text;
}

TEST_F(TLoggerTest, ExistingFileGetsAnEmptyLineBeforeTheRun) {
  WriteFileText(TSettings::Instance()->LogFileName, "old\r\n");
  TLogger::Instance()->WriteLine("a", 0);
  TLogger::Instance()->WriteLine("b", 0);
  std::string text = LogText();
  EXPECT_EQ(0u, text.find("old\r\n\r\n")) << text;
  EXPECT_EQ(2, std::count(text.begin(), text.end(), '[')) << text;
  // The search starts at 6, past the empty line's own match at 3, so it finds just a second one.
  EXPECT_EQ(std::string::npos, text.find("\r\n\r\n", 6)) << text;
}

TEST_F(TLoggerTest, DeletedFileIsCreatedAgainWithoutEmptyLine) {
  TLogger::Instance()->WriteLine("a", 0);
  ASSERT_TRUE(platform::RemoveFile(TSettings::Instance()->LogFileName));
  TLogger::Instance()->WriteLine("b", 0);
  std::string text = LogText();
  // The stamp and its blank take 20 characters; a leading CR LF would move the match to 22.
  EXPECT_EQ(20u, text.find("[000] b")) << text;
}

TEST_F(TLoggerTest, MissingFolderDropsLinesQuietly) {
  TLogger* logger = TLogger::Instance();
  std::filesystem::remove_all(Settings.Folder() + "Log");
  logger->WriteLine("lost", 200);
  EXPECT_FALSE(platform::FileExists(TSettings::Instance()->LogFileName));
}

TEST_F(TLoggerTest, ThreadsWriteWholeLines) {
  TLogger* logger = TLogger::Instance();
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([logger, t] {
      for (int i = 0; i < 50; ++i) logger->WriteLine(std::string(200, static_cast<char>('a' + t)), 1);
    });
  for (auto& thread : threads) thread.join();
  std::string text = LogText();
  // A line mixing two threads' letters matches none of the four alternatives.
  std::regex line("\\d{4}/\\d\\d/\\d\\d \\d\\d:\\d\\d:\\d\\d \\[001\\] (a{200}|b{200}|c{200}|d{200})\r\n");
  size_t lines = 0;
  for (std::sregex_iterator it(text.begin(), text.end(), line), end; it != end; ++it) ++lines;
  EXPECT_EQ(200u, lines);
  // Stamp 20, code 6, text 200 and CR LF 2 make 228 bytes a line. The total shows up stray bytes
  // between lines, which the regex iterator would skip.
  EXPECT_EQ(200u * (20 + 6 + 200 + 2), text.size());
}

}  // namespace
