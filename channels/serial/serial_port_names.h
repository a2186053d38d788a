#pragma once

#include <string>
#include <vector>

// Which names a "port" parameter may give.  Only serial ports are opened:
// the service runs with more rights than whoever writes its records, and
// any other device (a user's terminal, a disk, a watchdog) must stay out of
// reach.  Pure text rules; the platform files ask them (comm_posix.cc,
// comm_win32.cc).

// Paths where a trailing "*" matches any rest (a "*" elsewhere is itself);
// without one a pattern matches the path exactly.  Letter case counts.
using TPortPatterns = std::vector<std::string>;

bool MatchesPortPattern(const std::string& path, const std::string& pattern);

// The serial ports of a Linux machine: /dev/ttyS*, /dev/ttyUSB*,
// /dev/ttyACM*, /dev/ttyAMA* and the links udev makes under /dev/serial/.
const TPortPatterns& LinuxSerialPorts();

// True for an absolute path without "." or ".." parts that one of the
// Linux serial ports or of `extra` (the setting ExtraSerialPorts) matches.
bool IsSerialDevicePath(const std::string& path, const TPortPatterns& extra);

// True for "COM" (any case) followed by a number from 1 without leading
// zeros: the only names a port has on Windows.
bool IsComName(const std::string& name);

// The device a COM name means on Linux: COMn is the n-th serial port,
// /dev/ttyS(n-1).  Empty for any other name.
std::string ComDevicePath(const std::string& name);
