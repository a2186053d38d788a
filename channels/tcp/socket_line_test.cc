#include "channels/tcp/socket_line.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <memory>
#include <thread>

#include "tests/support/socket_helpers.h"
#include "common/text.h"
#include "tests/test_support.h"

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

// A line attached to a connection from a peer on 127.0.0.1.
struct TConnectedLine {
  TConnectedLine() : Line(Loop) {
    asio::ip::tcp::socket socket(Loop.Context());
    socket.connect(
        {asio::ip::make_address("127.0.0.1"), static_cast<unsigned short>(Listener.Port())});
    Peer = Listener.Accept();
    Line.Attach(std::move(socket));
  }
  ~TConnectedLine() {
    Line.Close();
    Loop.Drain();
    Take();
  }
  // Writes numbered pieces until the outgoing buffer is full (the peer reads
  // nothing), each with a ticket of its number; answers what was taken.
  std::string Fill() {
    std::string taken;
    for (int i = 0; Line.HasRoom(); ++i) {
      std::string piece = Format("%07d", i) + std::string(25000, static_cast<char>('a' + i % 26));
      Line.Write(piece, TTicket::Unjournaled(i));
      taken += piece;
      ++Writes;
    }
    return taken;
  }
  // Takes the ends of the writes, finishing their tickets, and answers how
  // each ended, by ticket number: "+" written, "-" not.
  std::string Take() {
    std::vector<TWriteEnd> ends;
    Line.TakeEnds(ends);
    for (TWriteEnd& end : ends) {
      EXPECT_EQ(Ended.size(), static_cast<size_t>(end.Ticket.Number()));
      Ended += end.Ok ? '+' : '-';
      std::move(end.Ticket).Done();
    }
    return Ended;
  }

  TTestListener Listener;
  TSocketLoop Loop;
  TSocketLine Line;
  std::unique_ptr<TTestPeer> Peer;
  size_t Writes = 0;
  std::string Ended;
};

size_t Count(const std::string& ends, char value) {
  return static_cast<size_t>(std::count(ends.begin(), ends.end(), value));
}

// Writes never wait: a peer that reads nothing fills the system's buffers
// and then the line's own, which refuses more.  Once the peer reads, every
// byte arrives in order and every write ends as written, in order.
TEST(SocketLine, WritesWaitInTheBufferUntilThePeerReads) {
  TConnectedLine c;
  ASSERT_TRUE(c.Peer);
  std::string taken = c.Fill();
  EXPECT_GE(c.Line.OutgoingSize(), TSocketLine::kOutgoingLimit);
  // Refused while the buffer is full: it ends as not written once those
  // before it have ended.
  c.Line.Write("refused", TTicket::Unjournaled(static_cast<int32_t>(c.Writes)));
  std::string ends = c.Take();
  EXPECT_EQ(0u, Count(ends, '-'));
  EXPECT_LT(ends.size(), c.Writes);

  std::string got;
  std::thread reader([&] { got = c.Peer->Receive(taken.size(), std::chrono::seconds(30)); });
  EXPECT_TRUE(PollUntil(
      [&] {
        c.Loop.Wait(10);
        return c.Take().size() == c.Writes + 1;
      },
      std::chrono::seconds(30)));
  reader.join();
  EXPECT_EQ(std::string(c.Writes, '+') + "-", c.Ended);
  EXPECT_EQ(0u, c.Line.OutgoingSize());
  EXPECT_EQ(taken.size(), got.size());
  EXPECT_TRUE(got == taken);
}

// Closing the line loses the writes still in its buffer, after those that
// left it; nothing is taken once closed, and the cancelled write ends.
TEST(SocketLine, CloseLosesTheBufferedWritesInOrder) {
  TConnectedLine c;
  ASSERT_TRUE(c.Peer);
  c.Fill();
  c.Line.Close();
  c.Loop.Drain();
  std::string ends = c.Take();
  ASSERT_EQ(c.Writes, ends.size());
  size_t written = Count(ends, '+');
  EXPECT_GT(written, 0u);
  EXPECT_GT(c.Writes, written);
  // Every "+" before every "-" ('+' sorts before '-').
  EXPECT_TRUE(std::is_sorted(ends.begin(), ends.end())) << ends;
  c.Line.Write("x", TTicket::Unjournaled(static_cast<int32_t>(c.Writes)));
  EXPECT_EQ("-", c.Take().substr(c.Writes));
  EXPECT_TRUE(c.Line.HasRoom());
}

}  // namespace
