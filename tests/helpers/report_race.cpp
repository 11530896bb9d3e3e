// Stores assessment reports in drive_reports.json the way one of the programs does, round after
// round, for the test that races two of these processes on one report store:
//
//   corvell_report_race window|console ROUNDS TAG
//
// "window" stores each round's report through the home screen's saver (CycleReportSaver, once
// the drives and the system information are in); "console" runs a whole console scan cycle
// (runScanCycle) on a scanner whose drive scan gives the round's report. Round i stores one
// report of the drive serial TAG-i. Exits 0 when every round stored its report, 1 (with the
// reason on standard error) when one did not. The data folder comes from CORVELL_DATA_DIR.

#include <qcoro/qcorotask.h>

#include <QCoreApplication>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include "core/base/time_scale.h"
#include "core/cycle/scan_cycle.h"
#include "core/model/assessment_report.h"
#include "support/scripted_scanner.h"

using namespace corvell;

namespace {

DriveAssessmentReport reportOf(const std::string& serial) {
  DriveAssessmentReport r;
  r.driveSerial = serial;
  r.driveModel = "Race Model";
  r.capacityBytes = 256;
  r.reasonCodes = {reason_codes::kHealthEstimated};
  return r;
}

std::optional<std::string> windowRound(const std::string& serial) {
  CycleReportSaver saver(SystemInfo{}, false);
  saver.drivesArrived({reportOf(serial)});
  SystemInfo system;
  system.osName = "Window";
  saver.systemInfoSettled(system);
  return saver.error();
}

QCoro::Task<std::optional<std::string>> consoleRound(std::string serial) {
  auto script = std::make_shared<test::Script>();
  DriveInfo drive;
  drive.letter = "C:";
  drive.serialNumber = serial;
  script->driveAnswers = {{drive}};
  script->reports = {reportOf(serial)};
  auto scanner = std::make_shared<test::ScriptedScanner>(script);
  const ScanCycle cycle = co_await runScanCycle(scanner, ScanCycleOptions{}, {});
  co_return cycle.reportsError;
}

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  if (argc != 4) {
    std::fprintf(stderr, "usage: corvell_report_race window|console ROUNDS TAG\n");
    return 2;
  }
  const std::string mode = argv[1];
  const int rounds = std::atoi(argv[2]);
  const std::string tag = argv[3];
  // Two processes taking the lock back to back for 200 rounds can keep the other out for longer
  // than a program's patience when the sanitizers slow every round on a busy machine; the
  // question here is whether a report is lost, not how long one waits.
  corvell::testing::setTimeScale(6.0);
  for (int i = 0; i < rounds; ++i) {
    const std::string serial = tag + "-" + std::to_string(i);
    std::optional<std::string> error;
    if (mode == "window") {
      error = windowRound(serial);
    } else if (mode == "console") {
      error = QCoro::waitFor(consoleRound(serial));
    } else {
      return 2;
    }
    if (error) {
      std::fprintf(stderr, "round %d: %s\n", i, error->c_str());
      return 1;
    }
  }
  return 0;
}
