#include "platform/windows/windows_scanner.h"

#include <QCoreApplication>
#include <QSysInfo>
#include <algorithm>
#include <exception>
#include <memory>

#include "core/base/owned_task.h"
#include "core/scan/drive_scan.h"
#include "core/smart/smartctl_query.h"
#include "platform/windows/benchmark_runner.h"
#include "platform/windows/crystal_disk_info.h"
#include "platform/windows/disk_enumeration.h"
#include "platform/windows/nvme_storage_protocol.h"
#include "platform/windows/reliability_counter.h"
#include "platform/windows/smartctl_path.h"
#include "platform/windows/smartctl_runner.h"
#include "platform/windows/system_scan.h"
#include "platform/windows/tool_slots.h"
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

// smartctl's answers every drive of a scan shares: whether it runs, and its device list (when it
// does). Run as soon as the disks are listed, read when the scan gets to them.
struct SmartctlShared {
  bool available = false;
  std::optional<SmartctlScanRun> scan;
};

QCoro::Task<SmartctlShared> askSmartctl() {
  const QString exe = windowsSmartctlPath();
  SmartctlShared shared;
  {
    const ToolSlots::Slot slot = co_await windowsToolSlots().take();
    shared.available = co_await isSmartctlAvailable(exe);
  }
  if (shared.available) {
    const ToolSlots::Slot slot = co_await windowsToolSlots().take();
    shared.scan = co_await startSmartctlScan(exe);
  }
  co_return shared;
}

// The smartctl questions, once started; shared with the disk listing that starts them.
struct SmartctlStart {
  std::optional<QCoro::Task<SmartctlShared>> task;
  void start() {
    if (!task) task = askSmartctl();
  }
};

// One drive scan of a Windows machine: PowerShell's disk list, smartctl, the disk-info tool.
// Every query starts as soon as what it needs is known: the name, the disks and the volumes at
// once, the letters' partitions as soon as the volumes are known, smartctl's own questions as
// soon as there is a disk; the steps are still logged one after another.
class WindowsDriveScan : public DriveScanPlatform {
 public:
  ~WindowsDriveScan() override {
    // A scan that ended before it read smartctl's answers (the volume listing failed).
    if (smartctl_->task) {
      startOwned(QCoreApplication::instance(), "smartctl questions", std::move(*smartctl_->task));
    }
  }

  QCoro::Task<std::string> machineName() override {
    std::shared_ptr<SmartctlStart> smartctl = smartctl_;
    enumeration_ = std::make_unique<DiskEnumeration>(DiskEnumeration::Volumes::atOnce,
                                                     [smartctl] { smartctl->start(); });
    return windowsMachineName();
  }

  QCoro::Task<std::optional<std::vector<DiskEntry>>> listDisks(
      DriveScanInputs* inputs, ScanDiagnostics* diagnostics) override {
    if (!enumeration_)
      enumeration_ = std::make_unique<DiskEnumeration>(DiskEnumeration::Volumes::atOnce, [] {});
    diagnostics->diagStep(QStringLiteral("Querying physical disks via PowerShell..."));
    std::vector<DiskEntry> entries = co_await enumeration_->entries();
    diagnostics->diagStep("Got " + number(entries.size()) + " disks from WMI");
    if (entries.empty()) co_return entries;

    smartctl_->start();
    QCoro::Task<SmartctlShared> smartctlTask = std::move(*smartctl_->task);
    smartctl_->task.reset();
    const SmartctlShared smartctl = co_await std::move(smartctlTask);
    inputs->smartctlAvailable = smartctl.available;
    diagnostics->smartctlAvailable = inputs->smartctlAvailable;
    diagnostics->diagStep(QStringLiteral("smartctl available: ") +
                          (inputs->smartctlAvailable ? "true" : "false"));

    diagnostics->diagStep(QStringLiteral("Reading CrystalDiskInfo data..."));
    inputs->cdiTable = co_await readCrystalDiskInfo();
    diagnostics->diagStep("CDI entries loaded: " + number(inputs->cdiTable.size()));

    if (inputs->smartctlAvailable && smartctl.scan) {
      // One device list for every drive of this scan.
      inputs->smartctlDevices = readSmartctlScan(*smartctl.scan);
      diagnostics->diagStep("smartctl --scan found " + number(inputs->smartctlDevices->size()) +
                            " device(s)");
    }
    co_return entries;
  }

  SmartSources& sources() override { return sources_; }

 private:
  WindowsSmartSources sources_;
  std::unique_ptr<DiskEnumeration> enumeration_;
  std::shared_ptr<SmartctlStart> smartctl_ = std::make_shared<SmartctlStart>();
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
