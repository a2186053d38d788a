#include "channels/channel_tcp_server.h"

#include <asio/ip/v6_only.hpp>

#include <algorithm>

#include "channels/kind_config.h"
#include "channels/socket_line.h"

// The listening socket and the peer's connection.  The loop is declared
// first so that it is destroyed last.
struct TChannelTCPServer::TServer {
  TSocketLoop Loop;
  asio::ip::tcp::acceptor Acceptor{Loop.Context()};
  TSocketLine Line{Loop};
  // Counts the listening sockets opened; an accept completed for an earlier
  // one (closed since) is not served.
  unsigned Generation = 0;

  bool Listen(int port);
  void StopListening();
  void StartAccept();
  void OnAccept(unsigned generation, const asio::error_code& error,
                asio::ip::tcp::socket socket);
};

bool TChannelTCPServer::TServer::Listen(int port) {
  using asio::ip::tcp;
  auto tcpPort = static_cast<unsigned short>(port);
  // Both IPv6 and IPv4 peers where the system allows one socket for both;
  // IPv4 alone otherwise.
  for (bool dualStack : {true, false}) {
    asio::error_code error;
    tcp::endpoint endpoint = dualStack ? tcp::endpoint(tcp::v6(), tcpPort)
                                       : tcp::endpoint(tcp::v4(), tcpPort);
    Acceptor.open(endpoint.protocol(), error);
    if (!error && dualStack) Acceptor.set_option(asio::ip::v6_only(false), error);
    if (!error) PrepareListener(Acceptor);
    if (!error) Acceptor.bind(endpoint, error);
    if (!error) Acceptor.listen(asio::socket_base::max_listen_connections, error);
    if (!error) {
      ++Generation;
      StartAccept();
      return true;
    }
    asio::error_code ignored;
    Acceptor.close(ignored);
  }
  return false;
}

void TChannelTCPServer::TServer::StopListening() {
  asio::error_code ignored;
  Acceptor.close(ignored);
  ++Generation;
}

void TChannelTCPServer::TServer::StartAccept() {
  unsigned generation = Generation;
  Acceptor.async_accept([this, generation](const asio::error_code& error,
                                           asio::ip::tcp::socket socket) {
    OnAccept(generation, error, std::move(socket));
  });
}

void TChannelTCPServer::TServer::OnAccept(unsigned generation, const asio::error_code& error,
                                          asio::ip::tcp::socket socket) {
  if (generation != Generation || !Acceptor.is_open()) return;
  if (!error) {
    // The newest peer stays; the older one is closed and its bytes go.
    Line.Attach(std::move(socket));
    StartAccept();
    return;
  }
  if (error == asio::error::connection_aborted || error == asio::error::connection_reset) {
    // The peer gave up before it was accepted; the listener is fine.
    StartAccept();
    return;
  }
  // Any other failure of the listening socket (out of descriptors, network
  // down): stop listening rather than fail again at once; the next Connect
  // listens anew.  A peer being served stays.
  StopListening();
}

TChannelTCPServer::TChannelTCPServer() : Server(std::make_unique<TServer>()) {}

TChannelTCPServer::~TChannelTCPServer() {
  // The sockets must not go away under a thread that still runs.
  if (!Finished()) {
    Terminate();
    WaitFor();
  }
}

void TChannelTCPServer::Configure(TCommand& config, TFileOutput* output) {
  TChannel::Configure(config, output);
  if (!Configured) return;
  Port = IntegerParam(config, "port", 0);
  if (Port <= 0) {
    Report(akError, ConfigurationErrorText(config));
    Configured = false;
  }
}

bool TChannelTCPServer::Connect() {
  Server->Loop.Poll();
  if (!Server->Acceptor.is_open()) {
    if (Port > kMaxPort || !Server->Listen(Port)) return false;
    Server->Loop.Poll();
  }
  return !Server->Line.Lost();
}

void TChannelTCPServer::Disconnect() {
  Server->Line.Close();
  Server->StopListening();
}

bool TChannelTCPServer::Read(char* buffer, int size, int& count) {
  count = 0;
  Server->Loop.PollWhenDue();
  if (Server->Line.Lost()) {
    Server->Line.Close();
    return false;
  }
  count = Server->Line.Take(buffer, std::min(size, kReadLimit));
  return true;
}

bool TChannelTCPServer::Write(const std::string& data) {
  return Server->Line.Send(data, [this] { return Terminated(); });
}

std::string TChannelTCPServer::GetStatusText() { return Server->Line.StatusText(); }

std::string TChannelTCPServer::GetPeerText() { return Server->Line.PeerText(); }

std::string TChannelTCPServer::GetConnectFailure(TActionKind& action) {
  action = akReport;
  return kListening;
}

void TChannelTCPServer::WaitLine(unsigned ms) {
  if (Terminated() || WakeEvent.TryTake()) return;
  if (State == 3 && (Server->Line.HasBytes() || Server->Line.Lost())) return;
  Server->Loop.Wait(ms);
}

void TChannelTCPServer::OnWake() { Server->Loop.Wake(); }

size_t TChannelTCPServer::PendingSize() const { return Server->Line.PendingSize(); }
