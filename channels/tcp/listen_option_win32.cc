#include <winsock2.h>

#include "channels/tcp/socket_line.h"

// On Windows SO_REUSEADDR would let another program take the port over, so
// the listener asks for exclusive use instead; Windows binds again at once
// without it.
void PrepareListener(asio::ip::tcp::acceptor& acceptor) {
  BOOL on = TRUE;
  setsockopt(acceptor.native_handle(), SOL_SOCKET, SO_EXCLUSIVEADDRUSE,
             reinterpret_cast<const char*>(&on), sizeof(on));
}
