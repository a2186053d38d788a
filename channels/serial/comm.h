#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "channels/serial/serial_port_names.h"

// Result codes of TComm.  0 is success; a count is zero or more; every
// failure has a negative code of its own that names the failing step.  No
// code reaches a record or the log.  On Linux the steps without a termios
// counterpart (queue sizes, time-outs, event mask) never fail.
constexpr int kCommNameTooLong = -1000;
constexpr int kCommOpenFailed = -999;       // opening the device
constexpr int kCommSetupFailed = -998;      // queue sizes / exclusive use
constexpr int kCommGetStateFailed = -997;   // reading the line settings
constexpr int kCommSetStateFailed = -996;   // applying the line settings
constexpr int kCommGetTimeoutsFailed = -995;
constexpr int kCommSetTimeoutsFailed = -994;
constexpr int kCommSetMaskFailed = -993;
constexpr int kCommReadFailed = -992;
constexpr int kCommWriteFailed = -991;
constexpr int kCommSetLinesFailed = -990;
constexpr int kCommCloseFailed = -989;
constexpr int kCommModemStatusFailed = -988;
constexpr int kCommNotSerialPort = -987;  // the name or the device is no serial port

// Codes of the line settings, as the Windows communications calls know them.
constexpr uint8_t kParityNone = 0;
constexpr uint8_t kParityOdd = 1;
constexpr uint8_t kParityEven = 2;
constexpr uint8_t kOneStopBit = 0;
constexpr uint8_t kTwoStopBits = 2;
constexpr uint32_t kLineControlEnable = 1;  // RTS / DTR raised while open

// A serial port: opened without flow control, with reads and writes that
// never wait.  The platform file (comm_win32.cc or comm_posix.cc) owns the
// handle and its settings.
//
// Thread safety: one thread uses the port; only Wake may be called from any
// other thread.
class TComm {
 public:
  TComm();
  // Closes the port if it is open.
  ~TComm();
  TComm(const TComm&) = delete;
  TComm& operator=(const TComm&) = delete;

  // Stores the line settings for the next Open.  Always 0.
  int SetParams(uint32_t baudRate, uint8_t byteSize, uint8_t parityCode, uint8_t stopBitsCode,
                uint32_t rtsControl, uint32_t dtrControl) {
    BaudRate = baudRate;
    ByteSize = byteSize;
    ParityCode = parityCode;
    StopBitsCode = stopBitsCode;
    RtsControl = rtsControl;
    DtrControl = dtrControl;
    return 0;
  }
  // Opens the port and applies the settings; on failure the port is closed
  // again, so a later Open can succeed.
  int Open(const std::string& port);
  // 0, or kCommCloseFailed; the port counts as closed afterwards either way.
  int Close();
  // The bytes waiting (0 or more, never waits), or kCommReadFailed.
  int ReadBytes(char* buffer, int size);
  // Hands bytes from the front of `data` to the driver without waiting, and
  // answers how many it has taken for good (0 while it has no room), or
  // kCommWriteFailed.  The caller keeps the bytes not answered and offers
  // them again, first, at the next call: where the driver writes in the
  // background (Windows) a copy of them is under way, and they are answered
  // once it has written them.  Close gives up a write under way.
  int WriteSome(const char* data, int size);
  // Raises or lowers RTS, then DTR.
  int SetLines(bool rts, bool dtr);
  // Discards both queues.
  bool Purge();
  // Clears the port's error state and answers its error flags.
  uint32_t ClearErrors();
  int GetModemStatus(bool& cts, bool& dsr, bool& ring, bool& rlsd);
  bool IsOpen() const;

  // Waits up to ms milliseconds until input is waiting, the driver has room
  // for more output (when `output`) or Wake is called.  Answers false at once
  // when the port cannot be waited on (not open, or a platform that can only
  // poll); the caller then paces its own reads and writes.
  bool WaitReady(unsigned ms, bool output);
  // Ends a WaitReady in progress, or the next one.  Any thread.
  void Wake();

  // The port a "port" parameter names, as it is stored: upper-cased, except
  // a device path on platforms that have them, which is kept as it stands.
  static std::string PortName(const std::string& value);
  // True when `port` (as PortName stores it) names a port Open may open.  On
  // Windows a COM name.  On Linux a COM name (COMn is /dev/ttyS(n-1)) or a
  // path that names a serial port (LinuxSerialPorts or ExtraPorts), itself
  // or through its links.  Looks at names only; Open also checks the device.
  bool PortAllowed(const std::string& port) const;

  // Devices beyond the machine's serial ports that may be opened (the
  // setting ExtraSerialPorts); Linux only.  Open opens nothing else, and
  // on Linux only a character device that is a terminal (kCommNotSerialPort).
  TPortPatterns ExtraPorts;

  uint32_t InQueueSize = 16384;
  uint32_t OutQueueSize = 16384;
  uint32_t BaudRate = 9600;
  uint8_t ByteSize = 8;
  uint8_t ParityCode = kParityNone;
  uint8_t StopBitsCode = kOneStopBit;
  uint32_t RtsControl = 0;
  uint32_t DtrControl = 0;

  // The platform's handle and its settings, defined by the platform file.
  struct TPort;

 private:
  std::unique_ptr<TPort> Port;
};
