#include "channels/serial/comm.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <termios.h>
#include <unistd.h>

#include <string>

#include "channels/serial/comm_rate.h"
#include "tests/support/pty_pair.h"
#include "tests/test_support.h"

namespace {

// A port that may open the pseudo-terminals of a TPtyPair.
struct TPtyComm : TComm {
  TPtyComm() { ExtraPorts = {kPseudoTerminals}; }
};

TEST(CommPosix, PortNames) {
  EXPECT_EQ(TComm::PortName("com3"), "COM3");
  EXPECT_EQ(TComm::PortName("/dev/ttyUSB0"), "/dev/ttyUSB0");
  EXPECT_EQ(TComm::PortName("/tmp/a-rather-long/Device"), "/tmp/a-rather-long/Device");
}

TEST(CommPosix, AppliesTheLineSettings) {
  TScratchFolder scratch;
  TPtyPair pair(scratch.Path());
  ASSERT_TRUE(pair.Ready()) << pair.Problem();
  // Opened before the port, so that the exclusive use does not keep it out.
  int fd = open(pair.PortA().c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
  ASSERT_GE(fd, 0);

  static const struct {
    uint32_t baud;
    uint8_t bits;
    uint8_t parity;
    uint8_t stop;
    speed_t speed;
    bool odd;
    bool twoStops;
  } kCases[] = {
      {9600, 8, kParityNone, kOneStopBit, B9600, false, false},
      {19200, 7, kParityEven, kTwoStopBits, B19200, false, true},
      {115200, 8, kParityOdd, kOneStopBit, B115200, true, false},
  };
  for (const auto& test : kCases) {
    TPtyComm comm;
    comm.SetParams(test.baud, test.bits, test.parity, test.stop, kLineControlEnable,
                   kLineControlEnable);
    ASSERT_EQ(comm.Open(pair.PortA()), 0) << test.baud;
    termios settings{};
    ASSERT_EQ(tcgetattr(fd, &settings), 0);
    EXPECT_EQ(cfgetispeed(&settings), test.speed) << test.baud;
    EXPECT_EQ(cfgetospeed(&settings), test.speed) << test.baud;
    // A pseudo-terminal always keeps 8 data bits without parity, whatever is
    // asked; the odd-parity and stop-bit flags stay as set.
    EXPECT_EQ((settings.c_cflag & PARODD) != 0, test.odd) << test.baud;
    EXPECT_EQ((settings.c_cflag & CSTOPB) != 0, test.twoStops) << test.baud;
    // Raw, no flow control, reads that never wait.
    EXPECT_EQ(settings.c_cflag & (CRTSCTS | CLOCAL | CREAD), tcflag_t(CLOCAL | CREAD));
    EXPECT_EQ(settings.c_lflag & (ICANON | ECHO | ISIG), 0u);
    EXPECT_EQ(settings.c_iflag & (IXON | IXOFF | ICRNL), 0u);
    EXPECT_EQ(settings.c_oflag & OPOST, 0u);
    EXPECT_EQ(settings.c_cc[VMIN], 0);
    EXPECT_EQ(settings.c_cc[VTIME], 0);
  }
  close(fd);
}

TEST(CommPosix, SetsTheRateAskedForInOrOutsideTheTable) {
  TScratchFolder scratch;
  TPtyPair pair(scratch.Path());
  ASSERT_TRUE(pair.Ready()) << pair.Problem();
  int fd = open(pair.PortA().c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
  ASSERT_GE(fd, 0);
  // Rates that Windows drivers take but the table of speed codes lacks, and
  // one of the table after them.
  for (uint32_t rate : {14400u, 56000u, 128000u, 256000u, 9600u}) {
    TPtyComm comm;
    comm.SetParams(rate, 8, kParityNone, kOneStopBit, kLineControlEnable, kLineControlEnable);
    ASSERT_EQ(comm.Open(pair.PortA()), 0) << rate;
    uint32_t input = 0, output = 0;
    ASSERT_TRUE(GetLineRate(fd, input, output));
    EXPECT_EQ(input, rate);
    EXPECT_EQ(output, rate);
  }
  close(fd);
}

TEST(CommPosix, RefusedSettingsLeaveThePortClosed) {
  TScratchFolder scratch;
  TPtyPair pair(scratch.Path());
  ASSERT_TRUE(pair.Ready()) << pair.Problem();
  TPtyComm comm;
  comm.SetParams(9600, 9, kParityNone, kOneStopBit, kLineControlEnable, kLineControlEnable);
  EXPECT_EQ(comm.Open(pair.PortA()), kCommSetStateFailed);
  EXPECT_FALSE(comm.IsOpen());
  // The same settings fail the same way, not as a port in use.
  EXPECT_EQ(comm.Open(pair.PortA()), kCommSetStateFailed);
  comm.SetParams(9600, 8, kParityNone, kOneStopBit, kLineControlEnable, kLineControlEnable);
  EXPECT_EQ(comm.Open(pair.PortA()), 0);
}

TEST(CommPosix, OpensOnlySerialPorts) {
  TScratchFolder scratch;
  TPtyPair pair(scratch.Path());
  ASSERT_TRUE(pair.Ready()) << pair.Problem();
  WriteFileText(scratch.Path() + "plain", "x");
  ASSERT_EQ(symlink("/dev/null", (scratch.Path() + "null").c_str()), 0);
  // Ports that may be opened by name: pseudo-terminals, the scratch folder,
  // and /dev/null, which is a character device but no terminal.
  TComm comm;
  comm.ExtraPorts = {kPseudoTerminals, scratch.Path() + "*", "/dev/null"};
  static const struct {
    std::string port;
    int result;
  } kCases[] = {
      // A link outside the patterns to an allowed device: its target counts.
      {pair.PortA(), 0},
      {"/dev/null", kCommNotSerialPort},
      {scratch.Path() + "null", kCommNotSerialPort},
      {scratch.Path() + "plain", kCommNotSerialPort},
      {scratch.Path() + "missing", kCommOpenFailed},
      {"LPT1", kCommNotSerialPort},
      {"COM100", kCommNameTooLong},
  };
  for (const auto& c : kCases) {
    EXPECT_EQ(comm.PortAllowed(c.port), c.result != kCommNotSerialPort || c.port[0] == '/')
        << c.port;
    EXPECT_EQ(comm.Open(c.port), c.result) << c.port;
    EXPECT_EQ(comm.IsOpen(), c.result == 0) << c.port;
    comm.Close();
  }
  // Without a pattern for it a pseudo-terminal is refused, by name and at Open.
  TComm plain;
  EXPECT_FALSE(plain.PortAllowed(pair.PortA()));
  EXPECT_EQ(plain.Open(pair.PortA()), kCommNotSerialPort);
  EXPECT_TRUE(plain.PortAllowed("/dev/ttyUSB7"));
  EXPECT_TRUE(plain.PortAllowed("COM2"));
}

TEST(CommPosix, PortIsUsedExclusively) {
  TScratchFolder scratch;
  TPtyPair pair(scratch.Path());
  ASSERT_TRUE(pair.Ready()) << pair.Problem();
  TPtyComm first, second;
  ASSERT_EQ(first.Open(pair.PortA()), 0);
  EXPECT_EQ(second.Open(pair.PortA()), kCommOpenFailed);
  EXPECT_FALSE(second.IsOpen());
  EXPECT_EQ(first.Close(), 0);
  EXPECT_EQ(second.Open(pair.PortA()), 0);
}

TEST(CommPosix, AHangUpLosesTheLineOnceItsBytesAreRead) {
  // The far end of a pseudo-terminal goes away, as when socat ends.
  int master = posix_openpt(O_RDWR | O_NOCTTY);
  ASSERT_GE(master, 0);
  ASSERT_EQ(grantpt(master), 0);
  ASSERT_EQ(unlockpt(master), 0);
  TPtyComm comm;
  comm.SetParams(9600, 8, kParityNone, kOneStopBit, kLineControlEnable, kLineControlEnable);
  ASSERT_EQ(comm.Open(ptsname(master)), 0);
  ASSERT_EQ(write(master, "ab", 2), 2);
  close(master);

  std::string got;
  int n = 0;
  ASSERT_TRUE(PollUntil([&] {
    comm.WaitReady(100, false);
    char buffer[16];
    n = comm.ReadBytes(buffer, sizeof buffer);
    if (n > 0) got.append(buffer, static_cast<size_t>(n));
    return n < 0;
  }));
  EXPECT_EQ(n, kCommReadFailed);
  EXPECT_EQ(got, std::string("ab").substr(0, got.size()));
}

}  // namespace
