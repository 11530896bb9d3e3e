#pragma once

// A local program that holds many idle connections to a port and opens a new one for every one
// the server drops, from a thread of its own, so it keeps going while the test's thread blocks.

#include <atomic>
#include <cstdint>
#include <thread>

namespace corvell::test {

class IdleConnectionFlood {
 public:
  IdleConnectionFlood(std::uint16_t port, int connections);
  ~IdleConnectionFlood();
  IdleConnectionFlood(const IdleConnectionFlood&) = delete;
  IdleConnectionFlood& operator=(const IdleConnectionFlood&) = delete;

  // Connections opened so far, the first ones included.
  long long opened() const { return opened_.load(); }

 private:
  void run();

  std::uint16_t port_;
  int count_;
  std::atomic<bool> stop_{false};
  std::atomic<long long> opened_{0};
  std::thread thread_;
};

}  // namespace corvell::test
