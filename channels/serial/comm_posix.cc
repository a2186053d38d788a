// The serial port over termios.  The port is opened non-blocking, in raw
// mode, with the modem control lines ignored for reception (CLOCAL) and no
// flow control; RTS and DTR are raised after the settings are applied.
// Only a serial port is opened: a path that names one (itself or through its
// links, see serial_port_names.h) and a device that is a terminal.
#include "channels/serial/comm.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>

#include "channels/serial/comm_rate.h"
#include "common/text.h"

namespace {

// A COM name is at most this long ("COM99"); longer ones are refused as on
// Windows.  Device paths have no limit.
constexpr size_t kMaxComNameLength = 5;

bool IsDevicePath(const std::string& name) { return !name.empty() && name[0] == '/'; }

// The path without links, "." or ".." parts; false when it leads nowhere.
bool RealPath(const std::string& path, std::string& real) {
  char buffer[PATH_MAX];
  if (realpath(path.c_str(), buffer) == nullptr) return false;
  real = buffer;
  return true;
}

// True when the path names a serial port, itself or through its links.
bool AllowedPath(const std::string& path, const TPortPatterns& extra) {
  std::string real;
  return IsSerialDevicePath(path, extra) ||
         (RealPath(path, real) && IsSerialDevicePath(real, extra));
}

// Opens the device a path names, if it is a serial port: the path or its
// target allowed, and a character device that is a terminal.  The device is
// opened by its path without links, so a link changed since it was looked
// at cannot lead elsewhere.  The descriptor, or a negative result code.
int OpenSerialDevice(const std::string& path, const TPortPatterns& extra) {
  std::string real;
  if (!RealPath(path, real)) return kCommOpenFailed;
  if (!IsSerialDevicePath(path, extra) && !IsSerialDevicePath(real, extra))
    return kCommNotSerialPort;
  int fd = open(real.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) return kCommOpenFailed;
  struct stat info;
  if (fstat(fd, &info) != 0 || !S_ISCHR(info.st_mode) || !isatty(fd)) {
    close(fd);
    return kCommNotSerialPort;
  }
  return fd;
}

bool SpeedCode(uint32_t baudRate, speed_t& code) {
  static const struct {
    uint32_t rate;
    speed_t code;
  } kSpeeds[] = {{50, B50},         {75, B75},         {110, B110},       {134, B134},
                 {150, B150},       {200, B200},       {300, B300},       {600, B600},
                 {1200, B1200},     {1800, B1800},     {2400, B2400},     {4800, B4800},
                 {9600, B9600},     {19200, B19200},   {38400, B38400},   {57600, B57600},
                 {115200, B115200}, {230400, B230400}, {460800, B460800}, {500000, B500000},
                 {576000, B576000}, {921600, B921600}, {1000000, B1000000}};
  for (const auto& speed : kSpeeds) {
    if (speed.rate == baudRate) {
      code = speed.code;
      return true;
    }
  }
  return false;
}

bool IoctlBits(int fd, unsigned long request, int bits) { return ioctl(fd, request, &bits) == 0; }

}  // namespace

struct TComm::TPort {
  int Fd = -1;
  // Wake pipe: Wake writes a byte, WaitReady watches the reading end.
  int WakeRead = -1;
  int WakeWrite = -1;
  // The device reported a hang-up or an error while being waited on (the far
  // end of a pseudo-terminal closed, an adapter unplugged).  Bytes still
  // waiting are read; once a read finds none the line is lost, instead of
  // answering "no data" for ever.
  bool Broken = false;
};

TComm::TComm() : Port(std::make_unique<TPort>()) {
  int fds[2];
  if (pipe2(fds, O_NONBLOCK | O_CLOEXEC) == 0) {
    Port->WakeRead = fds[0];
    Port->WakeWrite = fds[1];
  }
}

TComm::~TComm() {
  Close();
  if (Port->WakeRead >= 0) close(Port->WakeRead);
  if (Port->WakeWrite >= 0) close(Port->WakeWrite);
}

std::string TComm::PortName(const std::string& value) {
  return IsDevicePath(value) ? value : UpperCase(value);
}

bool TComm::PortAllowed(const std::string& port) const {
  return IsDevicePath(port) ? AllowedPath(port, ExtraPorts) : IsComName(port);
}

int TComm::Open(const std::string& port) {
  std::string path = port;
  if (!IsDevicePath(port)) {
    if (port.size() > kMaxComNameLength) return kCommNameTooLong;
    path = ComDevicePath(port);
    if (path.empty()) return kCommNotSerialPort;
  }
  Close();
  int fd = OpenSerialDevice(path, ExtraPorts);
  if (fd < 0) return fd;
  // Exclusive use, as a port opened with no sharing: the lock keeps out every
  // other user of it (root included); TIOCEXCL keeps out later opens.
  if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
    close(fd);
    return kCommOpenFailed;
  }
  Port->Fd = fd;
  Port->Broken = false;
  int result = 0;
  termios settings{};
  speed_t speed = B9600;
  // A rate outside the table of speed codes is set by number afterwards.
  bool coded = SpeedCode(BaudRate, speed);
  if (ioctl(fd, TIOCEXCL) != 0) {
    result = kCommSetupFailed;
  } else if (tcgetattr(fd, &settings) != 0) {
    result = kCommGetStateFailed;
  } else if (BaudRate == 0 || ByteSize < 5 || ByteSize > 8) {
    result = kCommSetStateFailed;
  } else {
    cfmakeraw(&settings);
    settings.c_iflag &= ~(IXON | IXOFF | IXANY | INPCK);
    settings.c_cflag &= ~(CSIZE | PARENB | PARODD | CSTOPB | CRTSCTS);
    static const tcflag_t kSizes[] = {CS5, CS6, CS7, CS8};
    settings.c_cflag |= kSizes[ByteSize - 5] | CLOCAL | CREAD;
    if (ParityCode == kParityOdd) settings.c_cflag |= PARENB | PARODD;
    if (ParityCode == kParityEven) settings.c_cflag |= PARENB;
    if (StopBitsCode != kOneStopBit) settings.c_cflag |= CSTOPB;
    settings.c_cc[VMIN] = 0;
    settings.c_cc[VTIME] = 0;
    // No input rate of its own: it follows the output rate.  A rate set by
    // number earlier would otherwise stay as the input rate.
    settings.c_cflag &= ~CIBAUD;
    if (cfsetispeed(&settings, speed) != 0 || cfsetospeed(&settings, speed) != 0 ||
        tcsetattr(fd, TCSANOW, &settings) != 0 || (!coded && !SetLineRate(fd, BaudRate))) {
      result = kCommSetStateFailed;
    }
  }
  if (result != 0) {
    Close();
    return result;
  }
  // A pseudo-terminal has no modem lines; raising them may fail there.
  int raise = 0;
  if (RtsControl & 3) raise |= TIOCM_RTS;
  if (DtrControl & 3) raise |= TIOCM_DTR;
  if (raise != 0) IoctlBits(fd, TIOCMBIS, raise);
  return 0;
}

int TComm::Close() {
  if (Port->Fd < 0) return 0;
  int fd = Port->Fd;
  Port->Fd = -1;
  ioctl(fd, TIOCNXCL);
  return close(fd) == 0 ? 0 : kCommCloseFailed;
}

int TComm::ReadBytes(char* buffer, int size) {
  if (Port->Fd < 0) return kCommReadFailed;
  if (size <= 0) return Port->Broken ? kCommReadFailed : 0;
  ssize_t n = read(Port->Fd, buffer, static_cast<size_t>(size));
  if (n > 0) return static_cast<int>(n);
  if (Port->Broken) return kCommReadFailed;
  if (n == 0 || errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) return 0;
  return kCommReadFailed;
}

int TComm::WriteSome(const char* data, int size) {
  if (Port->Fd < 0) return kCommWriteFailed;
  if (size <= 0) return 0;
  // The descriptor does not block: the driver takes what it has room for.
  ssize_t n = write(Port->Fd, data, static_cast<size_t>(size));
  if (n >= 0) return static_cast<int>(n);
  if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) return 0;
  return kCommWriteFailed;
}

int TComm::SetLines(bool rts, bool dtr) {
  if (Port->Fd < 0) return kCommSetLinesFailed;
  if (!IoctlBits(Port->Fd, rts ? TIOCMBIS : TIOCMBIC, TIOCM_RTS)) return kCommSetLinesFailed;
  if (!IoctlBits(Port->Fd, dtr ? TIOCMBIS : TIOCMBIC, TIOCM_DTR)) return kCommSetLinesFailed;
  return 0;
}

bool TComm::Purge() { return Port->Fd >= 0 && tcflush(Port->Fd, TCIOFLUSH) == 0; }

// termios keeps no error flags to clear: framing and parity errors arrive
// with the bytes.
uint32_t TComm::ClearErrors() { return 0; }

int TComm::GetModemStatus(bool& cts, bool& dsr, bool& ring, bool& rlsd) {
  int bits = 0;
  if (Port->Fd < 0 || ioctl(Port->Fd, TIOCMGET, &bits) != 0) return kCommModemStatusFailed;
  cts = (bits & TIOCM_CTS) != 0;
  dsr = (bits & TIOCM_DSR) != 0;
  ring = (bits & TIOCM_RNG) != 0;
  rlsd = (bits & TIOCM_CAR) != 0;
  return 0;
}

bool TComm::IsOpen() const { return Port->Fd >= 0; }

bool TComm::WaitReady(unsigned ms, bool output) {
  if (Port->Fd < 0 || Port->WakeRead < 0) return false;
  short events = static_cast<short>(POLLIN | (output ? POLLOUT : 0));
  pollfd fds[2] = {{Port->Fd, events, 0}, {Port->WakeRead, POLLIN, 0}};
  if (poll(fds, 2, static_cast<int>(ms)) <= 0) return true;
  // A hang-up may come with POLLIN set: the reads say when it is over.
  if (fds[0].revents & (POLLHUP | POLLERR | POLLNVAL)) Port->Broken = true;
  if (fds[1].revents & POLLIN) {
    char drain[64];
    while (read(Port->WakeRead, drain, sizeof(drain)) > 0) {
    }
  }
  return true;
}

void TComm::Wake() {
  if (Port->WakeWrite < 0) return;
  char byte = 1;
  // A full pipe already holds a wake-up.
  [[maybe_unused]] ssize_t n = write(Port->WakeWrite, &byte, 1);
}
