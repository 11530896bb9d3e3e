#pragma once

// The Windows scanner: one object per scan cycle through which the screens gather the machine's
// drives (PowerShell enumeration, smartctl, the disk-info tool's files, the per-drive
// assessment), keep the drive scan's diagnostics and assessment reports, and learn the machine's
// name.

#include <qcoro/qcorotask.h>

#include <optional>
#include <string>
#include <vector>

#include "core/drive_assessment_report.h"
#include "core/scan_logger.h"
#include "core/scanner.h"
#include "core/smart_sources.h"

namespace corvell {

// SMART sources of a Windows machine: smartctl with its device-type ladder, the NVMe log page
// through the storage query interface, and the storage reliability counters.
class WindowsSmartSources : public SmartSources {
 public:
  QCoro::Task<SmartctlRunResult> runSmartctlForDisk(
      int64_t diskNumber, std::string busType,
      std::optional<std::vector<SmartctlDevice>> devices) override;
  std::optional<NvmeHealthLog> readNvmeHealthLog(int64_t diskNumber) override;
  QCoro::Task<std::optional<Json>> getReliabilityCounters(int64_t diskNumber) override;
};

class WindowsPlatformScanner : public PlatformScanner {
 public:
  WindowsPlatformScanner() = default;

  // Empties the scan log and the diagnostics, then assesses every drive entry at once; USB
  // flash sticks are left out. The scanner must outlive the task.
  QCoro::Task<std::vector<DriveInfo>> scanDrives() override;
  QCoro::Task<SystemInfo> scanSystemInfo() override;
  QCoro::Task<BatteryInfo> scanBattery() override;
  QCoro::Task<std::vector<DriveInfo>> runBenchmarks(
      std::vector<DriveInfo> drives,
      std::function<void(std::size_t index, const DriveInfo& updated)> onUpdated = {}) override;
  void saveAssessmentReports(SystemInfo systemInfo) override;
  QCoro::Task<std::string> getMachineName() override;
  const Json& diagnostics() const override { return diagnostics_.map(); }
  std::string emptyListReason() const override {
    return "The Windows scanner returned an empty drive list. This may be due to PowerShell "
           "execution policy or permissions.";
  }

  // The reports the last drive scan produced, not yet stamped.
  const std::vector<DriveAssessmentReport>& pendingReports() const { return pendingReports_; }

 private:
  ScanDiagnostics diagnostics_;
  std::vector<DriveAssessmentReport> pendingReports_;
  WindowsSmartSources sources_;
};

// Drive order of a scan: by letter, character codes compared; an empty letter after the rest.
bool driveLetterLess(const DriveInfo& a, const DriveInfo& b);

}  // namespace corvell
