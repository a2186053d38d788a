#include "channels/serial/channel_serial.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <utility>

#include "tests/support/kind_runner.h"
#include "tests/support/pty_pair.h"
#include "common/text.h"

namespace {

const char kLinesOff[] = "CTS=OFF, DSR=OFF, RING=OFF, RLSD=OFF";

// Reads from a port until `count` bytes arrived or 5 s passed.
std::string ReadPort(TComm& port, size_t count) {
  std::string got;
  std::string buffer(64 * 1024, '\0');
  PollUntil([&] {
    int n = port.ReadBytes(buffer.data(), static_cast<int>(buffer.size()));
    if (n > 0) got.append(buffer.data(), static_cast<size_t>(n));
    return n < 0 || got.size() >= count;
  });
  return got;
}

// Writes every byte to a port, waiting for room (5 s at most).
bool WritePort(TComm& port, const std::string& bytes) {
  size_t done = 0;
  PollUntil([&] {
    port.WaitReady(10, true);
    int n = port.WriteSome(bytes.data() + done, static_cast<int>(bytes.size() - done));
    if (n > 0) done += static_cast<size_t>(n);
    return n < 0 || done == bytes.size();
  });
  return done == bytes.size();
}

// A serial kind that may open the pseudo-terminals of a TPtyPair, as the
// setting ExtraSerialPorts=/dev/pts/* allows.
class TPtySerial : public TChannelSerial {
 public:
  TPtySerial() : TChannelSerial({kPseudoTerminals}) {}
};

// A port that may open them too.
struct TPtyComm : TComm {
  TPtyComm() { ExtraPorts = {kPseudoTerminals}; }
};

class ChannelSerialTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!Pair.Ready()) GTEST_SKIP() << Pair.Problem();
  }
  std::string Params(const std::string& more = "") {
    return "type=serial|port=" + Pair.PortA() + more;
  }

  TScratchFolder Scratch;
  TPtyPair Pair{Scratch.Path()};
  TKindRunner<TPtySerial> Runner;
};

TEST_F(ChannelSerialTest, CarriesBytesBothWays) {
  Runner.Start(Params("|speed=19200|parity=even"));
  ASSERT_TRUE(Runner.Wait("report:Connected"));
  TPtyComm peer;
  ASSERT_EQ(peer.Open(Pair.PortB()), 0);
  EXPECT_EQ(Runner.Status(), std::string("status:Connected=YES, Status=3, ") + kLinesOff);

  ASSERT_TRUE(WritePort(peer, "ping\r"));
  EXPECT_TRUE(Runner.Wait("received:ping"));
  Runner.Queue(akTransmit, "pong");
  EXPECT_EQ(ReadPort(peer, 4), "pong");

  // A burst larger than one read arrives whole and in order.
  std::string burst;
  for (int i = 0; i < 40; ++i) burst += Format("serial line %02d\r", i);
  ASSERT_TRUE(WritePort(peer, burst));
  ASSERT_TRUE(Runner.Wait("received:serial line 39"));
  for (int i = 0; i < 40; ++i) {
    EXPECT_EQ(Runner.Trace.Count(Format("received:serial line %02d", i)), 1) << i;
  }
}

// A device that takes nothing holds up the transmits only: a status request
// is answered meanwhile.  Once the channel ends every transmit is answered,
// "Transmitted" for those whose bytes left for the driver, in order, and
// "Transmit" for the rest; what left reaches the device.  (The pair's other
// direction is no test here: socat stops it while it waits to write.)
TEST_F(ChannelSerialTest, ADeviceThatTakesNothingHoldsUpOnlyTheTransmits) {
  Runner.Start(Params("|confirm=yes"));
  ASSERT_TRUE(Runner.Wait("report:Connected"));
  // The device reads nothing before the channel has ended.
  TPtyComm device;
  ASSERT_EQ(device.Open(Pair.PortB()), 0);
  // More than the port, the pseudo-terminals and the channel's buffer hold.
  constexpr int kTransmits = 64;
  constexpr size_t kSize = 16 * 1024;
  auto payload = [&](int i) { return std::string(kSize, static_cast<char>('a' + i % 26)); };
  for (int i = 0; i < kTransmits; ++i) Runner.Queue(akTransmit, payload(i), 10 + i);
  EXPECT_EQ(Runner.Status(), std::string("status:Connected=YES, Status=3, ") + kLinesOff);
  auto answers = [&](int i) {
    std::string tag = Format(" [CMD#%d]", 10 + i);
    return std::make_pair(Runner.Trace.Count("report:Transmitted" + tag),
                          Runner.Trace.Count("error:Transmit" + tag));
  };
  EXPECT_EQ(answers(kTransmits - 1), std::make_pair(0, 0));

  Runner.Stop();
  std::string ends;  // by transmit: "+" written, "-" not
  std::string written;
  for (int i = 0; i < kTransmits; ++i) {
    auto [ok, lost] = answers(i);
    EXPECT_EQ(ok + lost, 1) << i;
    ends += ok ? '+' : '-';
    if (ok) written += payload(i);
  }
  EXPECT_TRUE(std::is_sorted(ends.begin(), ends.end())) << ends;  // '+' before '-'
  EXPECT_EQ(ends.back(), '-');
  std::string got = ReadPort(device, written.size());
  ASSERT_GE(got.size(), written.size());
  EXPECT_TRUE(got.compare(0, written.size(), written) == 0);
}

TEST_F(ChannelSerialTest, APseudoTerminalNotListedIsRefused) {
  if (Pair.PortA()[0] != '/') GTEST_SKIP() << "COM names need no listing";
  TKindRunner<TChannelSerial> plain;
  plain.Create(Params());
  EXPECT_FALSE(plain.Configured());
  EXPECT_EQ(plain.Trace.Count("error:Configuration parameters error [CMD#1]"), 1);
}

TEST(ChannelSerial, MissingPortIsReportedOnce) {
  TScratchFolder scratch;
  TKindRunner<TChannelSerial> runner;
  runner.Start("type=serial|port=" + TPtyPair::MissingPort(scratch.Path()));
  ASSERT_TRUE(runner.Wait("error:Unable to connect"));
  EXPECT_EQ(runner.Status(), std::string("status:Connected=NO, Status=2, ") + kLinesOff);
  runner.Queue(akTransmit, "nowhere");
  EXPECT_TRUE(runner.Wait("error:Transmit"));
  EXPECT_EQ(runner.Trace.Count("error:Unable to connect"), 1);

  TComm comm;
  EXPECT_EQ(comm.Open("COM100"), kCommNameTooLong);
  EXPECT_EQ(comm.Open(TPtyPair::MissingPort(scratch.Path())), kCommOpenFailed);
  bool cts = true, dsr = true, ring = true, rlsd = true;
  EXPECT_EQ(comm.GetModemStatus(cts, dsr, ring, rlsd), kCommModemStatusFailed);
}

// What Configure made of the parameters.
class TSerialProbe : public TChannelSerial {
 public:
  std::string Settings() const {
    return Format("%s %d %d%c%d", Port.c_str(), Speed, DataBits, "NOE"[Parity],
                  StopBits == kOneStopBit ? 1 : StopBits);
  }
};

TEST(ChannelSerial, ReadsTheLineSettings) {
  static const struct {
    const char* params;
    const char* settings;  // empty: refused with the error record
  } kCases[] = {
      {"port=com3", "COM3 9600 8N1"},
      {"port=COM10|speed=115200|databits=7|stopbits=2|parity=even", "COM10 115200 7E2"},
      {"port=com1|parity=Even", "COM1 9600 8E1"},
      {"port=com1|parity=e", "COM1 9600 8E1"},
      {"port=com1|parity=odd", "COM1 9600 8O1"},
      {"port=com1|parity=mark", "COM1 9600 8N1"},
      {"port=com1|parity=", "COM1 9600 8N1"},
      {"port=com1|speed=fast", "COM1 9600 8N1"},
      {"port=com1|databits=6", ""},
      {"port=com1|databits=9", ""},
      {"port=com1|stopbits=0", ""},
      {"port=com1|stopbits=3", ""},
      // Only serial ports (a device path where the platform has them).
      {"port=", ""},
      {"port=LPT1", ""},
      {"port=C:", ""},
      {"port=COM0", ""},
      {"port=/dev/sda", ""},
  };
  for (const auto& test : kCases) {
    TKindRunner<TSerialProbe> runner;
    TSerialProbe& probe = runner.Create(test.params);
    bool valid = *test.settings != '\0';
    EXPECT_EQ(runner.Configured(), valid) << test.params;
    EXPECT_EQ(runner.Trace.Count("error:Configuration parameters error [CMD#1]"), valid ? 0 : 1)
        << test.params;
    if (valid) {
      EXPECT_EQ(probe.Settings(), test.settings) << test.params;
    }
  }
}

}  // namespace
