/*
 * Translates between TIpAddress and Asio's types: the configured address becomes the endpoints
 * Listen tries in turn, and a peer's address becomes comparable bytes.
 */
#include "channels/tcp/listen_endpoints.h"

#include <array>
#include <cstdint>

std::vector<TListenEndpoint> ListenEndpoints(const std::optional<TIpAddress>& address, int port) {
  using asio::ip::tcp;
  // The cast checks nothing; Connect compares the port with kMaxPort before it calls Listen.
  auto tcpPort = static_cast<unsigned short>(port);
  if (!address) {
    return {{tcp::endpoint(tcp::v6(), tcpPort), true}, {tcp::endpoint(tcp::v4(), tcpPort), false}};
  }
  const std::array<uint8_t, 16>& bytes = address->Bytes;
  if (address->IsV4()) {
    asio::ip::address_v4 v4({bytes[12], bytes[13], bytes[14], bytes[15]});
    return {{tcp::endpoint(v4, tcpPort), false}};
  }
  return {{tcp::endpoint(asio::ip::address_v6(bytes), tcpPort), false}};
}

TIpAddress PeerAddress(const asio::ip::address& address) {
  if (address.is_v4()) return TIpAddress::FromV4(address.to_v4().to_bytes());
  return TIpAddress::FromV6(address.to_v6().to_bytes());
}
