#include "channels/tcp/channel_tcp_client.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "tests/support/kind_runner.h"
#include "tests/support/socket_helpers.h"
#include "common/text.h"
#include "protocols/protocol_test_support.h"

namespace {

std::string ClientParams(int port, const std::string& address = "127.0.0.1") {
  return "type=tcp client|address=" + address + "|port=" + std::to_string(port);
}


TEST(ChannelTCPClient, ConnectsExchangesAndReconnects) {
  TTestListener listener;
  TKindRunner<TChannelTCPClient> runner;
  // A host name goes through the resolver.
  runner.Start(ClientParams(listener.Port(), "localhost"));
  auto peer = listener.Accept();
  ASSERT_TRUE(peer);
  ASSERT_TRUE(runner.Wait("report:Connected"));
  EXPECT_EQ(runner.Status(), "status:Connected=YES, Status=3, RemoteAddress=127.0.0.1, "
                             "RemotePort=" + std::to_string(listener.Port()));

  peer->Send("hello\r\n");
  EXPECT_TRUE(runner.Wait("received:hello"));
  runner.Queue(akTransmit, "abc");
  EXPECT_EQ(peer->Receive(3), "abc");

  // The peer closing: "Disconnected", then a new connection.
  peer->Close();
  EXPECT_TRUE(runner.Wait("report:Disconnected"));
  auto second = listener.Accept();
  ASSERT_TRUE(second);
  EXPECT_TRUE(runner.Wait("report:Connected", 2));
  second->Send("again\r");
  EXPECT_TRUE(runner.Wait("received:again"));
}

TEST(ChannelTCPClient, RefusedConnectionIsReportedOnceAndRetried) {
  int port = UnusedPort();
  TKindRunner<TChannelTCPClient> runner;
  runner.Start(ClientParams(port));
  ASSERT_TRUE(runner.Wait("error:Unable to connect"));
  EXPECT_EQ(runner.Status(), "status:Connected=NO, Status=2, RemoteAddress=?, RemotePort=?");
  runner.Queue(akTransmit, "lost");
  EXPECT_TRUE(runner.Wait("error:Transmit"));

  // The silent retries find the peer once it listens.
  TTestListener listener(port);
  auto peer = listener.Accept();
  ASSERT_TRUE(peer);
  EXPECT_TRUE(runner.Wait("report:Connected"));
  EXPECT_EQ(runner.Trace.Count("error:Unable to connect"), 1);
}

TEST(ChannelTCPClient, BurstArrivesInOrder) {
  TTestListener listener;
  TKindRunner<TChannelTCPClient> runner;
  runner.Start(ClientParams(listener.Port()));
  auto peer = listener.Accept();
  ASSERT_TRUE(peer);
  ASSERT_TRUE(runner.Wait("report:Connected"));

  std::string burst;
  for (int i = 0; i < 60; ++i) burst += Format("line %02d of the burst\r", i);
  ASSERT_GT(burst.size(), 1024u);
  peer->Send(burst);
  ASSERT_TRUE(runner.Wait("received:line 59 of the burst"));
  std::vector<std::string> expected;
  for (int i = 0; i < 60; ++i) expected.push_back(Format("received:line %02d of the burst", i));
  std::vector<std::string> events = runner.Trace.Since(0);
  std::vector<std::string> received;
  for (const std::string& event : events) {
    if (event.rfind("received:", 0) == 0) received.push_back(event);
  }
  EXPECT_EQ(received, expected);
}

TEST(ChannelTCPClient, ReadHandsOverAtMost512Bytes) {
  TTestListener listener;
  TKindRunner<TChannelTCPClient> runner;
  TChannelTCPClient& probe = runner.Create(ClientParams(listener.Port()));
  ASSERT_TRUE(probe.Connect());
  auto peer = listener.Accept();
  ASSERT_TRUE(peer);
  std::string sent;
  for (int i = 0; i < 3000; ++i) sent += static_cast<char>('a' + i % 26);
  peer->Send(sent);
  peer->Close();

  // Everything the peer sent before it closed arrives, in order, in pieces
  // of at most 512 bytes; then the line counts as lost.
  std::string got;
  char buffer[1024];
  int count = 0;
  ASSERT_TRUE(PollUntil([&] {
    if (!probe.Read(buffer, sizeof(buffer), count)) return true;
    EXPECT_LE(count, 512);
    got.append(buffer, static_cast<size_t>(count));
    return false;
  }));
  EXPECT_EQ(got, sent);
}

// The transmits answered so far, in the order of their answers: the
// command's number, and whether it was written.
std::vector<std::pair<int, bool>> TransmitAnswers(const TTrace& trace) {
  static const std::pair<std::string, bool> kAnswers[] = {
      {"report:Transmitted [CMD#", true}, {"error:Transmit [CMD#", false}};
  std::vector<std::pair<int, bool>> answers;
  for (const std::string& event : trace.Since(0)) {
    for (const auto& [prefix, written] : kAnswers) {
      if (event.rfind(prefix, 0) != 0) continue;
      answers.emplace_back(std::stoi(event.substr(prefix.size())), written);
    }
  }
  return answers;
}

// A peer that reads nothing wedges nothing.  Once the system's buffers and
// the line's own are full, the transmits wait in the queue, while a status
// request is answered, a line from the peer is delivered and the drop
// timeout fires.  Every transmit then ends once, in order: written (the peer
// gets its bytes) or answered as not written.
TEST(ChannelTCPClient, PeerThatReadsNothingWedgesNothing) {
  TFakeTicks ticks;
  TTestListener listener;
  TKindRunner<TChannelTCPClient> runner;
  runner.Start(ClientParams(listener.Port()) + "|drop=1|reconnect=1|confirm=yes");
  auto peer = listener.Accept();
  ASSERT_TRUE(peer);
  ASSERT_TRUE(runner.Wait("report:Connected"));

  // 19 MB: far more than the buffers on the way hold.
  constexpr int kTransmits = 300;
  std::vector<std::string> payloads(kTransmits + 1);
  for (int i = 1; i <= kTransmits; ++i) {
    payloads[i] = Format("%05d", i) + std::string(64000, static_cast<char>('a' + i % 26));
    runner.Queue(akTransmit, payloads[i], i);
  }
  EXPECT_EQ(runner.Status(), "status:Connected=YES, Status=3, RemoteAddress=127.0.0.1, "
                             "RemotePort=" + std::to_string(listener.Port()));
  EXPECT_LT(TransmitAnswers(runner.Trace).size(), static_cast<size_t>(kTransmits));
  peer->Send("hello\r\n");
  EXPECT_TRUE(runner.Wait("received:hello"));
  ticks.Advance(60000);
  runner.Channel->Wake();
  EXPECT_TRUE(runner.Wait("report:Dropped for timeout"));

  ASSERT_TRUE(PollUntil([&] { return TransmitAnswers(runner.Trace).size() >= kTransmits; },
                        std::chrono::seconds(30)));
  std::vector<std::pair<int, bool>> answers = TransmitAnswers(runner.Trace);
  ASSERT_EQ(answers.size(), static_cast<size_t>(kTransmits));
  std::string written;
  size_t lost = 0;
  for (int i = 1; i <= kTransmits; ++i) {
    EXPECT_EQ(answers[i - 1].first, i);
    if (answers[i - 1].second) {
      EXPECT_EQ(lost, 0u) << "written after a lost one: " << i;
      written += payloads[i];
    } else {
      ++lost;
    }
  }
  EXPECT_GT(written.size(), 0u);
  EXPECT_GT(lost, 0u);
  // The peer gets every byte written; of the first lost transmit a part may
  // have gone out too.
  std::string got = peer->Receive(SIZE_MAX, std::chrono::seconds(30));
  ASSERT_GE(got.size(), written.size());
  EXPECT_TRUE(got.compare(0, written.size(), written) == 0);
  EXPECT_LT(got.size(), written.size() + payloads[answers.size() - lost + 1].size());
}

TEST(ChannelTCPClient, ConfigurationErrors) {
  static const struct {
    const char* params;
    bool valid;
  } kCases[] = {
      {"address=127.0.0.1|port=4001", true},
      {"address=127.0.0.1|port=0", false},
      {"address=127.0.0.1|port=-1", false},
      {"address=127.0.0.1|port=x", false},
      {"address=127.0.0.1", false},
      {"address=|port=4001", false},
      {"port=4001", false},
  };
  for (const auto& test : kCases) {
    TKindRunner<TChannelTCPClient> runner;
    runner.Create(test.params);
    EXPECT_EQ(runner.Configured(), test.valid) << test.params;
    EXPECT_EQ(runner.Trace.Count("error:Configuration parameters error [CMD#1]"),
              test.valid ? 0 : 1)
        << test.params;
  }
  // A refused base configuration is not reported by the kind.
  TKindRunner<TChannelTCPClient> runner;
  runner.Create("address=|port=0|drop=121");
  EXPECT_FALSE(runner.Configured());
  EXPECT_EQ(runner.Trace.Size(), 0u);
}

TEST(ChannelTCPClient, EndsPromptlyWhileConnecting) {
  // A listener whose backlog is full drops further connection attempts, so
  // the channel's connect hangs until it gives up.
  TTestListener listener(0, 0);
  auto waiting = TTestPeer::Connect(listener.Port());
  ASSERT_TRUE(waiting);
  TKindRunner<TChannelTCPClient> runner;
  runner.Start(ClientParams(listener.Port()));
  runner.Queue(akStatus);
  // The status waits behind the hanging connect.
  EXPECT_FALSE(runner.Wait("status:Connected=NO, Status=2, RemoteAddress=?, RemotePort=?", 1,
                           std::chrono::milliseconds(300)));
  auto started = std::chrono::steady_clock::now();
  runner.Stop();
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(1500));
}

}  // namespace
