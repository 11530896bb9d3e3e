#include "core/base/benchmark_gate.h"

#include <QTimer>
#include <utility>

namespace corvell {

BenchmarkGate::Lease::Lease(Lease&& other) noexcept : gate_(std::exchange(other.gate_, nullptr)) {}

BenchmarkGate::Lease& BenchmarkGate::Lease::operator=(Lease&& other) noexcept {
  if (this != &other) {
    release();
    gate_ = std::exchange(other.gate_, nullptr);
  }
  return *this;
}

BenchmarkGate::Lease::~Lease() {
  release();
}

void BenchmarkGate::Lease::release() {
  if (BenchmarkGate* gate = std::exchange(gate_, nullptr)) gate->releaseOne();
}

// Suspends until the gate is handed over; the hand-over already marked it held for us.
struct BenchmarkGate::Turn {
  BenchmarkGate* gate;
  bool await_ready() const noexcept { return false; }
  void await_suspend(std::coroutine_handle<> handle) const { gate->waiters_.push_back(handle); }
  void await_resume() const noexcept {}
};

BenchmarkGate& BenchmarkGate::instance() {
  static BenchmarkGate gate;
  return gate;
}

QCoro::Task<BenchmarkGate::Lease> BenchmarkGate::acquire() {
  if (auto lease = tryAcquire()) co_return std::move(*lease);
  co_await Turn{this};
  co_return Lease(this);
}

std::optional<BenchmarkGate::Lease> BenchmarkGate::tryAcquire() {
  if (held_ || !waiters_.empty()) return std::nullopt;
  held_ = true;
  emit busyChanged(true);
  return Lease(this);
}

void BenchmarkGate::releaseOne() {
  if (waiters_.empty()) {
    held_ = false;
    emit busyChanged(false);
    return;
  }
  // Handed straight to the next in line (the gate stays held), who resumes on the next turn of
  // the event loop rather than inside the releaser's frame.
  const std::coroutine_handle<> next = waiters_.front();
  waiters_.pop_front();
  QTimer::singleShot(0, this, [next] { next.resume(); });
}

}  // namespace corvell
