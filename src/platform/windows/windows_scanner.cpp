#include "platform/windows/windows_scanner.h"

#include <cxxabi.h>

#include <QSysInfo>
#include <algorithm>
#include <exception>
#include <memory>
#include <typeinfo>

#include "core/drive_assessment.h"
#include "core/process_utils.h"
#include "platform/windows/benchmark_runner.h"
#include "platform/windows/crystal_disk_info.h"
#include "platform/windows/disk_enumeration.h"
#include "platform/windows/nvme_storage_protocol.h"
#include "platform/windows/reliability_counter.h"
#include "platform/windows/smartctl_runner.h"
#include "platform/windows/system_scan.h"

namespace corvell {

namespace {

void log(const QString& message) {
  ScanLogger::log(message);
}

QString number(size_t n) {
  return QString::number(static_cast<qulonglong>(n));
}

// What the scan log can say about an error: its text and, as the nearest thing C++ keeps of
// where it came from, its type.
struct ErrorDescription {
  QString text;
  QString type;
};

ErrorDescription describe(std::exception_ptr error) {
  try {
    std::rethrow_exception(error);
  } catch (const std::exception& e) {
    int status = 0;
    std::unique_ptr<char, void (*)(void*)> demangled(
        abi::__cxa_demangle(typeid(e).name(), nullptr, nullptr, &status), std::free);
    return {QString::fromUtf8(e.what()),
            QString::fromUtf8(status == 0 && demangled ? demangled.get() : typeid(e).name())};
  } catch (...) {
    return {QStringLiteral("unknown error"), QStringLiteral("(not a std::exception)")};
  }
}

}  // namespace

QCoro::Task<SmartctlRunResult> WindowsSmartSources::runSmartctlForDisk(
    int64_t diskNumber, std::string busType, std::optional<std::vector<SmartctlDevice>> devices) {
  return corvell::runSmartctlForDisk(diskNumber, std::move(busType), std::move(devices));
}

std::optional<NvmeHealthLog> WindowsSmartSources::readNvmeHealthLog(int64_t diskNumber) {
  return NvmeStorageProtocol::read(diskNumber);
}

QCoro::Task<std::optional<Json>> WindowsSmartSources::getReliabilityCounters(int64_t diskNumber) {
  return getWindowsNvmeHealth(diskNumber);
}

bool driveLetterLess(const DriveInfo& a, const DriveInfo& b) {
  if (a.letter.empty() || b.letter.empty()) return !a.letter.empty() && b.letter.empty();
  return a.letter < b.letter;
}

QCoro::Task<std::vector<DriveInfo>> WindowsPlatformScanner::scanDrives() {
  ScanLogger::clear();
  diagnostics_.resetDiagnostics();
  pendingReports_.clear();
  log(QStringLiteral("Scanning drives..."));

  std::vector<DriveInfo> drives;
  DriveScanInputs inputs;
  inputs.diagnostics = &diagnostics_;
  inputs.machineName = co_await getMachineName();

  try {
    diagnostics_.diagStep(QStringLiteral("Querying physical disks via PowerShell..."));
    const std::vector<DiskEntry> entries = co_await queryPhysicalDisks();
    diagnostics_.diagStep("Got " + number(entries.size()) + " disks from WMI");
    if (entries.empty()) {
      log(QStringLiteral("No physical disks found"));
      co_return drives;
    }

    inputs.smartctlAvailable = co_await isSmartctlAvailable();
    diagnostics_.setSmartctlAvailable(inputs.smartctlAvailable);
    diagnostics_.diagStep(QStringLiteral("smartctl available: ") +
                          (inputs.smartctlAvailable ? "true" : "false"));

    diagnostics_.diagStep(QStringLiteral("Reading CrystalDiskInfo data..."));
    inputs.cdiTable = co_await readCrystalDiskInfo();
    diagnostics_.diagStep("CDI entries loaded: " + number(inputs.cdiTable.size()));

    if (inputs.smartctlAvailable) {
      // One device list for every drive of this scan.
      try {
        inputs.smartctlDevices = co_await runSmartctlScan();
        diagnostics_.diagStep("smartctl --scan found " + number(inputs.smartctlDevices->size()) +
                              " device(s)");
      } catch (const std::exception& e) {
        log(QStringLiteral("smartctl --scan failed: ") + QString::fromUtf8(e.what()));
        inputs.smartctlDevices = std::vector<SmartctlDevice>{};
      }
    }

    // Every drive at once: the slow smartctl runs overlap, so a scan takes about its slowest
    // drive. All runs finish before an error is passed on, since they use this scanner.
    std::vector<QCoro::Task<std::optional<DriveInfo>>> runs;
    runs.reserve(entries.size());
    for (const DiskEntry& entry : entries) runs.push_back(assessDrive(entry, inputs, sources_));
    std::vector<std::optional<DriveInfo>> results;
    std::exception_ptr firstError;
    for (auto& run : runs) {
      try {
        results.push_back(co_await std::move(run));
      } catch (...) {
        if (!firstError) firstError = std::current_exception();
      }
    }
    if (firstError) std::rethrow_exception(firstError);

    for (auto& result : results) {
      if (result && !result->isUsbFlash) drives.push_back(std::move(*result));
    }
  } catch (...) {
    const ErrorDescription error = describe(std::current_exception());
    diagnostics_.diagError(QStringLiteral("Error scanning drives: ") + error.text);
    log(QStringLiteral("Stack trace:\n") + error.type);
  }

  pendingReports_ = *inputs.reports;
  std::stable_sort(drives.begin(), drives.end(), driveLetterLess);
  log("Scan complete. " + number(drives.size()) + " drives found.");
  co_return drives;
}

QCoro::Task<std::string> WindowsPlatformScanner::getMachineName() {
  // Built outside the co_await: g++ 12 miscompiles a braced list inside one.
  const QStringList arguments = {QStringLiteral("-NoProfile"), QStringLiteral("-Command"),
                                 QStringLiteral("[System.Environment]::MachineName")};
  try {
    const ProcessRunResult result =
        co_await runWithTimeout(QStringLiteral("powershell.exe"), arguments);
    const QString name = result.stdOut.trimmed();
    if (result.exitCode == 0 && !name.isEmpty()) co_return name.toStdString();
  } catch (const std::exception&) {
    // The host name below is as good an answer.
  }
  const QString host = QSysInfo::machineHostName();
  co_return host.isEmpty() ? std::string("UNKNOWN") : host.toStdString();
}

QCoro::Task<SystemInfo> WindowsPlatformScanner::scanSystemInfo() {
  return corvell::scanSystemInfo();
}

QCoro::Task<BatteryInfo> WindowsPlatformScanner::scanBattery() {
  return corvell::scanBattery();
}

QCoro::Task<std::vector<DriveInfo>> WindowsPlatformScanner::runBenchmarks(
    std::vector<DriveInfo> drives,
    std::function<void(std::size_t index, const DriveInfo& updated)> onUpdated) {
  return corvell::runBenchmarks(std::move(drives), std::move(onUpdated));
}

void WindowsPlatformScanner::saveAssessmentReports(SystemInfo systemInfo) {
  for (const DriveAssessmentReport& report : pendingReports_) {
    DriveAssessmentReportStore::appendReport(report.copyWith(systemInfo.osName));
  }
}

}  // namespace corvell
