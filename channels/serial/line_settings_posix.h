#pragma once

// Applying a serial line's settings to a terminal device and checking that
// the device kept them.  A device may refuse a setting (tcsetattr fails) or
// take the call and keep something else (a pseudo-terminal keeps no
// parity); either way the port is not used, and the reason names the
// setting, so that an operator knows what to change.  POSIX only: included
// by comm_posix.cc and its test, which fakes the device.

#include <termios.h>

#include <cstdint>
#include <string>

// The settings asked for, in the codes TComm keeps.
struct TLineSettings {
  uint32_t BaudRate = 9600;
  uint8_t ByteSize = 8;
  uint8_t ParityCode = 0;
  uint8_t StopBitsCode = 0;
};

// The calls that read and set a terminal device's settings.  Each answers
// false with errno set, as the system calls do.
class TTerminalDevice {
 public:
  virtual ~TTerminalDevice() = default;
  // tcgetattr and tcsetattr (TCSANOW).
  virtual bool Get(termios& settings) = 0;
  virtual bool Set(const termios& settings) = 0;
  // A rate outside the table of speed codes, set by number; the other
  // settings stay.
  virtual bool SetRate(uint32_t rate) = 0;
};

// Puts the device in raw mode without flow control, with reads that never
// wait, and applies `wanted`; then reads the settings back.  Answers "" when
// the device took and kept them; otherwise why not, naming the setting:
// "parity even refused: Invalid argument", "parity even not kept (reads back
// none)".  A setting is named by trying them one after the other; when none
// fails alone, the reason names the line settings as a whole.  A device
// whose settings are refused is left with the settings it had.
std::string ApplyLineSettings(TTerminalDevice& device, const TLineSettings& wanted);
