// Both protocols fed an arbitrary byte stream, split at arbitrary points.
#include <memory>
#include <vector>

#include "exchange/command.h"
#include "protocols/protocol.h"
#include "tests/fuzz/fuzz_support.h"

namespace {

// Goes through the factory with a payload holding just the protocol parameter, so everything else
// is left to the protocol's defaults.
std::unique_ptr<TProtocol> Make(const char* name) {
  TCommand config;
  config.Payload = std::string("protocol=") + name;
  return CreateProtocol(config);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  // The first byte seeds where the stream is cut.
  unsigned seed = data[0];
  std::string stream = FuzzText(data + 1, size - 1);
  for (const char* name : {"plain", "basic"}) {
    auto protocol = Make(name);
    FUZZ_CHECK(protocol != nullptr);
    bool basic = name[0] == 'b';
    size_t position = 0;
    // A piece may be empty and so make no progress; the cap on calls bounds the loop regardless of
    // the seed.
    for (int calls = 0; calls < 100000; ++calls) {
      // Unsigned wrap-around is intended, and the same input repeats the same cuts. A first byte
      // of 1 gives 1103527590, whose upper bits are 16838, so the first piece is 38 bytes; pieces
      // range from 0 to 599.
      seed = seed * 1103515245u + 12345u;
      size_t piece = (seed >> 16) % 600;
      if (position + piece > stream.size()) piece = stream.size() - position;
      std::vector<std::string> messages;
      std::string reply;
      bool any = protocol->Receive(stream.data() + position, static_cast<int>(piece), messages, reply);
      // The return value must agree with whether messages were delivered, also for an empty piece.
      FUZZ_CHECK(any == !messages.empty());
      for (const std::string& message : messages) {
        FUZZ_CHECK(message.size() <= (basic ? 1024u : 200u));
        for (char c : message) FUZZ_CHECK(static_cast<unsigned char>(c) < 0x80);
      }
      // A reply may hold nothing but ACK bytes (0x06), and the plain protocol must not reply at
      // all.
      for (char c : reply) FUZZ_CHECK(c == '\x06');
      if (!basic) FUZZ_CHECK(reply.empty());
      position += piece;
      if (position >= stream.size()) break;
    }
    std::string payload = stream.substr(0, 64);
    std::string framed = protocol->Frame(payload);
    FUZZ_CHECK(basic ? framed == LrcFrame(payload) : framed == payload);
  }
  return 0;
}
