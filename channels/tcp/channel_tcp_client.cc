#include "channels/tcp/channel_tcp_client.h"

#include <asio/connect.hpp>

#include <algorithm>

#include "common/time.h"

#include "channels/core/kind_config.h"
#include "channels/tcp/socket_line.h"

// The socket objects; the loop is declared first so that it is destroyed
// last.
struct TChannelTCPClient::TSocket {
  TSocketLoop Loop;
  TSocketLine Line{Loop};
};

TChannelTCPClient::TChannelTCPClient() : Socket(std::make_unique<TSocket>()) {}

TChannelTCPClient::~TChannelTCPClient() = default;

bool TChannelTCPClient::Configure(const TCommand& config) {
  Address = config.GetParam("address");
  Port = IntegerParam(config, "port", 0);
  return !Address.empty() && Port > 0;
}

bool TChannelTCPClient::Connect() {
  Socket->Line.Close();
  if (Port <= 0 || Port > kMaxPort) return false;
  TTime started(true);
  auto giveUp = [this, &started] {
    return Cancelled() || started.Since() >= kConnectLimitMs;
  };
  std::vector<asio::ip::tcp::endpoint> endpoints = ResolveHost(Address, Port, giveUp);
  if (endpoints.empty()) return false;

  asio::ip::tcp::socket socket(Socket->Loop.Context());
  bool done = false;
  asio::error_code result;
  asio::async_connect(socket, endpoints,
                      [&done, &result](const asio::error_code& error, const auto&) {
                        result = error;
                        done = true;
                      });
  Socket->Loop.RunUntil([&done] { return done; }, giveUp, [&socket] {
    asio::error_code ignored;
    socket.close(ignored);
  });
  if (result) return false;
  Socket->Line.Attach(std::move(socket));
  return true;
}

void TChannelTCPClient::Disconnect() {
  Socket->Line.Close();
  Socket->Loop.Drain();
}

bool TChannelTCPClient::Read(char* buffer, int size, int& count) {
  count = 0;
  Socket->Loop.PollWhenDue();
  if (Socket->Line.Lost()) return false;
  count = Socket->Line.Take(buffer, std::min(size, kReadLimit));
  return true;
}

bool TChannelTCPClient::Write(const std::string& data) {
  return Socket->Line.Write(data);
}

bool TChannelTCPClient::HasRoom() const { return Socket->Line.HasRoom(); }

void TChannelTCPClient::TakeWriteResults(std::vector<bool>& results) {
  Socket->Line.TakeResults(results);
}

std::string TChannelTCPClient::GetPeerText() { return Socket->Line.PeerText(); }

std::string TChannelTCPClient::GetStatusText() { return Socket->Line.StatusText(); }

void TChannelTCPClient::Wait(unsigned ms, bool reading) {
  if (reading && (Socket->Line.HasBytes() || Socket->Line.Lost())) return;
  Socket->Loop.Wait(ms);
}

void TChannelTCPClient::Wake() { Socket->Loop.Wake(); }
