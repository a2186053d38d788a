#include "channels/tcp/socket_line.h"

// SO_REUSEADDR lets a listener bind again at once while connections of the
// previous one linger in TIME_WAIT; on Linux it does not let two sockets
// listen on the same port.
void PrepareListener(asio::ip::tcp::acceptor& acceptor) {
  asio::error_code ignored;
  acceptor.set_option(asio::socket_base::reuse_address(true), ignored);
}
