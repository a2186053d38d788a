#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>

// Logs the peers a TCP server refuses, at most one line per address per
// minute, so that a peer retrying in a loop or a scanner cannot flood the
// log.  It remembers at most kMaxAddresses addresses a minute; refusals of
// further addresses within that minute are not logged.
//
// Threads: one instance per channel, used by its thread only.
class TRefusedPeerLog {
 public:
  static constexpr uint32_t kIntervalMs = 60 * 1000;
  static constexpr size_t kMaxAddresses = 256;

  // Writes "Peer refused [<address>] on channel [<channel>]" unless the
  // address was logged within the last minute.
  void Write(const std::string& channel, const std::string& address);
  // True when a refusal of `address` at tick `now` is to be logged; counts it
  // as logged.
  bool Due(const std::string& address, uint32_t now);

 private:
  // The tick of the last line logged for each address.
  std::map<std::string, uint32_t> LastLine;
};
