/*
 * Checks the configured address and port, then makes each connection in two steps, a name lookup
 * and a connect, that share one time limit. A socket reaches the line only once it is connected;
 * failures are reported with the target in the text.
 */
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
  if (Address.empty()) {
    // The address is checked first, so a configuration with both values wrong reports just the
    // address.
    Failed(TLineFailure::kConfigure, RefusedParam(config, "address", "a name or an address"));
  } else if (Port <= 0) {
    Failed(TLineFailure::kConfigure, RefusedParam(config, "port", kPortRange));
  }
  return !Address.empty() && Port > 0;
}

bool TChannelTCPClient::Connect() {
  Line().Close();
  std::string target = HostPortText(Address, Port);
  // Configure itself tests only that the port is above 0, so the upper bound is checked here.
  if (Port <= 0 || Port > kMaxPort) {
    Failed(TLineFailure::kConnect, "no such port (" + target + ")");
    return false;
  }
  TTime started(true);
  // The clock starts before the lookup and is not restarted: a lookup that takes 15000 ms leaves
  // the connect 5000 of the 20000.
  auto giveUp = [this, &started] {
    return Cancelled() || started.Since() >= kConnectLimitMs;
  };
  std::string lookupError;
  std::vector<asio::ip::tcp::endpoint> endpoints =
      ResolveHost(Address, Port, giveUp, &lookupError);
  if (endpoints.empty()) {
    // A channel told to end reports no failure here. Otherwise an empty lookupError is taken to
    // mean that the time ran out.
    if (!Cancelled()) {
      Failed(TLineFailure::kConnect,
             (lookupError.empty() ? std::string(kTimedOut) : lookupError) + " (" + target + ")");
    }
    return false;
  }

  asio::ip::tcp::socket socket(Loop().Context());
  bool done = false;
  asio::error_code result;
  // The handler writes to locals of Connect by reference, so it has to run before Connect returns.
  // Closing the socket on giving up makes the pending connect finish with an error, which sets
  // done.
  asio::async_connect(socket, endpoints,
                      [&done, &result](const asio::error_code& error, const auto&) {
                        result = error;
                        done = true;
                      });
  Loop().RunUntil([&done] { return done; }, giveUp, [&socket] {
    asio::error_code ignored;
    socket.close(ignored);
  });
  if (result) {
    // A connect given up on ends as cancelled: it took too long.
    bool gaveUp = result == asio::error::operation_aborted;
    Failed(TLineFailure::kConnect,
           (gaveUp ? std::string(kTimedOut) : result.message()) + " (" + target + ")");
    return false;
  }
  Line().Attach(std::move(socket));
  return true;
}
