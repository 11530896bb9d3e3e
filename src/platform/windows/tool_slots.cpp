#include "platform/windows/tool_slots.h"

#include <QCoreApplication>
#include <QTimer>
#include <algorithm>
#include <utility>

namespace corvell {

// One coroutine waiting for a slot. `granted` once a slot was handed to it; `settled` once it
// resumed with it, or once its coroutine frame went away first (a slot handed to it then goes
// back).
struct ToolSlots::Waiter {
  std::coroutine_handle<> handle;
  bool granted = false;
  bool settled = false;
};

// Suspends until a slot is handed over; the hand-over already counted it as in use.
struct ToolSlots::Turn {
  ToolSlots* pool;
  std::shared_ptr<Waiter> waiter;
  bool await_ready() const noexcept { return false; }
  void await_suspend(std::coroutine_handle<> handle) {
    waiter->handle = handle;
    pool->waiters_.push_back(waiter);
  }
  void await_resume() const noexcept { waiter->settled = true; }
};

// Leaves the queue when the waiting coroutine's frame goes before its turn came.
struct ToolSlots::LeaveOnDrop {
  ToolSlots* pool;
  std::shared_ptr<Waiter> waiter;
  ~LeaveOnDrop() {
    if (waiter->settled) return;
    waiter->settled = true;
    if (!waiter->granted) {
      auto& queue = pool->waiters_;
      queue.erase(std::remove(queue.begin(), queue.end(), waiter), queue.end());
    }
  }
};

ToolSlots::Slot::Slot(Slot&& other) noexcept : slots_(std::exchange(other.slots_, nullptr)) {}

ToolSlots::Slot& ToolSlots::Slot::operator=(Slot&& other) noexcept {
  if (this != &other) {
    if (ToolSlots* pool = std::exchange(slots_, nullptr)) pool->giveBack();
    slots_ = std::exchange(other.slots_, nullptr);
  }
  return *this;
}

ToolSlots::Slot::~Slot() {
  if (ToolSlots* pool = std::exchange(slots_, nullptr)) pool->giveBack();
}

ToolSlots::ToolSlots(int count) : count_(std::max(1, count)) {}

QCoro::Task<ToolSlots::Slot> ToolSlots::take() {
  if (inUse_ < count_ && waiters_.empty()) {
    ++inUse_;
    mostInUse_ = std::max(mostInUse_, inUse_);
    co_return Slot(this);
  }
  const std::shared_ptr<Waiter> waiter = std::make_shared<Waiter>();
  const LeaveOnDrop leave{this, waiter};
  Turn turn{this, waiter};
  co_await turn;
  co_return Slot(this);
}

void ToolSlots::giveBack() {
  --inUse_;
  while (!waiters_.empty() && inUse_ < count_) {
    const std::shared_ptr<Waiter> next = waiters_.front();
    waiters_.pop_front();
    next->granted = true;
    ++inUse_;
    mostInUse_ = std::max(mostInUse_, inUse_);
    // Resumed on the next turn of the event loop, not inside the frame that gave the slot
    // back. A waiter whose frame has gone by then hands the slot on.
    QTimer::singleShot(0, QCoreApplication::instance(), [this, next] {
      if (next->settled) {
        giveBack();
        return;
      }
      next->handle.resume();
    });
  }
}

// Six: the stand-in laptop of bench/scan_starts_bench (four drives, three volumes, a battery)
// starts five PowerShell queries at once, then six tools when the volumes and the battery have
// answered (three Get-Partition, the laptop's model, powercfg, smartctl), so six lets a machine
// with up to four volumes start every wave whole. Beyond that a PowerShell start is CPU work
// (0.3-0.6 s of it on a warm PC), so more at once only share the same cores and memory: a laptop
// with eight drives and eight volumes runs six, not twelve. Measured there (median of 3 runs,
// PowerShell answering after 1.0 s, on two busy cores): 2 at once 8.97 s, 4: 6.02 s, 6: 6.19 s,
// 8: 6.31 s, the scan that asked one query after another 10.55 s.
const int kWindowsToolsAtOnce = 6;

ToolSlots& windowsToolSlots() {
  static ToolSlots pool(kWindowsToolsAtOnce);
  return pool;
}

QCoro::Task<ProcessRunResult> runTool(QString executable, QStringList arguments,
                                      std::chrono::milliseconds timeout) {
  const ToolSlots::Slot slot = co_await windowsToolSlots().take();
  co_return co_await runWithTimeout(std::move(executable), std::move(arguments), timeout);
}

QCoro::Task<ToolAnswer> tryTool(QString executable, QStringList arguments,
                                std::chrono::milliseconds timeout) {
  ToolAnswer answer;
  try {
    answer.run = co_await runTool(std::move(executable), std::move(arguments), timeout);
  } catch (const std::exception& e) {
    answer.error = e.what();
  } catch (...) {
    answer.error = "unknown error";
  }
  co_return answer;
}

}  // namespace corvell
