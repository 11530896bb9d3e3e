#pragma once

// An in-process scanner whose answers and timing the test scripts: each operation may wait on a
// Latch the test opens when it wants the answer to arrive, so arrival orders are exact rather
// than timed. Every scanner made from one Script shares it (a fresh scanner per cycle).

#include <qcoro/qcorotask.h>

#include <QTimer>
#include <algorithm>
#include <coroutine>
#include <deque>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/scan/scanner.h"

namespace corvell::test {

// Suspends whoever awaits it until open() (resumed from the event loop).
class Latch {
 public:
  void open() {
    opened_ = true;
    std::vector<std::coroutine_handle<>> waiters;
    waiters.swap(waiters_);
    for (auto waiter : waiters) QTimer::singleShot(0, [waiter] { waiter.resume(); });
  }
  bool isOpen() const { return opened_; }
  int waiting() const { return static_cast<int>(waiters_.size()); }

  // co_await latch->wait(). The awaiter only points at the latch: an awaiter given as an
  // lvalue comes out of QCoro's await_transform as a copy (g++ 12), and a copy of the latch
  // itself would never be opened.
  struct Awaiter {
    Latch* latch;
    bool await_ready() const noexcept { return latch->opened_; }
    void await_suspend(std::coroutine_handle<> handle) const {
      latch->waiters_.push_back(handle);
    }
    void await_resume() const noexcept {}
  };
  Awaiter wait() { return Awaiter{this}; }

  Latch() = default;
  Latch(const Latch&) = delete;
  Latch& operator=(const Latch&) = delete;

 private:
  bool opened_ = false;
  std::vector<std::coroutine_handle<>> waiters_;
};

using LatchPtr = std::shared_ptr<Latch>;

inline LatchPtr latch() {
  return std::make_shared<Latch>();
}

struct Script {
  // Answers of successive scanDrives calls; the last one repeats.
  std::deque<std::vector<DriveInfo>> driveAnswers{{}};
  // What every drive scan answers besides the drives (the cycle stores the reports).
  std::vector<DriveAssessmentReport> reports;
  std::optional<std::string> diagnosticsError;
  std::string machineName = "SCRIPTED";
  std::optional<BatteryInfo> battery = BatteryInfo{};  // nullopt: the scan throws
  std::optional<SystemInfo> systemInfo = SystemInfo{};  // nullopt: the scan throws
  // Health the benchmark gives every drive it measures.
  double benchmarkHealth = 77.0;

  // Latches taken one per call, in order; a call finding none answers at once.
  std::deque<LatchPtr> drivesGates, batteryGates, systemGates, benchmarkGates;

  // What happened.
  int scanDrivesCalls = 0;
  int batteryCalls = 0;
  int systemCalls = 0;
  int finishedCalls = 0;  // operations that have answered (or thrown)
  int benchmarkRuns = 0;
  int benchmarksRunning = 0;
  int maxBenchmarksRunning = 0;

  int startedCalls() const { return scanDrivesCalls + batteryCalls + systemCalls + benchmarkRuns; }
  bool allAnswered() const { return finishedCalls == startedCalls(); }
};

class ScriptedScanner : public PlatformScanner {
 public:
  explicit ScriptedScanner(std::shared_ptr<Script> script) : script_(std::move(script)) {}

  QCoro::Task<DriveScan> scanDrives() override {
    std::shared_ptr<Script> s = script_;
    ++s->scanDrivesCalls;
    if (LatchPtr gate = take(s->drivesGates)) co_await gate->wait();
    DriveScan scan;
    scan.drives = s->driveAnswers.front();
    if (s->driveAnswers.size() > 1) s->driveAnswers.pop_front();
    scan.reports = s->reports;
    scan.diagnostics.error = s->diagnosticsError;
    scan.machineName = s->machineName;
    ++s->finishedCalls;
    co_return scan;
  }

  QCoro::Task<SystemInfo> scanSystemInfo() override {
    std::shared_ptr<Script> s = script_;
    ++s->systemCalls;
    if (LatchPtr gate = take(s->systemGates)) co_await gate->wait();
    ++s->finishedCalls;
    if (!s->systemInfo) throw std::runtime_error("system scan broke");
    co_return *s->systemInfo;
  }

  QCoro::Task<BatteryInfo> scanBattery() override {
    std::shared_ptr<Script> s = script_;
    ++s->batteryCalls;
    if (LatchPtr gate = take(s->batteryGates)) co_await gate->wait();
    ++s->finishedCalls;
    if (!s->battery) throw std::runtime_error("battery scan broke");
    co_return *s->battery;
  }

  QCoro::Task<std::vector<DriveInfo>> runBenchmarks(
      std::vector<DriveInfo> drives,
      std::function<void(std::size_t, const DriveInfo&)> onUpdated = {}) override {
    std::shared_ptr<Script> s = script_;
    ++s->benchmarkRuns;
    s->maxBenchmarksRunning = std::max(s->maxBenchmarksRunning, ++s->benchmarksRunning);
    if (LatchPtr gate = take(s->benchmarkGates)) co_await gate->wait();
    for (std::size_t i = 0; i < drives.size(); ++i) {
      drives[i] = drives[i].copyWith({.healthPercent = s->benchmarkHealth});
      if (onUpdated) onUpdated(i, drives[i]);
    }
    --s->benchmarksRunning;
    ++s->finishedCalls;
    co_return drives;
  }

 private:
  static LatchPtr take(std::deque<LatchPtr>& gates) {
    if (gates.empty()) return nullptr;
    LatchPtr gate = gates.front();
    gates.pop_front();
    return gate;
  }

  std::shared_ptr<Script> script_;
};

}  // namespace corvell::test
