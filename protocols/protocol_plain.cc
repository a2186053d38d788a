/*
 * Collects bytes into a line buffer that lasts between calls and delivers a line at a terminator
 * or when the buffer is full.
 */
#include "protocols/protocol_plain.h"

void TProtocolPlain::Reset() { LineLength = 0; }

bool TProtocolPlain::Receive(const char* data, int count, std::vector<std::string>& messages,
                             std::string& reply) {
  bool completed = false;
  for (int i = 0; i < count; ++i) {
    char c = static_cast<char>(static_cast<unsigned char>(data[i]) & 0x7F);
    bool printable = c >= 0x20 && c <= 0x7E;
    if (printable && c != ' ') HasVisible = true;
    if (c == 0) continue;
    // There is room, since the line is emptied as soon as it reaches kPlainLineSize; a terminator
    // takes a place too, as '!'.
    LineBuffer[LineLength++] = printable ? c : '!';
    bool terminator = c == kCr || c == kLf || c == kEtx;
    if (terminator || LineLength >= kPlainLineSize) {
      if (HasVisible) {
        // The terminator was stored too; it is not part of the message.
        messages.emplace_back(LineBuffer, terminator ? LineLength - 1 : LineLength);
        HasVisible = false;
        completed = true;
      }
      // Lines without a visible character are emptied too, so the LF of a CR LF gives no message.
      LineLength = 0;
    }
  }
  reply.clear();
  return completed;
}

std::string TProtocolPlain::Frame(const std::string& payload) { return payload; }
