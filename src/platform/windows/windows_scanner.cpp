#include "platform/windows/windows_scanner.h"

#include <QSysInfo>
#include <algorithm>
#include <exception>

#include "core/scan/drive_scan.h"
#include "platform/windows/benchmark_runner.h"
#include "platform/windows/crystal_disk_info.h"
#include "platform/windows/disk_enumeration.h"
#include "platform/windows/nvme_storage_protocol.h"
#include "platform/windows/reliability_counter.h"
#include "platform/windows/smartctl_path.h"
#include "platform/windows/smartctl_runner.h"
#include "platform/windows/system_scan.h"
#include "platform/windows/windows_machine_queries.h"

namespace corvell {

namespace {

QString number(size_t n) {
  return QString::number(static_cast<qulonglong>(n));
}

// The scan reports a name even when PowerShell gave none.
QCoro::Task<std::string> windowsMachineName() {
  const std::optional<QString> name = co_await queryWindowsMachineName();
  if (name) co_return name->toStdString();
  const QString host = QSysInfo::machineHostName();
  co_return host.isEmpty() ? std::string("UNKNOWN") : host.toStdString();
}

// One drive scan of a Windows machine: PowerShell's disk list, smartctl, the disk-info tool.
class WindowsDriveScan : public DriveScanPlatform {
 public:
  QCoro::Task<std::string> machineName() override { return windowsMachineName(); }

  QCoro::Task<std::optional<std::vector<DiskEntry>>> listDisks(
      DriveScanInputs* inputs, ScanDiagnostics* diagnostics) override {
    diagnostics->diagStep(QStringLiteral("Querying physical disks via PowerShell..."));
    std::vector<DiskEntry> entries = co_await queryPhysicalDisks();
    diagnostics->diagStep("Got " + number(entries.size()) + " disks from WMI");
    if (entries.empty()) co_return entries;

    inputs->smartctlAvailable = co_await isSmartctlAvailable(windowsSmartctlPath());
    diagnostics->smartctlAvailable = inputs->smartctlAvailable;
    diagnostics->diagStep(QStringLiteral("smartctl available: ") +
                          (inputs->smartctlAvailable ? "true" : "false"));

    diagnostics->diagStep(QStringLiteral("Reading CrystalDiskInfo data..."));
    inputs->cdiTable = co_await readCrystalDiskInfo();
    diagnostics->diagStep("CDI entries loaded: " + number(inputs->cdiTable.size()));

    if (inputs->smartctlAvailable) {
      // One device list for every drive of this scan.
      try {
        inputs->smartctlDevices = co_await runSmartctlScan(windowsSmartctlPath());
        diagnostics->diagStep("smartctl --scan found " +
                              number(inputs->smartctlDevices->size()) + " device(s)");
      } catch (const std::exception& e) {
        ScanLogger::log(QStringLiteral("smartctl --scan failed: ") + QString::fromUtf8(e.what()));
        inputs->smartctlDevices = std::vector<SmartctlDevice>{};
      }
    }
    co_return entries;
  }

  SmartSources& sources() override { return sources_; }

 private:
  WindowsSmartSources sources_;
};

}  // namespace

QCoro::Task<SmartctlRunResult> WindowsSmartSources::runSmartctlForDisk(
    int64_t diskNumber, std::string busType, std::optional<std::vector<SmartctlDevice>> devices) {
  return corvell::runSmartctlForDisk(diskNumber, std::move(busType), std::move(devices));
}

std::optional<NvmeHealthLog> WindowsSmartSources::readNvmeHealthLog(int64_t diskNumber) {
  return NvmeStorageProtocol::read(diskNumber);
}

QCoro::Task<std::optional<ReliabilityCounters>> WindowsSmartSources::getReliabilityCounters(
    int64_t diskNumber) {
  return getWindowsNvmeHealth(diskNumber);
}

QCoro::Task<DriveScan> WindowsPlatformScanner::scanDrives() {
  WindowsDriveScan platform;
  DriveScan scan = co_await runDriveScan(&platform);
  co_return scan;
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

}  // namespace corvell
