#include "channels/socket_line.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <thread>

#include "channels/socket_test_support.h"

namespace {

using Clock = std::chrono::steady_clock;

// A wait longer than Asio's own timed waits go (they wake every second) runs
// against a timer of the loop's; it still ends at once on a Wake and on
// data, also after a wait whose timer something else cut short.
TEST(SocketLoop, LongWaitEndsOnWakeAndOnData) {
  TTestListener listener;
  TSocketLoop loop;
  TSocketLine line(loop);
  asio::ip::tcp::socket socket(loop.Context());
  socket.connect({asio::ip::make_address("127.0.0.1"), static_cast<unsigned short>(listener.Port())});
  auto peer = listener.Accept();
  ASSERT_TRUE(peer);
  line.Attach(std::move(socket));

  struct Case {
    const char* cause;
    std::function<void()> act;
  } cases[] = {
      {"wake", [&] { loop.Wake(); }},
      {"data", [&] { peer->Send("x"); }},
      {"wake again", [&] { loop.Wake(); }},
  };
  for (const Case& c : cases) {
    std::thread actor([&] {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      c.act();
    });
    Clock::time_point start = Clock::now();
    // Bounded: a wait that nothing ended would run into the full 20 s.
    while (Clock::now() - start < std::chrono::milliseconds(40)) loop.Wait(20000);
    EXPECT_LT(Clock::now() - start, std::chrono::seconds(10)) << c.cause;
    actor.join();
  }
  loop.Poll();
  EXPECT_EQ(line.PendingSize(), 1u);
}

// A peer that never reads: the bytes that do not fit stall until the caller
// gives up.  Send then answers false, and the loop goes without waiting for
// the write (on Windows it outlived the closed socket and held the loop's
// end until the peer went away).
TEST(SocketLine, SendToAPeerThatNeverReadsEndsWhenCancelled) {
  TTestListener listener;
  std::unique_ptr<TTestPeer> peer;
  Clock::time_point start;
  {
    TSocketLoop loop;
    TSocketLine line(loop);
    asio::ip::tcp::socket socket(loop.Context());
    socket.connect(
        {asio::ip::make_address("127.0.0.1"), static_cast<unsigned short>(listener.Port())});
    peer = listener.Accept();
    ASSERT_TRUE(peer);
    line.Attach(std::move(socket));
    int looks = 0;
    start = Clock::now();
    // The first looks find the write stalled; then the caller gives up.
    EXPECT_FALSE(line.Send(std::string(64 << 20, 'x'), [&looks] { return ++looks > 3; }));
  }
  EXPECT_LT(Clock::now() - start, std::chrono::seconds(10));
}

}  // namespace
