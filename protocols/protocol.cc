/*
 * Picks the framing class for a channel from its config and builds the STX, ETX, LRC frame that
 * BASIC sends.
 */
#include "protocols/protocol.h"

#include "common/text.h"
#include "exchange/command.h"
#include "protocols/framing.h"
#include "protocols/protocol_basic.h"
#include "protocols/protocol_plain.h"

std::unique_ptr<TProtocol> CreateProtocol(const TCommand& config) {
  std::string name = UpperCase(config.GetParam("protocol"));
  if (name == "BASIC") return std::make_unique<TProtocolBasic>();
  // A missing or empty parameter chooses PLAIN; an unknown name gives null.
  if (name == "PLAIN" || name.empty()) return std::make_unique<TProtocolPlain>();
  return nullptr;
}

std::string LrcFrame(const std::string& text) {
  std::string frame;
  frame.reserve(text.size() + 3);
  frame.push_back(kStx);
  frame += text;
  frame.push_back(kEtx);
  unsigned char lrc = 0;
  // Starts at 1 to leave out STX: "A" gives 0x41 ^ 0x03 = 0x42.
  for (size_t i = 1; i < frame.size(); ++i) lrc ^= static_cast<unsigned char>(frame[i]);
  frame.push_back(static_cast<char>(lrc));
  return frame;
}
