#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "protocols/framing.h"
#include "protocols/protocol.h"

// "PLAIN": printable text lines ended by CR, LF or ETX; payloads go out
// unchanged.  Control characters inside a line arrive as '!', NUL bytes
// vanish, and lines without a visible character are discarded.
class TProtocolPlain : public TProtocol {
 public:
  // Empties the line buffer (whether the line held a visible character is
  // kept).
  void Reset() override;
  bool Receive(const char* data, int count, std::vector<std::string>& messages,
               std::string& reply) override;
  std::string Frame(const std::string& payload) override;

 private:
  bool HasVisible = false;
  char LineBuffer[kPlainLineSize];
  int32_t LineLength = 0;
};
