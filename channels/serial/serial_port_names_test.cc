/*
 * Runs tables of names through the port rules: paths against the built-in and extra patterns, then
 * COM names against the device they stand for. The refused rows matter as much as the allowed
 * ones, since they pin down letter case, relative paths, dot parts and malformed numbers.
 */
#include "channels/serial/serial_port_names.h"

#include <gtest/gtest.h>

namespace {

TEST(SerialPortNames, LinuxPaths) {
  // One pattern of each form: a trailing "*", an exact path, and a "*" in the middle that has no
  // special meaning.
  const TPortPatterns extra = {"/dev/pts/*", "/dev/rfcomm0", "/srv/ports/a*b"};
  static const struct {
    const char* path;
    bool allowed;
  } cases[] = {
      {"/dev/ttyS0", true},
      {"/dev/ttyS31", true},
      {"/dev/ttyUSB0", true},
      {"/dev/ttyACM2", true},
      {"/dev/ttyAMA0", true},
      {"/dev/serial/by-id/usb-FTDI_FT232R-if00-port0", true},
      {"/dev/pts/3", true},
      {"/dev/rfcomm0", true},
      {"/dev/rfcomm1", false},
      {"/srv/ports/a*b", true},  // a "*" before the end is itself
      {"/srv/ports/axb", false},
      // Not serial ports.
      {"/dev/tty", false},
      {"/dev/tty1", false},
      {"/dev/ttys0", false},
      {"/dev/sda", false},
      {"/dev/watchdog", false},
      {"/dev/serial", false},
      {"/home/user/ttyS0", false},
      {"", false},
      {"ttyS0", false},
      {"dev/ttyS0", false},
      // A pattern cannot be walked out of.
      {"/dev/ttyS0/../sda", false},
      {"/dev/serial/../sda", false},
      {"/dev/pts/../sda", false},
      {"/dev/pts/./3", false},
  };
  for (const auto& c : cases) EXPECT_EQ(c.allowed, IsSerialDevicePath(c.path, extra)) << c.path;
  // The same path is allowed in the table above, so the permission comes from the extra patterns
  // alone.
  EXPECT_FALSE(IsSerialDevicePath("/dev/pts/3", {}));
  // An empty pattern matches nothing, whereas a lone "*" lets through any absolute path without
  // dot parts.
  EXPECT_FALSE(IsSerialDevicePath("/dev/pts/3", {""}));
  EXPECT_TRUE(IsSerialDevicePath("/anything", {"*"}));
}

TEST(SerialPortNames, ComNames) {
  static const struct {
    const char* name;
    const char* linuxDevice;  // empty: no COM name
  } cases[] = {
      {"COM1", "/dev/ttyS0"}, {"com3", "/dev/ttyS2"}, {"COM10", "/dev/ttyS9"},
      {"COM256", "/dev/ttyS255"}, {"COM0", ""},     {"COM01", ""},
      {"COM", ""},            {"COM1A", ""},        {"LPT1", ""},
      {"NUL", ""},            {"C:", ""},           {"COM1234567", ""},
      {"..\\COM1", ""},       {"COM1 ", ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.linuxDevice, ComDevicePath(c.name)) << c.name;
    // A name is a COM name exactly when it has a device, so both functions are checked against the
    // one column.
    EXPECT_EQ(*c.linuxDevice != '\0', IsComName(c.name)) << c.name;
  }
}

}  // namespace
