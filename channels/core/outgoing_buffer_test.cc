#include "channels/core/outgoing_buffer.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>

namespace {

// A buffer driven by a script of steps: "w5" takes a write of 5 bytes, "w5/2"
// one of which 2 went out at once, "r" refuses one, "c4" hands 4 bytes over,
// "l" loses the line.  Every write is numbered in order; Ends tells how each
// ended, by number: "+" written, "-" not.
class TScriptedBuffer {
 public:
  void Run(const std::string& script) {
    std::istringstream steps(script);
    std::string step;
    while (steps >> step) {
      size_t value = step.size() > 1 ? std::stoul(step.substr(1)) : 0;
      switch (step[0]) {
        case 'w': {
          size_t slash = step.find('/');
          size_t sent = slash == std::string::npos ? 0 : std::stoul(step.substr(slash + 1));
          std::string bytes(value, static_cast<char>('a' + Writes % 26));
          Buffer.Add(bytes, sent, Next());
          break;
        }
        case 'r':
          Buffer.Refuse(1, Next());
          break;
        case 'c':
          Buffer.Consume(value);
          break;
        case 'l':
          Buffer.Lose();
          break;
      }
    }
  }
  std::string Ends() {
    std::vector<TWriteEnd> ends;
    Buffer.TakeEnds(ends);
    for (TWriteEnd& end : ends) {
      EXPECT_EQ(static_cast<int32_t>(Told.size()), end.Ticket.Number()) << "out of order";
      Told += end.Ok ? '+' : '-';
      std::move(end.Ticket).Done();
    }
    return Told;
  }
  // What waits, oldest first.
  std::string Waiting() const {
    std::string bytes;
    for (std::string_view piece : Buffer.Front(100)) bytes += piece;
    return bytes;
  }
  ~TScriptedBuffer() {
    Buffer.Lose();
    Ends();
  }

  TOutgoingBuffer Buffer;

 private:
  TTicket Next() { return TTicket::Unjournaled(Writes++); }
  int32_t Writes = 0;
  std::string Told;
};

TEST(OutgoingBuffer, WritesEndInOrderAsTheirBytesLeave) {
  static const struct {
    const char* what;
    const char* script;
    const char* ends;
    const char* waiting;
  } kCases[] = {
      {"a write ends with its last byte", "w5 w3 c4 c1 c2", "+", "b"},
      {"bytes handed over at once", "w5/5 w3/1", "+", "bb"},
      {"an empty write ends at once", "w0 w2", "+", "bb"},
      {"a refusal waits for the writes before it", "w2 r w1 c2", "+-", "c"},
      {"a refusal with nothing waiting ends at once", "r w2", "-", "bb"},
      {"the line lost: those waiting end not written, after those written",
       "w2 w2 c3 l r w1/0", "+--", "d"},
  };
  for (const auto& c : kCases) {
    TScriptedBuffer buffer;
    buffer.Run(c.script);
    EXPECT_EQ(c.ends, buffer.Ends()) << c.what;
    EXPECT_EQ(c.waiting, buffer.Waiting()) << c.what;
    EXPECT_EQ(buffer.Waiting().size(), buffer.Buffer.Size()) << c.what;
  }
}

// The buffer takes writes until it holds its bound, one write beyond at
// most; pieces held for a write under way do not change.
TEST(OutgoingBuffer, BoundedAndHeldPiecesStay) {
  TScriptedBuffer buffer;
  buffer.Run("w3");
  buffer.Buffer.Hold(1);
  buffer.Run("w2");
  ASSERT_EQ(2u, buffer.Buffer.Front(100).size());
  EXPECT_EQ("aaa", buffer.Buffer.Front(1)[0]);
  buffer.Buffer.Hold(0);
  buffer.Run("w1");
  EXPECT_EQ("aaabbc", buffer.Waiting());
  EXPECT_EQ(2u, buffer.Buffer.Front(100).size());

  while (buffer.Buffer.HasRoom()) buffer.Run("w5000");
  EXPECT_GE(buffer.Buffer.Size(), TOutgoingBuffer::kLimit);
  EXPECT_LT(buffer.Buffer.Size(), TOutgoingBuffer::kLimit + 5000);
  buffer.Run("c6");
  EXPECT_EQ("+++", buffer.Ends());
}

}  // namespace
