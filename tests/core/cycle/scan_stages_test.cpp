// The shared stages of a scan cycle that hold process-wide state: the benchmark gate and the
// report upload.

#include <gtest/gtest.h>
#include <qcoro/qcorotimer.h>

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QThread>
#include <chrono>
#include <vector>

#include "core/base/benchmark_gate.h"
#include "core/cycle/scan_cycle.h"
#include "core/model/assessment_report.h"
#include "core/store/report_store.h"
#include "support/account_service.h"
#include "support/test_support.h"

namespace corvell {
namespace {

// Runs the Qt event loop by hand until the condition holds, because coroutine timers and network
// replies advance only while events are processed. It gives up after 20 seconds, so a stuck task
// fails the test instead of hanging it.
bool waitUntil(const std::function<bool()>& done) {
  QDeadlineTimer deadline(std::chrono::seconds(20));
  while (!done()) {
    if (deadline.hasExpired()) return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    QThread::msleep(1);
  }
  return true;
}

QCoro::Task<void> holdGate(int id, std::vector<std::string>* log,
                           std::shared_ptr<bool> release) {
  // The lease lives in the coroutine's frame, so the gate is held across the sleeps below and
  // passes on only once this body has ended, after "end" is logged.
  BenchmarkGate::Lease lease = co_await BenchmarkGate::instance().acquire();
  log->push_back("start " + std::to_string(id));
  while (!*release) co_await QCoro::sleepFor(std::chrono::milliseconds(1));
  log->push_back("end " + std::to_string(id));
}

TEST(BenchmarkGate, OneHolderAtATimeFirstComeFirstServed) {
  BenchmarkGate& gate = BenchmarkGate::instance();
  std::vector<std::string> log;
  std::vector<std::shared_ptr<bool>> releases;
  for (int id = 1; id <= 3; ++id) {
    releases.push_back(std::make_shared<bool>(false));
    // The task runs at once up to its first suspension: id 1 takes the gate and sleeps, ids 2 and
    // 3 stop inside acquire(), which gives the two waiting below.
    holdGate(id, &log, releases.back());
  }
  EXPECT_TRUE(gate.busy());
  EXPECT_EQ(gate.waiting(), 2);
  EXPECT_FALSE(gate.tryAcquire());  // someone holds it

  // Released out of order: the third may not jump the second.
  *releases[2] = true;
  *releases[0] = true;
  *releases[1] = true;
  ASSERT_TRUE(waitUntil([&] { return log.size() == 6; }));
  EXPECT_EQ(log, (std::vector<std::string>{"start 1", "end 1", "start 2", "end 2", "start 3",
                                           "end 3"}));
  EXPECT_FALSE(gate.busy());

  std::optional<BenchmarkGate::Lease> lease = gate.tryAcquire();
  ASSERT_TRUE(lease);
  EXPECT_TRUE(gate.busy());
  lease->release();
  EXPECT_FALSE(gate.busy());
}

DriveAssessmentReport stageReport(const std::string& serial) {
  DriveAssessmentReport r;
  r.driveModel = "WDC WD10EZEX";
  r.driveSerial = serial;
  r.interfaceType = "HDD";
  r.machineName = "Front-Desk";
  r.appVersion = "3.0.55";
  return r;
}

TEST(ReportUpload, OneAtATimeAndOnceMoreForLateRequests) {
  test::TempDir data;
  test::ScopedEnv dataEnv("CORVELL_DATA_DIR", data.path().toLocal8Bit());
  test::FakeAccountService service;
  // The delay keeps the first upload running while the other two requests arrive.
  service.delayReports(std::chrono::milliseconds(150));
  DriveAssessmentReportStore::appendReport(stageReport("SER1"));

  requestReportUpload();
  requestReportUpload();
  requestReportUpload();
  EXPECT_TRUE(reportUploadRunning());
  bool settled = false;
  // The pointer is a parameter, not a capture: parameters are copied into the coroutine frame,
  // while captures would die with this temporary lambda at the first suspension.
  [](bool* settled) -> QCoro::Task<void> {
    co_await reportUploadsSettled();
    *settled = true;
  }(&settled);
  ASSERT_TRUE(waitUntil([&] { return settled; }));
  EXPECT_FALSE(reportUploadRunning());
  // The requests during the first upload made one more, never a second at once.
  EXPECT_EQ(service.reportPosts(), 2);
  EXPECT_EQ(service.maxConcurrentReportPosts(), 1);
}

}  // namespace
}  // namespace corvell
