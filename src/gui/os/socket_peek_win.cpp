#include <winsock2.h>

#include "gui/os/socket_peek.h"

namespace corvell {

bool socketHasPendingInput(std::intptr_t descriptor) {
  if (descriptor < 0) return false;
  const SOCKET socket = static_cast<SOCKET>(descriptor);
  // The toolkit keeps its sockets non-blocking, so a peek with nothing there fails at once with
  // WSAEWOULDBLOCK.
  char byte = 0;
  const int n = ::recv(socket, &byte, 1, MSG_PEEK);
  return n > 0;
}

}  // namespace corvell
