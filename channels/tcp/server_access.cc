#include "channels/tcp/server_access.h"

#include <string>

bool TServerAccess::Read(const TCommand& config) {
  std::string address = config.GetParam("address");
  ListenAddress.reset();
  if (!address.empty()) {
    TIpAddress parsed;
    if (!ParseIpAddress(address, parsed)) return false;
    ListenAddress = parsed;
  }
  return Allow.Parse(config.GetParam("allow"));
}
