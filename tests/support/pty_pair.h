#pragma once

#include <string>

// Two serial ports joined back to back, for the tests of the serial kind:
// what is written to one is read from the other.  On Linux a pair of
// pseudo-terminals made by socat (started here, ended by its pid); on Windows
// two COM ports named by the environment variable PAVOK_TEST_SERIAL_PORTS
// ("COM5,COM6"), which the test script maps to such a pair.
// The pattern that lets a serial port open such pseudo-terminals
// (TComm::ExtraPorts, the setting ExtraSerialPorts); COM names need none.
inline constexpr char kPseudoTerminals[] = "/dev/pts/*";

class TPtyPair {
 public:
  // `folder` holds the links to the two devices where the platform makes them.
  explicit TPtyPair(const std::string& folder);
  ~TPtyPair();
  TPtyPair(const TPtyPair&) = delete;
  TPtyPair& operator=(const TPtyPair&) = delete;

  // True when both ports are there.
  bool Ready() const { return IsReady; }
  // Why not, when they are not.
  const std::string& Problem() const { return Why; }
  // The "port" parameters that name the two ends.
  const std::string& PortA() const { return A; }
  const std::string& PortB() const { return B; }
  // A port name that a serial port may open but that names no device.
  static std::string MissingPort(const std::string& folder);

 private:
  bool IsReady = false;
  std::string Why;
  std::string A;
  std::string B;
  int Pid = -1;
};
