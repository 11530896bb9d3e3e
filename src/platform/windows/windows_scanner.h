#pragma once

// The Windows scanner: one object per scan cycle through which the screens gather the machine's
// drives (PowerShell enumeration, smartctl, the disk-info tool's files, the per-drive
// assessment, each drive scan with its reports, diagnostics and the machine's name), the
// machine and its battery.

#include <qcoro/qcorotask.h>

#include <optional>
#include <string>
#include <vector>

#include "core/scan/scanner.h"
#include "core/scan/smart_sources.h"

namespace corvell {

// SMART sources of a Windows machine: smartctl with its device-type ladder, the NVMe log page
// through the storage query interface, and the storage reliability counters.
class WindowsSmartSources : public SmartSources {
 public:
  QCoro::Task<SmartctlRunResult> runSmartctlForDisk(
      int64_t diskNumber, std::string busType,
      std::optional<std::vector<SmartctlDevice>> devices) override;
  std::optional<NvmeHealthLog> readNvmeHealthLog(int64_t diskNumber) override;
  QCoro::Task<std::optional<ReliabilityCounters>> getReliabilityCounters(
      int64_t diskNumber) override;
};

class WindowsPlatformScanner : public PlatformScanner {
 public:
  WindowsPlatformScanner() = default;

  // Empties the scan log, then assesses every drive entry at once; USB flash sticks are left
  // out.
  QCoro::Task<DriveScan> scanDrives() override;
  QCoro::Task<SystemInfo> scanSystemInfo() override;
  QCoro::Task<BatteryInfo> scanBattery() override;
  QCoro::Task<std::vector<DriveInfo>> runBenchmarks(
      std::vector<DriveInfo> drives,
      std::function<void(std::size_t index, const DriveInfo& updated)> onUpdated = {}) override;
  std::string emptyListReason() const override {
    return "The Windows scanner returned an empty drive list. This may be due to PowerShell "
           "execution policy or permissions.";
  }
};

}  // namespace corvell
