#include <sys/socket.h>

#include <cerrno>

#include "gui/os/socket_peek.h"

namespace corvell {

bool socketHasPendingInput(std::intptr_t descriptor) {
  if (descriptor < 0) return false;
  char byte = 0;
  ssize_t n = 0;
  do {
    n = ::recv(static_cast<int>(descriptor), &byte, 1, MSG_PEEK | MSG_DONTWAIT);
  } while (n < 0 && errno == EINTR);
  // 0: the peer closed without a byte; a request sent before the close comes first.
  return n > 0;
}

}  // namespace corvell
