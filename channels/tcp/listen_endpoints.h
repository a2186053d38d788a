#pragma once

// The Asio side of a TCP server's access settings.  Included only by .cc
// files, like socket_line.h.

#include <asio/ip/tcp.hpp>

#include <optional>
#include <vector>

#include "channels/tcp/ip_address.h"

// One socket to try listening on.  DualStack: an IPv6 socket that takes
// IPv4 peers too (as mapped addresses); an IPv6 socket that does not is
// made IPv6-only, so both platforms behave alike.
struct TListenEndpoint {
  asio::ip::tcp::endpoint Endpoint;
  bool DualStack = false;
};

// The sockets to try, in order, until one listens: for every interface, one
// IPv6 socket for both kinds of peer where the system allows it, IPv4 alone
// otherwise; for an address, that address (an IPv4-mapped one as IPv4).
std::vector<TListenEndpoint> ListenEndpoints(const std::optional<TIpAddress>& address, int port);

// A peer's address in the form the allow list compares.
TIpAddress PeerAddress(const asio::ip::address& address);
