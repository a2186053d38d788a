#include "channels/socket_line.h"

#include <gtest/gtest.h>

#include <chrono>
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

}  // namespace
