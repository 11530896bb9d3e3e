#pragma once

// The per-drive assessment: one drive entry of the disk enumeration becomes a rated DriveInfo,
// trying the SMART sources in a fixed order (smartctl, the NVMe health log, the OS reliability
// counters, the disk-info tool's readings, the OS health verdict), and a doubtful verdict leaves
// an assessment report behind. Platform-free: the sources come through SmartSources.

#include <qcoro/qcorotask.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/model/assessment_report.h"
#include "core/model/scan_records.h"
#include "core/scan/smart_sources.h"

namespace corvell {

struct ScanDiagnostics;

// Prepared once per drive scan and shared by every drive's run.
struct DriveScanInputs {
  std::string machineName;
  bool smartctlAvailable = false;
  CdiTable cdiTable;
  // smartctl's device list; absent when smartctl is not available.
  std::optional<std::vector<SmartctlDevice>> smartctlDevices;
  // Every run appends its report here, in the order the runs finish.
  std::shared_ptr<std::vector<DriveAssessmentReport>> reports =
      std::make_shared<std::vector<DriveAssessmentReport>>();
  // Where the "Running smartctl ..." step is recorded; null logs it only.
  ScanDiagnostics* diagnostics = nullptr;
};

// Rates one drive entry. Completes with nothing only for a USB drive whose smartctl data holds
// no usable SMART figures. Failures of the NVMe log read and of the reliability counters are
// logged and skipped; any other error (malformed smartctl data, a failing source) ends the run
// with that error. `sources` and `inputs.diagnostics` must outlive the task.
QCoro::Task<std::optional<DriveInfo>> assessDrive(DiskEntry entry, DriveScanInputs inputs,
                                                  SmartSources& sources);

// PCIe generation guessed from an NVMe model name (upper groups win), when Windows gave none.
std::optional<int> pcieGenerationFromModel(const std::string& model);

}  // namespace corvell
