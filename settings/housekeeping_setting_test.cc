/*
 * Checks size parsing and the reading of the housekeeping keys against tables of input text and
 * expected result, with the text of the case in each failure message.
 */
#include "settings/housekeeping_setting.h"

#include <gtest/gtest.h>

#include "settings/profile.h"

namespace {

TEST(HousekeepingSetting, Sizes) {
  // The last row is 2^34 times 2^30, exactly 2^64 and one more than 64 bits hold; the row of nines
  // is refused earlier, while its digits are read.
  const struct {
    const char* text;
    bool ok;
    uint64_t bytes;
  } cases[] = {
      {"0", true, 0},
      {"4096", true, 4096},
      {" 512K ", true, 512 * 1024},
      {"10M", true, 10 * 1024 * 1024},
      {"10 MiB", true, 10 * 1024 * 1024},
      {"2gb", true, 2ull << 30},
      {"", false, 0},
      {"M", false, 0},
      {"-1", false, 0},
      {"1.5M", false, 0},
      {"10T", false, 0},
      {"10MX", false, 0},
      {"99999999999999999999", false, 0},
      {"17179869184G", false, 0},  // beyond 64 bits
  };
  for (const auto& c : cases) {
    uint64_t bytes = 0;
    EXPECT_EQ(c.ok, ParseSize(c.text, bytes)) << c.text;
    // For refused texts this also shows that the output keeps its starting 0.
    EXPECT_EQ(c.bytes, bytes) << c.text;
  }
}

TEST(HousekeepingSetting, KeysOverTheDefaultsAndBadValuesKeepThem) {
  const struct {
    const char* text;
    int days;
    uint64_t maxSize;
    int keep;
    bool given;
  } cases[] = {
      {"[GLOBAL]\r\nDataFolder=x\r\n", 0, 7, 3, false},
      {"[GLOBAL]\r\nArchiveDays=30\r\nLogMaxSize=1M\r\nLogKeep=9\r\n", 30, 1 << 20, 9, true},
      {"[GLOBAL]\r\nlogmaxsize=0\r\n", 0, 0, 3, true},
      {"[GLOBAL]\r\nArchiveDays=-2\r\nLogMaxSize=lots\r\nLogKeep=100\r\n", 0, 7, 3, true},
      {"[GLOBAL]\r\nLogKeep=0\r\n", 0, 7, 0, true},
      {"[OTHER]\r\nArchiveDays=30\r\n", 0, 7, 3, false},
  };
  for (const auto& c : cases) {
    THousekeepingSettings settings;
    // Unlike the struct's own 0 and 5, so a kept 7 or 3 must come from the caller's defaults.
    settings.Log.MaxSize = 7;
    settings.Log.Keep = 3;
    ReadHousekeepingSettings(TIniFile("unused.ini", c.text), settings);
    EXPECT_EQ(c.days, settings.ArchiveDays) << c.text;
    EXPECT_EQ(c.maxSize, settings.Log.MaxSize) << c.text;
    EXPECT_EQ(c.keep, settings.Log.Keep) << c.text;
    EXPECT_EQ(c.given, settings.Given) << c.text;
  }
}

}  // namespace
