#pragma once

#include <optional>
#include <string>

#include "channels/tcp/ip_address.h"
#include "channels/tcp/peer_allow.h"
#include "exchange/command.h"

// Where a TCP server listens and which peers it serves, from the parameters
// "address" (an IPv4 or IPv6 literal; empty or missing: every interface)
// and "allow" (see TPeerAllowList; empty or missing: every peer) of its
// config record.
struct TServerAccess {
  // Reads both parameters; false when either is not valid, with the one
  // refused and what it takes in `refused`.
  bool Read(const TCommand& config, std::string& refused);

  std::optional<TIpAddress> ListenAddress;
  TPeerAllowList Allow;
};
