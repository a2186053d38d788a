/*
 * Checks that ApplyLineSettings returns an empty text when the device takes the settings, and
 * otherwise a reason naming the setting that was refused or read back different. The fake device
 * holds one termios in memory: Set changes it, Get reads it back, and the fault fields filled in
 * before the call decide what is refused, altered or dropped. Every table row gets a fresh device,
 * so nothing carries over between rows.
 */
#include "channels/serial/line_settings_posix.h"

#include <errno.h>
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "channels/serial/comm.h"

namespace {

// A terminal device that refuses some settings and quietly drops others.
class TFakeDevice : public TTerminalDevice {
 public:
  // Set fails with EINVAL while all of RefusedBits are asked for, or the
  // data bits are RefusedSize.
  tcflag_t RefusedBits = 0;
  // Zero switches this check off; CS5 is zero on Linux, so it cannot be refused this way.
  tcflag_t RefusedSize = 0;
  // Set takes these away without a word.
  tcflag_t DroppedBits = 0;
  // Keeps every rate as 9600.
  bool FixedRate = false;
  bool GetFails = false;
  bool RateFails = false;
  termios LastSet{};

  bool Get(termios& settings) override {
    if (GetFails) {
      errno = EIO;
      return false;
    }
    settings = State;
    return true;
  }
  bool Set(const termios& settings) override {
    // The refused bits must all be set together: with PARENB | CSTOPB either one alone is accepted
    // and only the pair fails. The data bits are compared through the CSIZE mask because they form
    // one field, not separate flags.
    if ((RefusedBits != 0 && (settings.c_cflag & RefusedBits) == RefusedBits) ||
        (RefusedSize != 0 && (settings.c_cflag & CSIZE) == RefusedSize)) {
      errno = EINVAL;
      return false;
    }
    // LastSet keeps what was asked for and State what the next Get returns, so a dropped bit shows
    // only on reading back, while Set still reports success.
    LastSet = settings;
    State = settings;
    State.c_cflag &= ~DroppedBits;
    if (FixedRate) {
      cfsetispeed(&State, B9600);
      cfsetospeed(&State, B9600);
    }
    return true;
  }
  bool SetRate(uint32_t) override {
    if (!RateFails) return true;
    errno = EINVAL;
    return false;
  }

 private:
  termios State{};
};

TEST(ApplyLineSettings, NamesTheSettingTheDeviceRefusesOrDoesNotKeep) {
  static const struct {
    const char* name;
    TLineSettings wanted;
    tcflag_t refusedBits;
    tcflag_t refusedSize;
    tcflag_t dropped;
    bool fixedRate;
    bool rateFails;
    const char* reason;
  } kCases[] = {
      {"all kept", {19200, 7, kParityEven, kTwoStopBits}, 0, 0, 0, false, false, ""},
      {"parity dropped", {9600, 8, kParityEven, kOneStopBit}, 0, 0, PARENB, false, false,
       "parity even not kept (reads back none)"},
      {"odd parity dropped", {9600, 8, kParityOdd, kOneStopBit}, 0, 0, PARENB, false, false,
       "parity odd not kept (reads back none)"},
      {"no parity asked", {9600, 8, kParityNone, kOneStopBit}, 0, 0, PARENB, false, false, ""},
      {"7 bits refused", {9600, 7, kParityNone, kOneStopBit}, 0, CS7, 0, false, false,
       "data bits 7 refused: Invalid argument"},
      {"stop bits with parity refused", {9600, 8, kParityEven, kTwoStopBits}, PARENB | CSTOPB, 0,
       0, false, false, "stop bits 2 refused: Invalid argument"},
      {"rate kept at 9600", {19200, 8, kParityNone, kOneStopBit}, 0, 0, 0, true, false,
       "speed 19200 not kept (reads back 9600)"},
      {"rate outside the table", {14400, 8, kParityNone, kOneStopBit}, 0, 0, 0, false, true,
       "speed 14400 refused: Invalid argument"},
      {"no speed", {0, 8, kParityNone, kOneStopBit}, 0, 0, 0, false, false, "speed 0 refused"},
  };
  for (const auto& test : kCases) {
    TFakeDevice device;
    device.RefusedBits = test.refusedBits;
    device.RefusedSize = test.refusedSize;
    device.DroppedBits = test.dropped;
    device.FixedRate = test.fixedRate;
    device.RateFails = test.rateFails;
    std::string reason = ApplyLineSettings(device, test.wanted);
    EXPECT_EQ(reason, test.reason) << test.name;
    // A device that is not used is left as it was found.
    termios found{};
    if (!reason.empty() && reason != "speed 0 refused") {
      // State starts as all zeros, like found. LastSet equals it if no Set succeeded, or if the
      // last one put the starting settings back, as the dropped parity rows need: their device
      // refuses nothing.
      EXPECT_EQ(std::memcmp(&device.LastSet, &found, sizeof found), 0) << test.name;
    }
  }
  TFakeDevice broken;
  broken.GetFails = true;
  EXPECT_EQ(ApplyLineSettings(broken, {}), "reading the line settings: Input/output error");
}

}  // namespace
