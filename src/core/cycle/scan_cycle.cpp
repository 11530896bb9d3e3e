/*
 * Runs a scan cycle from the first hardware query to an assembled result, which can then be turned
 * into text. Battery and system queries run alongside the drive scan; its reports are stored as
 * soon as the system record is in, and benchmarks come last, so neither they nor a slow battery
 * query hold up the save. Report uploads live outside any single cycle: one process-wide state
 * allows one upload at a time, folds requests made meanwhile into another round, and keeps the
 * outcomes until they are taken. That state has no lock, so its users must share one thread.
 */
#include "core/cycle/scan_cycle.h"

#include <qcoro/qcorotimer.h>

#include <QCoreApplication>
#include <QTimer>
#include <QtGlobal>
#include <chrono>
#include <coroutine>
#include <deque>
#include <exception>
#include <sstream>

#include "core/base/benchmark_gate.h"
#include "core/base/format.h"
#include "core/base/owned_task.h"
#include "core/base/time_scale.h"
#include "core/service/report_uploader.h"
#include "core/store/report_store.h"

namespace corvell {

namespace {

// Counts scans, not retries: three attempts have two pauses between them, so a machine without
// drives waits 10 seconds, before scaling, on top of the scans.
constexpr int kDriveAttempts = 3;
constexpr std::chrono::seconds kPauseBetweenAttempts{5};

// Rethrows to get at the exception's type, so `error` must not be null; the callers pass
// std::current_exception() from inside a catch block.
std::string errorText(std::exception_ptr error) {
  try {
    std::rethrow_exception(error);
  } catch (const std::exception& e) {
    return e.what();
  } catch (...) {
    return "unknown error";
  }
}

// Battery and system scans promise not to fail; should one fail anyway, the cycle goes on with
// the empty record, as the home screen does.
template <typename T>
QCoro::Task<T> valueOrEmpty(QCoro::Task<T> task) {
  // The await has to sit inside the try: a failure of the task surfaces there, not where the task
  // was created.
  try {
    co_return co_await std::move(task);
  } catch (...) {
    co_return T{};
  }
}

std::string orDash(const std::string& text) {
  return text.empty() ? "-" : text;
}

// The one report upload of the program, and who waits for it to end.
struct ReportUploads {
  bool running = false;
  bool again = false;
  std::vector<ReportUploadOutcome> outcomes;
  std::deque<std::coroutine_handle<>> settledWaiters;
};

ReportUploads& reportUploads() {
  static ReportUploads uploads;
  return uploads;
}

QCoro::Task<void> runReportUploads() {
  ReportUploads& uploads = reportUploads();
  do {
    // Cleared before the upload starts, so a request arriving during the await sets it again and
    // brings another round. Clearing it afterwards would lose that request. Three requests during
    // one round still cost one extra round.
    uploads.again = false;
    ReportUploadOutcome outcome =
        co_await AssessmentReportUploader::uploadPendingWithOutcome();  // never throws
    // A round that sent nothing and did not fail leaves no entry, so idle uploads cannot push real
    // outcomes out of the list.
    if (outcome.sent > 0 || outcome.failure) uploads.outcomes.push_back(std::move(outcome));
    // The window never asks: keep only the recent ones.
    if (uploads.outcomes.size() > 20) uploads.outcomes.erase(uploads.outcomes.begin());
  } while (uploads.again);
  // Nothing suspends between the loop's last test and this line: a request either arrives early
  // enough to set `again`, or finds `running` false and starts a new upload.
  uploads.running = false;
  // Resumed from the event loop, not from inside this coroutine's last step.
  std::deque<std::coroutine_handle<>> waiters;
  // Emptying the shared list first means each handle is resumed once; whoever waits on a later
  // upload is queued afresh.
  waiters.swap(uploads.settledWaiters);
  for (std::coroutine_handle<> waiter : waiters) {
    QTimer::singleShot(0, [waiter] { waiter.resume(); });
  }
}

// Lets a coroutine pass straight through when no upload runs; otherwise its handle is parked until
// runReportUploads schedules it.
struct UploadsSettled {
  bool await_ready() const noexcept { return !reportUploads().running; }
  void await_suspend(std::coroutine_handle<> handle) const {
    reportUploads().settledWaiters.push_back(handle);
  }
  void await_resume() const noexcept {}
};

}  // namespace

// ---- Drive scan with retries ----

QCoro::Task<DriveScan> scanDrivesWithRetries(std::shared_ptr<PlatformScanner> scanner,
                                             std::function<void(const std::string&)> progress) {
  DriveScan scan;
  // With no drives at all: attempt 1 reports (1/3) and pauses, attempt 2 reports (2/3) and pauses,
  // attempt 3 leaves the loop before the message, so (3/3) is never shown.
  for (int attempt = 1; attempt <= kDriveAttempts; ++attempt) {
    scan = co_await scanner->scanDrives();
    if (!scan.drives.empty() || attempt == kDriveAttempts) break;
    // Volumes can take a moment to appear right after a device change.
    if (progress) {
      progress("CV3: Scan returned 0 drives, retrying (" + std::to_string(attempt) + "/" +
               std::to_string(kDriveAttempts) + ")...");
    }
    co_await QCoro::sleepFor(scaled(kPauseBetweenAttempts));
  }
  co_return scan;
}

// ---- Report save, once per cycle ----

CycleReportSaver::CycleReportSaver(SystemInfo fallback, bool uploadAfterSave)
    : systemInfo_(std::move(fallback)), uploadAfterSave_(uploadAfterSave) {}

void CycleReportSaver::drivesArrived(std::vector<DriveAssessmentReport> reports) {
  // A flag marks the arrival because an empty list is a valid answer too. The first call counts;
  // later ones are ignored.
  if (drivesIn_) return;
  reports_ = std::move(reports);
  drivesIn_ = true;
  saveIfReady();
}

void CycleReportSaver::systemInfoSettled(std::optional<SystemInfo> systemInfo) {
  if (systemSettled_) return;
  systemSettled_ = true;
  // Must precede saveIfReady, which may stamp the reports at once with whatever systemInfo_ holds.
  if (systemInfo) systemInfo_ = std::move(*systemInfo);
  saveIfReady();
}

void CycleReportSaver::saveIfReady() {
  if (done_ || !drivesIn_ || !systemSettled_) return;
  // Set before the attempt, so a store that fails is not tried again and its error stays for the
  // caller.
  done_ = true;
  try {
    std::vector<DriveAssessmentReport> stamped;
    stamped.reserve(reports_.size());
    for (const DriveAssessmentReport& report : reports_)
      stamped.push_back(report.copyWith(systemInfo_.osName));
    DriveAssessmentReportStore::appendReports(stamped);
  } catch (...) {
    error_ = errorText(std::current_exception());
    return;
  }
  if (uploadAfterSave_) requestReportUpload();
}

void requestReportUpload() {
  ReportUploads& uploads = reportUploads();
  if (uploads.running) {
    uploads.again = true;
    return;
  }
  // Set before runReportUploads() is called: a QCoro task runs at once up to its first suspension
  // and may even finish there, clearing the flag. Setting it afterwards could leave it true for
  // good and block later uploads.
  uploads.running = true;
  // Process-wide: the application owns it.
  startOwned(QCoreApplication::instance(), "report upload", runReportUploads());
}

bool reportUploadRunning() {
  return reportUploads().running;
}

QCoro::Task<void> reportUploadsSettled() {
  co_await UploadsSettled{};
}

std::vector<ReportUploadOutcome> takeReportUploadOutcomes() {
  std::vector<ReportUploadOutcome> out;
  // The swap empties the shared list, so each outcome is handed out once.
  out.swap(reportUploads().outcomes);
  return out;
}

// ---- Result ----

ScanResult assembleScanResult(std::vector<DriveInfo> drives, BatteryInfo battery,
                              SystemInfo systemInfo, Timestamp startedAt,
                              std::string machineName) {
  ScanResult result;
  result.drives = std::move(drives);
  result.battery = std::move(battery);
  result.systemInfo = std::move(systemInfo);
  result.scannedAt = startedAt;
  // Measured at assembly, so in runScanCycle the duration includes the benchmarks and the wait for
  // the gate.
  result.duration = std::chrono::duration_cast<std::chrono::microseconds>(
      std::chrono::system_clock::now() - startedAt);
  result.machineName = machineName.empty() ? std::string("Unknown") : std::move(machineName);
  return result;
}

// ---- Benchmark ----

QCoro::Task<BenchmarkRun> benchmarkThroughGate(std::shared_ptr<PlatformScanner> scanner,
                                               std::vector<DriveInfo> drives,
                                               std::function<bool()> stillWanted) {
  BenchmarkRun run;
  run.drives = drives;
  BenchmarkGate::Lease lease = co_await BenchmarkGate::instance().acquire();
  // A newer cycle may have taken over while this one waited its turn.
  if (stillWanted && !stillWanted()) co_return run;
  // Means the benchmark was started, not that it succeeded: it stays true when runBenchmarks
  // throws.
  run.ran = true;
  try {
    // A copy goes in, so a benchmark that fails outright leaves the scanned list intact.
    run.drives = co_await scanner->runBenchmarks(std::move(drives));
  } catch (...) {
    // A failed benchmark costs only its figures.
  }
  co_return run;
}

// ---- The whole cycle without a window ----

QCoro::Task<ScanCycle> runScanCycle(std::shared_ptr<PlatformScanner> scanner,
                                    ScanCycleOptions options,
                                    std::function<void(const std::string&)> progress) {
  ScanCycle cycle;
  const Timestamp started = std::chrono::system_clock::now();

  // Both start at once and run while the drives are scanned.
  QCoro::Task<BatteryInfo> battery = valueOrEmpty(scanner->scanBattery());
  QCoro::Task<SystemInfo> systemInfo = valueOrEmpty(scanner->scanSystemInfo());

  DriveScan scan;
  try {
    scan = co_await scanDrivesWithRetries(scanner, std::move(progress));
  } catch (...) {
    // The drive scan promises not to fail; should it, the cycle reports no drives and why.
    scan.diagnostics.error = errorText(std::current_exception());
  }
  cycle.scanError = scan.diagnostics.error;
  cycle.scanNotice = scan.diagnostics.notice;

  CycleReportSaver saver(SystemInfo{}, options.uploadReports);
  saver.drivesArrived(std::move(scan.reports));
  SystemInfo system = co_await std::move(systemInfo);
  // A failed system scan arrives here as an empty record, never as nullopt, because valueOrEmpty
  // has already replaced it. A copy is passed since the result needs the record too.
  saver.systemInfoSettled(system);
  cycle.reportsError = saver.error();
  BatteryInfo batteryInfo = co_await std::move(battery);

  std::vector<DriveInfo> drives = std::move(scan.drives);
  if (options.runBenchmarks && !drives.empty()) {
    drives = (co_await benchmarkThroughGate(scanner, std::move(drives))).drives;
  }

  cycle.result = assembleScanResult(std::move(drives), std::move(batteryInfo), std::move(system),
                                    started, std::move(scan.machineName));
  co_return cycle;
}

QCoro::Task<ScanCycle> runScanCycle(std::shared_ptr<PlatformScanner> scanner, bool runBenchmarks,
                                    std::function<void(const std::string&)> progress) {
  return runScanCycle(std::move(scanner), ScanCycleOptions{.runBenchmarks = runBenchmarks},
                      std::move(progress));
}

std::string scanSummaryText(const ScanCycle& cycle, bool showCapacity) {
  const ScanResult& r = cycle.result;
  std::ostringstream out;
  if (r.drives.empty()) {
    out << "Drives: none detected\n";
    // The error is shown only with an empty list; a cycle that found drives keeps it in scanError
    // without printing it.
    if (cycle.scanError) out << "  Scan error: " << *cycle.scanError << "\n";
  } else {
    out << "Drives: " << r.drives.size() << "\n";
  }
  for (const DriveInfo& d : r.drives) {
    out << "  " << d.letter << "  " << d.model << " | ";
    if (showCapacity) {
      // Divides by 1024 three times: 500107862016 bytes come out as 465.8 GB.
      out << formatFixed(static_cast<double>(d.capacityBytes) / (1024.0 * 1024.0 * 1024.0), 1)
          << " GB | ";
    }
    // Gaps are put in words: no health figure gives "Unknown", no source counts as unavailable,
    // and a temperature of 0 or below reads as unknown.
    out << toString(d.type) << " | health "
        << (d.healthPercent ? formatFixed(*d.healthPercent, 1) + "%" : "Unknown") << " | "
        << toString(d.status) << " | rated from "
        << sourceWords(d.healthSource.value_or(HealthSource::unavailable)) << " | "
        << (d.temperature > 0 ? std::to_string(d.temperature) + "°C" : "temperature unknown")
        << "\n";
    for (const std::string& issue : d.issues) out << "      - " << issue << "\n";
  }

  if (cycle.scanNotice) out << "Note: " << *cycle.scanNotice << "\n";

  const BatteryInfo& b = r.battery;
  if (!b.exists) {
    out << "Battery: none\n";
  } else {
    out << "Battery: " << formatFixed(b.capacityPercent, 1) << "% | " << toString(b.status) << " | "
        << b.cycleCount << " cycles | " << b.currentCapacityMwh << " of " << b.designCapacityMwh
        << " mWh | " << orDash(b.batteryName.value_or("")) << " ("
        << orDash(b.batteryManufacturer.value_or("")) << ") | laptop "
        << orDash(b.laptopModel.value_or("")) << "\n";
    for (const std::string& issue : b.issues) out << "      - " << issue << "\n";
  }

  const SystemInfo& s = r.systemInfo;
  // Units are printed even when the value is missing, so an unknown speed reads "- MHz".
  out << "Machine: " << r.machineName << " | " << orDash(s.cpuName) << " | " << orDash(s.cpuSpeed)
      << " MHz | " << orDash(s.ramCapacity) << " GB RAM | " << orDash(s.osName) << " ("
      << orDash(s.buildVersion) << ")\n";
  return out.str();
}

}  // namespace corvell
