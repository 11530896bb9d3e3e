#pragma once

// How many of the Windows scan's tools run at once. A scan starts each query as soon as what it
// needs is known, so a machine with many drives and volumes would otherwise start a PowerShell
// per volume and per drive together; each one is a second of CPU work and some 60 MB while it
// starts. The queries take a slot first, first come first served; the slot goes back when the
// tool has exited, so a query's time limit counts from its own start and a hung query holds one
// slot only, never the others' turn.

#include <qcoro/qcorotask.h>

#include <QString>
#include <QStringList>
#include <chrono>
#include <coroutine>
#include <list>
#include <memory>
#include <optional>
#include <string>

#include "core/base/process_utils.h"

namespace corvell {

class ToolSlots {
 public:
  // Handed back when it goes; move-only.
  class Slot {
   public:
    Slot() = default;
    Slot(Slot&& other) noexcept;
    Slot& operator=(Slot&& other) noexcept;
    Slot(const Slot&) = delete;
    Slot& operator=(const Slot&) = delete;
    ~Slot();
    bool held() const { return slots_ != nullptr; }

   private:
    friend class ToolSlots;
    explicit Slot(ToolSlots* pool) : slots_(pool) {}
    ToolSlots* slots_ = nullptr;
  };

  explicit ToolSlots(int count);
  ToolSlots(const ToolSlots&) = delete;
  ToolSlots& operator=(const ToolSlots&) = delete;

  // Completes with a slot once one is free and every earlier waiter has one.
  QCoro::Task<Slot> take();

  int count() const { return count_; }
  int inUse() const { return inUse_; }
  int waiting() const { return static_cast<int>(waiters_.size()); }
  // The most in use at once since this object was made.
  int mostInUse() const { return mostInUse_; }

 private:
  struct Waiter;
  struct Turn;
  struct LeaveOnDrop;
  void giveBack();

  int count_;
  int inUse_ = 0;
  int mostInUse_ = 0;
  std::list<std::shared_ptr<Waiter>> waiters_;
};

// The slots every Windows scan shares: at most kWindowsToolsAtOnce of its tools at once (why
// that many: tool_slots.cpp).
extern const int kWindowsToolsAtOnce;
ToolSlots& windowsToolSlots();

// runWithTimeout in one of the Windows scan's slots.
QCoro::Task<ProcessRunResult> runTool(QString executable, QStringList arguments,
                                      std::chrono::milliseconds timeout = std::chrono::seconds(30));

// A tool's run that was started ahead of the step that reads it: what it left behind, or the
// text of the error that kept it from finishing (start failure, time-out). Nothing is logged
// until the step reads it, so the scan log keeps the order of the steps.
struct ToolAnswer {
  std::optional<ProcessRunResult> run;
  std::string error;
};

// runTool that never throws.
QCoro::Task<ToolAnswer> tryTool(QString executable, QStringList arguments,
                                std::chrono::milliseconds timeout = std::chrono::seconds(30));

}  // namespace corvell
