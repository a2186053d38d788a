/*
 * Runs settings text through TIniFile, ReadMetricsSetting and MetricsFilePath in turn, as the two
 * functions are meant to be chained, and compares the resulting file name. The profiles come from
 * memory, so "unused.ini" is never opened.
 */
#include "settings/metrics_setting.h"

#include <gtest/gtest.h>

#include "platform/files.h"
#include "settings/profile.h"

namespace {

TEST(MetricsSetting, NamesTheFileOrTurnsItOff) {
  const std::string data = std::string("data") + platform::PathDelimiter();
  // Built from the platform's delimiter so that it counts as absolute wherever the test runs.
  const std::string absolute =
      std::string(1, platform::PathDelimiter()) + "run" + platform::PathDelimiter() + "pavok.prom";
  const struct {
    const char* text;
    std::string file;
  } cases[] = {
      {"[GLOBAL]\r\nDataFolder=x\r\n",
       data + "Config" + platform::PathDelimiter() + "metrics.prom"},
      {"", data + "Config" + platform::PathDelimiter() + "metrics.prom"},
      {"[GLOBAL]\r\nMetricsFile=\r\n", ""},
      {"[GLOBAL]\r\nMetricsFile=   \r\n", ""},
      {"[GLOBAL]\r\nMetricsFile=live.prom\r\n", data + "live.prom"},
      {"[GLOBAL]\r\nmetricsfile=a\r\n", data + "a"},
      {"[OTHER]\r\nMetricsFile=\r\n", data + "Config" + platform::PathDelimiter() + "metrics.prom"},
  };
  // A missing key gives the default name, while a key with an empty or blank value gives no name;
  // `given` carries that difference.
  for (const auto& c : cases) {
    TIniFile ini("unused.ini", c.text);
    std::string value;
    bool given = ReadMetricsSetting(ini, value);
    EXPECT_EQ(c.file, MetricsFilePath(given, value, data)) << c.text;
  }
  TIniFile ini("unused.ini", "[GLOBAL]\r\nMetricsFile=" + absolute + "\r\n");
  std::string value;
  // `value` is passed by reference, so MetricsFilePath sees what the read stored whichever
  // argument is evaluated first.
  EXPECT_EQ(absolute, MetricsFilePath(ReadMetricsSetting(ini, value), value, data));
}

}  // namespace
