/*
 * Keeps a set number of silent loopback connections open from one thread. Each pollfd is a slot:
 * run() fills the free ones, waits for the server to end some, and frees those for the next round.
 */
#include "support/idle_flood.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <vector>

namespace corvell::test {

namespace {

int openIdle(std::uint16_t port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

}  // namespace

// thread_ is the last member, so stop_ and opened_ are initialized before run() uses them.
IdleConnectionFlood::IdleConnectionFlood(std::uint16_t port, int connections)
    : port_(port), count_(connections), thread_([this] { run(); }) {}

IdleConnectionFlood::~IdleConnectionFlood() {
  stop_ = true;
  thread_.join();
}

void IdleConnectionFlood::run() {
  std::vector<pollfd> fds(static_cast<size_t>(count_), pollfd{-1, POLLIN, 0});
  while (!stop_) {
    for (pollfd& p : fds) {
      if (p.fd >= 0) continue;
      p.fd = openIdle(port_);
      if (p.fd >= 0) ++opened_;
    }
    // The 20 ms limit lets the loop notice stop_ and retry failed slots; poll ignores entries
    // whose fd is -1.
    if (::poll(fds.data(), fds.size(), 20) <= 0) continue;
    for (pollfd& p : fds) {
      if (p.fd < 0 || p.revents == 0) continue;
      // The server closed it (it never sends anything): open another at once.
      ::close(p.fd);
      p.fd = -1;
    }
  }
  for (const pollfd& p : fds)
    if (p.fd >= 0) ::close(p.fd);
}

}  // namespace corvell::test
