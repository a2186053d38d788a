#include "channels/tcp/channel_tcp_server.h"

#include <asio/ip/v6_only.hpp>

#include "channels/core/kind_config.h"
#include "channels/tcp/listen_endpoints.h"
#include "channels/tcp/refused_peer_log.h"
#include "channels/tcp/socket_line.h"

// The listening socket.  `access`, `channel`, the loop and the line belong
// to the channel's line, which outlives this (its base part, which holds the
// loop, is destroyed after it).
struct TChannelTCPServer::TServer {
  TServer(const TServerAccess& access, const std::string& channel, TSocketLoop& loop,
          TSocketLine& line)
      : Access(access), Channel(channel), Acceptor(loop.Context()), Line(line) {}

  const TServerAccess& Access;
  const std::string& Channel;
  TRefusedPeerLog Refusals;
  asio::ip::tcp::acceptor Acceptor;
  TSocketLine& Line;
  // Counts the listening sockets opened; an accept completed for an earlier
  // one (closed since) is not served.
  unsigned Generation = 0;

  bool Listen(int port);
  void StopListening();
  void StartAccept();
  bool Admit(asio::ip::tcp::socket& socket);
  void OnAccept(unsigned generation, const asio::error_code& error,
                asio::ip::tcp::socket socket);
};

bool TChannelTCPServer::TServer::Listen(int port) {
  for (const auto& [endpoint, dualStack] : ListenEndpoints(Access.ListenAddress, port)) {
    asio::error_code error;
    Acceptor.open(endpoint.protocol(), error);
    if (!error && endpoint.address().is_v6()) {
      Acceptor.set_option(asio::ip::v6_only(!dualStack), error);
    }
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

// A peer outside the allowed ones is closed at once, with a reset so that
// no connection lingers however often it retries.
bool TChannelTCPServer::TServer::Admit(asio::ip::tcp::socket& socket) {
  if (Access.Allow.Empty()) return true;
  asio::error_code error;
  asio::ip::tcp::endpoint peer = socket.remote_endpoint(error);
  if (!error && Access.Allow.Allows(PeerAddress(peer.address()))) return true;
  if (!error) Refusals.Write(Channel, AddressText(peer.address()));
  socket.set_option(asio::socket_base::linger(true, 0), error);
  socket.close(error);
  return false;
}

void TChannelTCPServer::TServer::OnAccept(unsigned generation, const asio::error_code& error,
                                          asio::ip::tcp::socket socket) {
  if (generation != Generation || !Acceptor.is_open()) return;
  if (!error) {
    // The newest allowed peer stays; the older one is closed and its bytes go.
    if (Admit(socket)) Line.Attach(std::move(socket));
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

TChannelTCPServer::TChannelTCPServer()
    : Server(std::make_unique<TServer>(Access, Name, Loop(), Line())) {}

TChannelTCPServer::~TChannelTCPServer() = default;

bool TChannelTCPServer::Configure(const TCommand& config) {
  Port = IntegerParam(config, "port", 0);
  Name = config.ChannelName;
  return Port > 0 && Access.Read(config);
}

bool TChannelTCPServer::Connect() {
  Loop().Poll();
  if (!Server->Acceptor.is_open()) {
    if (Port > kMaxPort || !Server->Listen(Port)) return false;
    Loop().Poll();
  }
  if (!Line().Lost()) return true;
  // A peer that came and went while the channel waited is closed now.
  Line().Close();
  return false;
}

void TChannelTCPServer::Disconnect() {
  Server->StopListening();
  TChannelTCP::Disconnect();
}

std::string TChannelTCPServer::GetConnectFailure(TActionKind& action) {
  action = akReport;
  return kListening;
}

bool TChannelTCPServer::WaitsForPeer() const {
  return Server->Acceptor.is_open() && Line().Lost();
}

size_t TChannelTCPServer::PendingSize() const { return Line().PendingSize(); }
