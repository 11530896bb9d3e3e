#pragma once

// The stages of one scan cycle, shared by the home screen and the console scan:
//   scanDrivesWithRetries   up to three drive scans five seconds apart while the list is empty
//   CycleReportSaver        the drive scan's assessment reports stamped and stored in one write,
//                           once the drives are in and the system information has settled; then
//                           the report upload (one at a time, process-wide)
//   assembleScanResult      the cycle's ScanResult
//   benchmarkThroughGate    the internal SSDs benchmarked through the process-wide BenchmarkGate
// and, in core/cycle/cycle_end.h, the cycle's end: the drive history, the alerts and the filing
// with the customer-account service (core/service/account_filing.h). runScanCycle strings the
// stages up to the result together for callers without a window.

#include <qcoro/qcorotask.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/model/assessment_report.h"
#include "core/model/scan_records.h"
#include "core/scan/scanner.h"
#include "core/service/report_uploader.h"

namespace corvell {

// ---- Drive scan with retries ----

// At most three scanDrives while the list comes back empty, five seconds (scaled) apart, and the
// last one's answer; `progress` hears "CV3: Scan returned 0 drives, retrying (1/3)..." before
// each pause. Errors of the scanner reach the caller.
QCoro::Task<DriveScan> scanDrivesWithRetries(std::shared_ptr<PlatformScanner> scanner,
                                             std::function<void(const std::string&)> progress);

// ---- Report save, once per cycle ----

// Stores the cycle's assessment reports exactly once, in one write, each stamped with the OS name
// and this build's version: when both the drive scan has answered and the system-information
// scan has settled, whichever comes last. A failed system scan settles too: the reports are then
// stamped with the fallback record given at construction (the last known one). After a
// successful store the report upload is requested, when asked for.
class CycleReportSaver {
 public:
  CycleReportSaver(SystemInfo fallback, bool uploadAfterSave);

  // The drive scan's reports (none: nothing is written).
  void drivesArrived(std::vector<DriveAssessmentReport> reports);
  // nullopt: the system scan failed.
  void systemInfoSettled(std::optional<SystemInfo> systemInfo);

  // The store was attempted (successfully or not).
  bool done() const { return done_; }
  // Why storing failed (never raised; the caller says it once).
  const std::optional<std::string>& error() const { return error_; }

 private:
  void saveIfReady();

  std::vector<DriveAssessmentReport> reports_;
  SystemInfo systemInfo_;
  bool uploadAfterSave_ = false;
  bool drivesIn_ = false;
  bool systemSettled_ = false;
  bool done_ = false;
  std::optional<std::string> error_;
};

// Starts AssessmentReportUploader::uploadPending without waiting, unless one is running; a
// request while one runs makes it go once more afterwards (the new reports may have missed it).
void requestReportUpload();
bool reportUploadRunning();
// Completes when no report upload runs (at once when none does).
QCoro::Task<void> reportUploadsSettled();
// What the uploads since the last call did (those that sent something or failed), oldest first.
std::vector<ReportUploadOutcome> takeReportUploadOutcomes();

// ---- Result ----

// drives, battery, systemInfo and machineName as given ("Unknown" for an empty name, as when
// the drive scan failed outright); scannedAt = `startedAt`; duration = now minus it; no BH Tag.
ScanResult assembleScanResult(std::vector<DriveInfo> drives, BatteryInfo battery,
                              SystemInfo systemInfo, Timestamp startedAt,
                              std::string machineName);

// ---- Benchmark ----

struct BenchmarkRun {
  std::vector<DriveInfo> drives;  // with benchmarked entries replaced; as given when not run
  bool ran = false;
};

// Waits for the process-wide BenchmarkGate, then (when `stillWanted` is empty or answers true
// once the gate is held) runs the scanner's benchmarks on `drives`. Benchmark errors cost only
// their figures. Never throws.
QCoro::Task<BenchmarkRun> benchmarkThroughGate(std::shared_ptr<PlatformScanner> scanner,
                                               std::vector<DriveInfo> drives,
                                               std::function<bool()> stillWanted = {});

// ---- The whole cycle without a window ----

struct ScanCycle {
  ScanResult result;
  // The error the scanner noted for its last drive scan (explains an empty list).
  std::optional<std::string> scanError;
  // A note the scanner left for the person running the scan (SMART data needs root, ...).
  std::optional<std::string> scanNotice;
  // Storing the assessment reports failed (said once when it happened); the scan itself is
  // complete.
  std::optional<std::string> reportsError;
};

struct ScanCycleOptions {
  bool runBenchmarks = false;
  // Request the report upload after the reports are stored (the console's --upload).
  bool uploadReports = false;
};

// Runs one cycle on `scanner`. `progress` hears the retry lines. With runBenchmarks the internal
// SSDs are benchmarked after the reports are stored. Never throws.
QCoro::Task<ScanCycle> runScanCycle(std::shared_ptr<PlatformScanner> scanner,
                                    ScanCycleOptions options,
                                    std::function<void(const std::string&)> progress);
QCoro::Task<ScanCycle> runScanCycle(std::shared_ptr<PlatformScanner> scanner, bool runBenchmarks,
                                    std::function<void(const std::string&)> progress);

// The cycle in words for support staff: one line per drive with its issues under it, then the
// battery and the machine.
// With `showCapacity` each drive line also gives the drive's size (the Linux scanner's drives are
// known by mount point, not by letter, so the size is what tells them apart).
std::string scanSummaryText(const ScanCycle& cycle, bool showCapacity = false);

}  // namespace corvell
