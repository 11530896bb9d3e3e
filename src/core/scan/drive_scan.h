#pragma once

// One drive scan: what it answers (the drives, their assessment reports, what happened on the
// way, the machine's name), and the loop every platform's scanner runs to get it. The platform
// lists the disks and supplies the SMART sources; the loop assesses every disk at once, leaves
// USB flash sticks out and orders the drives by letter.

#include <qcoro/qcorotask.h>

#include <optional>
#include <string>
#include <vector>

#include "core/base/scan_logger.h"
#include "core/model/assessment_report.h"
#include "core/model/scan_records.h"
#include "core/scan/drive_assessment.h"
#include "core/scan/smart_sources.h"

namespace corvell {

struct DriveScan {
  // Every drive of the machine, sorted by letter (driveLetterLess).
  std::vector<DriveInfo> drives;
  // The doubtful verdicts' reports, not yet stamped: the scan cycle stores them.
  std::vector<DriveAssessmentReport> reports;
  ScanDiagnostics diagnostics;
  // The name the reports carry, and the one the machine is filed under.
  std::string machineName;
};

// The platform's part of one drive scan; one object per scan, so nothing is left over for the
// next one.
class DriveScanPlatform {
 public:
  virtual ~DriveScanPlatform() = default;

  // The computer's name; never fails.
  virtual QCoro::Task<std::string> machineName() = 0;

  // Lists the disks and fills in what every drive's assessment shares (smartctl's availability
  // and device list, the disk-info tool's table), recording its steps in `diagnostics`. Nothing
  // when the scan cannot start (the reason is in `diagnostics`). May throw: the error becomes
  // the scan's error. Both pointers outlive the task.
  virtual QCoro::Task<std::optional<std::vector<DiskEntry>>> listDisks(
      DriveScanInputs* inputs, ScanDiagnostics* diagnostics) = 0;

  // Where every drive's SMART data comes from; lives as long as this object.
  virtual SmartSources& sources() = 0;

  // A rated drive before it joins the list, with the entry it came from: the platform may add
  // what it knows about it.
  virtual void annotate(const DiskEntry&, const DriveScanInputs&, DriveInfo&) {}

  // After every drive was rated: notes for the person running the scan.
  virtual void conclude(ScanDiagnostics&) {}
};

// Empties the scan log, learns the machine's name, lets `platform` list the disks, then rates
// every one at once (the slow smartctl runs overlap, so a scan takes about its slowest drive).
// Never fails: an error lands in the answer's diagnostics and gives a shorter (often empty)
// list. `platform` outlives the task.
QCoro::Task<DriveScan> runDriveScan(DriveScanPlatform* platform);

// Drive order of a scan: by letter, character codes compared; an empty letter after the rest.
bool driveLetterLess(const DriveInfo& a, const DriveInfo& b);

}  // namespace corvell
