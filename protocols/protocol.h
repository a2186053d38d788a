#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class TCommand;

// Framing of payloads on the line and unframing of received bytes.  The
// wire formats are described in doc/framing.md.
//
// A protocol object belongs to one channel and is used only by that
// channel's thread; it needs no lock.
class TProtocol {
 public:
  virtual ~TProtocol() = default;

  // Forgets any partly received message.
  virtual void Reset() = 0;
  // Takes the `count` bytes just read (count may be 0).  Appends every
  // message completed during this call to `messages`, in order, and answers
  // true when there was at least one.  `reply` is always assigned: empty, or
  // the bytes to write to the peer at once.
  virtual bool Receive(const char* data, int count, std::vector<std::string>& messages,
                       std::string& reply) = 0;
  // The bytes to write for one transmission.
  virtual std::string Frame(const std::string& payload) = 0;
  // Milliseconds before the next transmission is allowed; 0 when it is.
  virtual uint32_t TransmitDelay() const { return 0; }
  // Marks the start of a transmission, from which the next one is paced.
  virtual void Transmitting() {}
  // Milliseconds until a message left incomplete is abandoned by the next
  // Receive, counted from the last one; 0 when none is incomplete.
  virtual uint32_t AbandonDelay() const { return 0; }
  // Receive was not called for a while because the channel held back
  // reading: the pause does not abandon a message left incomplete.
  virtual void ReadingResumed() {}
};

// The protocol named by the "protocol" parameter of a config command, or
// null when it names none.
std::unique_ptr<TProtocol> CreateProtocol(const TCommand& config);

// STX, text, ETX, then the XOR of every byte after STX through ETX.
std::string LrcFrame(const std::string& text);
