#include "channels/tcp/channel_tcp_server.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <string>
#include <thread>

#include "tests/support/kind_runner.h"
#include "channels/tcp/socket_line.h"
#include "tests/support/socket_helpers.h"

namespace {

std::string ServerParams(int port) { return "type=tcp server|port=" + std::to_string(port); }

const char kNoPeerStatus[] = "status:Connected=NO, Status=2, RemoteAddress=?, RemotePort=?";

std::string PeerStatus(const TTestPeer& peer, const std::string& address = "127.0.0.1") {
  return "status:Connected=YES, Status=3, RemoteAddress=" + address +
         ", RemotePort=" + std::to_string(peer.LocalPort());
}

// A peer connects as soon as the channel listens.
std::unique_ptr<TTestPeer> ConnectPeer(int port, const char* to = "127.0.0.1",
                                       const char* from = nullptr) {
  std::unique_ptr<TTestPeer> peer;
  PollUntil([&] { return (peer = TTestPeer::Connect(port, to, from)) != nullptr; });
  return peer;
}


// Lets the probe listen, connects a peer and waits until the probe has it.
std::unique_ptr<TTestPeer> AcceptPeer(TChannelTCPServer& probe, int port) {
  if (probe.Connect()) return nullptr;  // no peer can be there yet
  auto peer = ConnectPeer(port);
  if (!peer || !PollUntil([&] { return probe.Connect(); })) return nullptr;
  return peer;
}

class ChannelTCPServerTest : public ::testing::Test {
 protected:
  // Starts a channel and waits until it listens.
  void StartListening(const std::string& more = "") {
    Port = UnusedPort();
    Runner.Start(ServerParams(Port) + more);
    ASSERT_TRUE(Runner.Wait("report:Listening"));
  }
  // Starts a channel and connects a peer to it.
  std::unique_ptr<TTestPeer> StartWithPeer(const std::string& more = "",
                                           const char* from = nullptr) {
    StartListening(more);
    auto peer = ConnectPeer(Port, "127.0.0.1", from);
    EXPECT_TRUE(peer);
    EXPECT_TRUE(Runner.Wait("report:Connected"));
    return peer;
  }

  int Port = 0;
  TKindRunner<TChannelTCPServer> Runner;
};

TEST_F(ChannelTCPServerTest, ServesAPeerAndListensAgainWhenItLeaves) {
  StartListening();
  EXPECT_EQ(Runner.Status(), kNoPeerStatus);
  Runner.Queue(akTransmit, "nobody");
  EXPECT_TRUE(Runner.Wait("error:Transmit"));

  auto peer = ConnectPeer(Port);
  ASSERT_TRUE(peer);
  ASSERT_TRUE(Runner.Wait("report:Connected"));
  EXPECT_EQ(Runner.Status(), PeerStatus(*peer));
  peer->Send("hello\r");
  EXPECT_TRUE(Runner.Wait("received:hello"));
  Runner.Queue(akTransmit, "to the peer");
  EXPECT_EQ(peer->Receive(11), "to the peer");

  // The last line before the peer closed still arrives.
  peer->Send("last words\r");
  peer->Close();
  EXPECT_TRUE(Runner.Wait("report:Disconnected"));
  EXPECT_TRUE(Runner.Wait("report:Listening", 2));
  EXPECT_EQ(Runner.Trace.Count("received:last words"), 1);
  auto next = ConnectPeer(Port);
  ASSERT_TRUE(next);
  EXPECT_TRUE(Runner.Wait("report:Connected", 2));
  EXPECT_EQ(Runner.Trace.Count("error:Transmit"), 1);
}

TEST_F(ChannelTCPServerTest, NewestPeerReplacesTheOlder) {
  auto first = StartWithPeer();
  ASSERT_TRUE(first);
  auto second = ConnectPeer(Port);
  ASSERT_TRUE(second);
  EXPECT_TRUE(first->WaitClosed());
  second->Send("from the second\r");
  EXPECT_TRUE(Runner.Wait("received:from the second"));
  EXPECT_EQ(Runner.Status(), PeerStatus(*second));
  Runner.Queue(akTransmit, "hi");
  EXPECT_EQ(second->Receive(2), "hi");
  // No report marks the change of peer.
  EXPECT_EQ(Runner.Trace.Count("report:Connected"), 1);
  EXPECT_EQ(Runner.Trace.Count("report:Disconnected"), 0);
}

TEST_F(ChannelTCPServerTest, ListensOnItsAddressOnly) {
  StartListening("|address=127.0.0.2");
  auto peer = ConnectPeer(Port, "127.0.0.2");
  ASSERT_TRUE(peer);
  EXPECT_TRUE(Runner.Wait("report:Connected"));
  EXPECT_FALSE(TTestPeer::Connect(Port, "127.0.0.1", nullptr));

  // An address that is not this machine's fails as a busy port does.
  int otherPort = UnusedPort();
  TKindRunner<TChannelTCPServer> elsewhere;
  elsewhere.Start(ServerParams(otherPort) + "|address=192.0.2.1");
  EXPECT_TRUE(elsewhere.Wait("report:Listening"));
  EXPECT_FALSE(TTestPeer::Connect(otherPort));
  EXPECT_EQ(elsewhere.Trace.Size(), 1u);
}

TEST_F(ChannelTCPServerTest, RefusedPeersAreClosedAndLoggedOnce) {
  TLoadedSettings settings;
  auto allowed = StartWithPeer("|allow=127.0.0.2", "127.0.0.2");
  ASSERT_TRUE(allowed);
  for (int attempt = 0; attempt < 5; ++attempt) {
    auto refused = TTestPeer::Connect(Port, "127.0.0.1", "127.0.0.3");
    ASSERT_TRUE(refused) << attempt;
    refused->Send("intruder\r");
    EXPECT_TRUE(refused->WaitClosed()) << attempt;
  }
  allowed->Send("still here\r");
  EXPECT_TRUE(Runner.Wait("received:still here"));
  Runner.Queue(akTransmit, "to the peer");
  EXPECT_EQ(allowed->Receive(11), "to the peer");
  EXPECT_EQ(Runner.Status(), PeerStatus(*allowed, "127.0.0.2"));
  EXPECT_EQ(Runner.Trace.Count("received:intruder"), 0);
  EXPECT_EQ(Runner.Trace.Count("report:Connected"), 1);
  EXPECT_EQ(Runner.Trace.Count("report:Disconnected"), 0);
  auto lines = LogLines();
  EXPECT_EQ(std::count(lines.begin(), lines.end(),
                       "[209] Peer refused [127.0.0.3] on channel [LINE1]"),
            1);
  Runner.Stop();  // before the log writer goes
}

TEST(ChannelTCPServer, DisconnectStopsListeningAndAFailedPeerIsLost) {
  int port = UnusedPort();
  TKindRunner<TChannelTCPServer> runner;
  TChannelTCPServer& probe = runner.Create(ServerParams(port));
  auto peer = AcceptPeer(probe, port);
  ASSERT_TRUE(peer);

  // Peers are refused until the next connect listens again.
  probe.Disconnect();
  EXPECT_TRUE(peer->WaitClosed());
  EXPECT_FALSE(TTestPeer::Connect(port));
  peer = AcceptPeer(probe, port);
  ASSERT_TRUE(peer);

  // A connection that fails (reset by the peer) leaves; Read reports it.
  peer->Reset();
  char buffer[1024];
  int count = 0;
  EXPECT_TRUE(PollUntil([&] { return !probe.Read(buffer, sizeof(buffer), count); }));
  EXPECT_EQ(count, 0);
}

// A server line that records the last wait its channel asked for.
class TWaitProbe : public TChannelTCPServer {
 public:
  void Wait(unsigned ms, bool reading) override {
    LastWait = ms;
    TChannelTCPServer::Wait(ms, reading);
  }
  std::atomic<unsigned> LastWait{0};
};

// Without a peer the channel sleeps until one connects, instead of looking
// for one every second; the host sees what it saw before.
TEST(ChannelTCPServer, SleepsUntilAPeerConnects) {
  int port = UnusedPort();
  TKindRunner<TWaitProbe> runner;
  TWaitProbe& probe = runner.Start(ServerParams(port));
  ASSERT_TRUE(runner.Wait("report:Listening"));
  EXPECT_TRUE(PollUntil([&] { return probe.LastWait > TChannelEngine::kRetryMs; }));
  EXPECT_EQ(runner.Status(), kNoPeerStatus);
  auto peer = ConnectPeer(port);
  ASSERT_TRUE(peer);
  EXPECT_TRUE(runner.Wait("report:Connected"));
  EXPECT_EQ(runner.Trace.Count("report:Listening"), 1);
}

TEST(ChannelTCPServer, ADepartedPeerTakesNothingAndIsNotShown) {
  int port = UnusedPort();
  TKindRunner<TChannelTCPServer> runner;
  TChannelTCPServer& line = runner.Create(ServerParams(port));
  ASSERT_FALSE(line.Connect());  // listening, no peer yet
  // A peer comes and goes while the channel only waits.
  auto peer = ConnectPeer(port);
  ASSERT_TRUE(peer);
  line.Wait(1000, false);
  peer->Close();
  EXPECT_TRUE(PollUntil([&] {
    line.Wait(10, false);
    return line.GetStatusText() == "RemoteAddress=?, RemotePort=?";
  }));
  line.Send("x", TTicket::Unjournaled(1));
  std::vector<TWriteEnd> ends;
  line.TakeWriteEnds(ends);
  ASSERT_EQ(1u, ends.size());
  EXPECT_FALSE(ends[0].Ok);
  std::move(ends[0].Ticket).Done();
  EXPECT_FALSE(line.Connect());
}

TEST(ChannelTCPServer, PeerAddressesAreShownPlain) {
  // The listener takes IPv4 peers on an IPv6 socket where it can; they show
  // as dotted IPv4.
  static const struct {
    const char* address;
    const char* text;
  } kCases[] = {
      {"::ffff:192.168.1.20", "192.168.1.20"},
      {"127.0.0.1", "127.0.0.1"},
      {"::1", "::1"},
      {"fd00::2", "fd00::2"},
  };
  for (const auto& test : kCases) {
    EXPECT_EQ(AddressText(asio::ip::make_address(test.address)), test.text) << test.address;
  }
}

TEST(ChannelTCPServer, ConfigurationErrors) {
  static const struct {
    const char* params;
    bool valid;
  } kCases[] = {
      {"port=4001", true},
      {"port=0", false},
      {"port=-5", false},
      {"port=x", false},
      {"", false},
      {"port=4001|address=127.0.0.2", true},
      {"port=4001|address=::1", true},
      {"port=4001|address=192.0.2.1", true},  // not this machine's: fails at listening
      {"port=4001|address=", true},
      {"port=4001|address=localhost", false},
      {"port=4001|address=127.0.0.256", false},
      {"port=4001|address=127.0.0.2 ::1", false},
      {"port=4001|allow=10.0.0.0/8, 127.0.0.2 ::1", true},
      {"port=4001|allow=", true},
      {"port=4001|allow=10.0.0.0/33", false},
      {"port=4001|allow=host.example", false},
      {"port=4001|allow=10.0.0.1;10.0.0.2", false},
      {"port=0|allow=10.0.0.1", false},
  };
  for (const auto& test : kCases) {
    TKindRunner<TChannelTCPServer> runner;
    runner.Create(test.params);
    EXPECT_EQ(runner.Configured(), test.valid) << test.params;
    EXPECT_EQ(runner.Trace.Count("error:Configuration parameters error [CMD#1]"),
              test.valid ? 0 : 1)
        << test.params;
  }
}

TEST(ChannelTCPServer, FloodStaysBoundedAndLosesNothing) {
  int port = UnusedPort();
  TKindRunner<TChannelTCPServer> runner;
  TChannelTCPServer& probe = runner.Create(ServerParams(port));
  auto peer = AcceptPeer(probe, port);
  ASSERT_TRUE(peer);

  constexpr size_t kTotal = 4 * 1024 * 1024;
  std::string sent(kTotal, '\0');
  for (size_t i = 0; i < kTotal; ++i) sent[i] = static_cast<char>((i * 7 + i / 4096) & 0xFF);
  std::atomic<size_t> sentSoFar{0};
  std::thread flooder([&] {
    constexpr size_t kPiece = 64 * 1024;
    for (size_t at = 0; at < kTotal; at += kPiece) {
      peer->Send(sent.substr(at, kPiece));
      sentSoFar = at + kPiece;
    }
  });

  // While the channel does not read, the bytes wait in the sockets; one read
  // takes in no more than the channel's bound (plus one socket read).
  ASSERT_TRUE(PollUntil([&] { return sentSoFar >= 1024 * 1024; }));
  std::string got;
  char buffer[1024];
  int count = 0;
  ASSERT_TRUE(probe.Read(buffer, sizeof(buffer), count));
  got.append(buffer, static_cast<size_t>(count));
  EXPECT_GE(probe.PendingSize(), 60u * 1024);
  EXPECT_LE(probe.PendingSize(), 80u * 1024);

  // Reading on, 512 bytes per read, everything arrives in order.  The loop
  // does not pause between reads, as the engine does not while bytes wait.
  size_t most = 0;
  bool up = true;
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (up && got.size() < kTotal && std::chrono::steady_clock::now() < deadline) {
    up = probe.Read(buffer, sizeof(buffer), count);
    EXPECT_LE(count, 512);
    got.append(buffer, static_cast<size_t>(count));
    most = std::max(most, probe.PendingSize());
  }
  flooder.join();
  EXPECT_TRUE(up);
  EXPECT_LE(most, 80u * 1024);
  ASSERT_EQ(got.size(), kTotal);
  EXPECT_TRUE(got == sent);
}

}  // namespace
