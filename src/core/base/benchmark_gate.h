#pragma once

// One benchmark at a time, process-wide. The scan's background benchmark and the technical
// screen's speed test both read whole zones of a disk: two at once would measure each other and
// could run the same drive twice. Whoever benchmarks holds a lease; the others wait their turn
// (first come, first served) or, with tryAcquire, give up at once.

#include <qcoro/qcorotask.h>

#include <QObject>
#include <coroutine>
#include <deque>
#include <optional>

namespace corvell {

class BenchmarkGate : public QObject {
  Q_OBJECT

 public:
  // Releases the gate when it goes (or when release() is called); move-only.
  class Lease {
   public:
    Lease() = default;
    Lease(Lease&& other) noexcept;
    Lease& operator=(Lease&& other) noexcept;
    Lease(const Lease&) = delete;
    Lease& operator=(const Lease&) = delete;
    ~Lease();
    bool held() const { return gate_ != nullptr; }
    void release();

   private:
    friend class BenchmarkGate;
    explicit Lease(BenchmarkGate* gate) : gate_(gate) {}
    BenchmarkGate* gate_ = nullptr;
  };

  // The one gate of the program.
  static BenchmarkGate& instance();

  // Completes with the lease once every earlier holder and waiter is done.
  QCoro::Task<Lease> acquire();
  // The lease at once, or nothing when someone holds the gate or waits for it.
  std::optional<Lease> tryAcquire();
  // Someone benchmarks now.
  bool busy() const { return held_; }
  // Coroutines waiting for their turn.
  int waiting() const { return static_cast<int>(waiters_.size()); }

 signals:
  void busyChanged(bool busy);

 private:
  struct Turn;
  void releaseOne();

  bool held_ = false;
  std::deque<std::coroutine_handle<>> waiters_;
};

}  // namespace corvell
