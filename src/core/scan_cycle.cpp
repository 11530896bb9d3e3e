/*
 * Takes a scanner through one complete scan and turns the outcome into a printable summary. The
 * battery and system queries start first and keep running while an empty drive list is asked for
 * again; their answers are collected afterwards, because the assessment reports are stamped with
 * the system information. Reports are stored before the benchmarks, so a benchmark cannot hold
 * them back. A failed store is kept as text in the cycle, from which scanSummaryText later chooses
 * its lines.
 */
#include "core/scan_cycle.h"

#include <qcoro/qcorotimer.h>

#include <QtGlobal>
#include <chrono>
#include <exception>
#include <sstream>

#include "core/format.h"
#include "core/time_scale.h"

namespace corvell {

namespace {

// Three attempts have two pauses between them, so a machine without drives costs at least ten
// seconds before scaled() is applied.
constexpr int kDriveAttempts = 3;
constexpr std::chrono::seconds kPauseBetweenAttempts{5};

// Rethrowing is the way to reach the type behind an exception_ptr; the second handler covers
// thrown values that do not derive from std::exception and so have no what().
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
  // The await sits inside the try because a task hands over its exception at that point, not when
  // it is created.
  try {
    co_return co_await std::move(task);
  } catch (...) {
    co_return T{};
  }
}

std::string computerName() {
  // The account records use the Windows name as Windows reports it.
  if (!qEnvironmentVariableIsSet("COMPUTERNAME")) return "Unknown";
  return qEnvironmentVariable("COMPUTERNAME").toStdString();
}

std::string orDash(const std::string& text) {
  return text.empty() ? "-" : text;
}

}  // namespace

QCoro::Task<ScanCycle> runScanCycle(std::shared_ptr<PlatformScanner> scanner, bool runBenchmarks,
                                    std::function<void(const std::string&)> progress) {
  ScanCycle cycle;
  const Timestamp started = std::chrono::system_clock::now();

  // Both start at once and run while the drives are scanned.
  QCoro::Task<BatteryInfo> battery = valueOrEmpty(scanner->scanBattery());
  QCoro::Task<SystemInfo> systemInfo = valueOrEmpty(scanner->scanSystemInfo());

  std::vector<DriveInfo> drives;
  // With the list empty throughout, attempts 1 and 2 report "(1/3)" and "(2/3)" and pause, and
  // attempt 3 leaves the loop before the message and the sleep.
  for (int attempt = 1; attempt <= kDriveAttempts; ++attempt) {
    drives = co_await scanner->scanDrives();
    if (!drives.empty() || attempt == kDriveAttempts) break;
    // Volumes can take a moment to appear right after a device change.
    if (progress) {
      progress("CV3: Scan returned 0 drives, retrying (" + std::to_string(attempt) + "/" +
               std::to_string(kDriveAttempts) + ")...");
    }
    co_await QCoro::sleepFor(scaled(kPauseBetweenAttempts));
  }
  // Read after the loop, so the texts belong to the last attempt and an error from an earlier one
  // is not reported.
  const Json& diagnostics = scanner->diagnostics();
  if (diagnostics.is_object()) {
    const auto it = diagnostics.find("error");
    if (it != diagnostics.end() && it->is_string()) cycle.scanError = it->get<std::string>();
    const auto notice = diagnostics.find("notice");
    if (notice != diagnostics.end() && notice->is_string())
      cycle.scanNotice = notice->get<std::string>();
  }

  cycle.result.systemInfo = co_await std::move(systemInfo);
  cycle.result.battery = co_await std::move(battery);

  try {
    scanner->saveAssessmentReports(cycle.result.systemInfo);
  } catch (...) {
    cycle.reportsError = errorText(std::current_exception());
  }

  if (runBenchmarks && !drives.empty()) {
    try {
      // A copy goes in, so a benchmark that fails outright leaves the scanned list intact.
      drives = co_await scanner->runBenchmarks(drives);
    } catch (...) {
      // As on the home screen, a failed benchmark costs only its figures.
    }
  }

  cycle.result.drives = std::move(drives);
  cycle.result.scannedAt = started;
  // The duration runs from before the first query to after the benchmarks, retry pauses included,
  // while scannedAt keeps the starting moment.
  cycle.result.duration = std::chrono::duration_cast<std::chrono::microseconds>(
      std::chrono::system_clock::now() - started);
  cycle.result.machineName = computerName();
  co_return cycle;
}

std::string scanSummaryText(const ScanCycle& cycle, bool showCapacity) {
  const ScanResult& r = cycle.result;
  std::ostringstream out;
  // The scan error is printed for an empty list alone; beside a partial list it stays in
  // cycle.scanError.
  if (r.drives.empty()) {
    out << "Drives: none detected\n";
    if (cycle.scanError) out << "  Scan error: " << *cycle.scanError << "\n";
  } else {
    out << "Drives: " << r.drives.size() << "\n";
  }
  for (const DriveInfo& d : r.drives) {
    out << "  " << d.letter << "  " << d.model << " | ";
    if (showCapacity) {
      // Bytes are divided by 1024 three times: 512110190592 bytes come out as 476.9 GB.
      out << formatFixed(static_cast<double>(d.capacityBytes) / (1024.0 * 1024.0 * 1024.0), 1)
          << " GB | ";
    }
    // A temperature of zero or below counts as not measured, a missing health figure reads
    // "Unknown", and a missing source reads "unavailable".
    out << toString(d.type) << " | health "
        << (d.healthPercent ? formatFixed(*d.healthPercent, 1) + "%" : "Unknown") << " | "
        << toString(d.status) << " | " << d.healthSource.value_or("unavailable") << " | "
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
  out << "Machine: " << r.machineName << " | " << orDash(s.cpuName) << " | " << orDash(s.cpuSpeed)
      << " MHz | " << orDash(s.ramCapacity) << " GB RAM | " << orDash(s.osName) << " ("
      << orDash(s.buildVersion) << ")\n";
  if (cycle.reportsError) out << "Assessment reports not stored: " << *cycle.reportsError << "\n";
  return out.str();
}

}  // namespace corvell
