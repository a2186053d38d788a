/*
 * Turns two config parameters into a listen address and a peer list, stopping at the first one
 * refused.
 */
#include "channels/tcp/server_access.h"

#include "channels/core/kind_config.h"

bool TServerAccess::Read(const TCommand& config, std::string& refused) {
  std::string address = config.GetParam("address");
  ListenAddress.reset();
  if (!address.empty()) {
    TIpAddress parsed;
    if (!ParseIpAddress(address, parsed)) {
      refused = RefusedParam(config, "address", "an IPv4 or IPv6 address");
      return false;
    }
    ListenAddress = parsed;
  }
  // On failure Allow keeps its earlier list, while ListenAddress has already been replaced.
  if (Allow.Parse(config.GetParam("allow"))) return true;
  refused = RefusedParam(config, "allow", "addresses and prefixes");
  return false;
}
