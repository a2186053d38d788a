/*
 * Feeds in-memory profiles to ReadExtraSerialPorts and compares whole lists, so order counts as
 * well as content.
 */
#include "settings/serial_ports_setting.h"

#include <gtest/gtest.h>

#include "settings/profile.h"

namespace {

TEST(SerialPortsSetting, ReadsTheList) {
  const struct {
    const char* text;
    TStringList ports;
  } cases[] = {
      {"", {}},
      {"[GLOBAL]\r\nExtraSerialPorts=\r\n", {}},
      {"[GLOBAL]\r\nExtraSerialPorts=/dev/pts/*\r\n", {"/dev/pts/*"}},
      {"[global]\r\nextraserialports= /dev/pts/* , ,/dev/rfcomm0,\r\n", {"/dev/pts/*", "/dev/rfcomm0"}},
      {"[OTHER]\r\nExtraSerialPorts=/dev/pts/*\r\n", {}},
  };
  // The fourth case has a blank entry and a trailing comma, and neither may leave an empty string.
  for (const auto& c : cases)
    EXPECT_EQ(c.ports, ReadExtraSerialPorts(TIniFile("unused.ini", c.text))) << c.text;
}

}  // namespace
