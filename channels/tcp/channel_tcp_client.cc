#include "channels/tcp/channel_tcp_client.h"

#include <asio/connect.hpp>

#include "channels/core/kind_config.h"
#include "channels/tcp/socket_line.h"
#include "common/time.h"

TChannelTCPClient::TChannelTCPClient() = default;

TChannelTCPClient::~TChannelTCPClient() = default;

bool TChannelTCPClient::Configure(const TCommand& config) {
  Address = config.GetParam("address");
  Port = IntegerParam(config, "port", 0);
  return !Address.empty() && Port > 0;
}

bool TChannelTCPClient::Connect() {
  Line().Close();
  if (Port <= 0 || Port > kMaxPort) return false;
  TTime started(true);
  auto giveUp = [this, &started] {
    return Cancelled() || started.Since() >= kConnectLimitMs;
  };
  std::vector<asio::ip::tcp::endpoint> endpoints = ResolveHost(Address, Port, giveUp);
  if (endpoints.empty()) return false;

  asio::ip::tcp::socket socket(Loop().Context());
  bool done = false;
  asio::error_code result;
  asio::async_connect(socket, endpoints,
                      [&done, &result](const asio::error_code& error, const auto&) {
                        result = error;
                        done = true;
                      });
  Loop().RunUntil([&done] { return done; }, giveUp, [&socket] {
    asio::error_code ignored;
    socket.close(ignored);
  });
  if (result) return false;
  Line().Attach(std::move(socket));
  return true;
}
