#pragma once

// What the screens ask of a machine, whatever the platform: the drives (with their assessment
// reports, what happened on the way and the machine's name, answered at once), the machine and
// its battery, and the benchmarks. A scanner keeps nothing from one call for the next.

#include <qcoro/qcorotask.h>

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

#include "core/model/scan_records.h"
#include "core/scan/drive_scan.h"

namespace corvell {

class PlatformScanner {
 public:
  virtual ~PlatformScanner() = default;

  // Every drive of the machine, sorted by letter, with the reports of doubtful verdicts, the
  // scan's diagnostics and the machine's name. Never fails: errors land in the diagnostics and
  // give a shorter (often empty) list.
  virtual QCoro::Task<DriveScan> scanDrives() = 0;

  // Processor, memory and OS release; the empty record when they cannot be asked.
  virtual QCoro::Task<SystemInfo> scanSystemInfo() = 0;

  // The battery; BatteryInfo::none() on a desktop or when it cannot be asked.
  virtual QCoro::Task<BatteryInfo> scanBattery() = 0;

  // Benchmarks the internal SSDs of `drives` one after another and answers the list with their
  // records replaced; `onUpdated` hears of each replaced record. Never fails.
  virtual QCoro::Task<std::vector<DriveInfo>> runBenchmarks(
      std::vector<DriveInfo> drives,
      std::function<void(std::size_t index, const DriveInfo& updated)> onUpdated = {}) = 0;

  // Why this platform's drive list can come back empty without an error, for the screen that
  // has to explain it.
  virtual std::string emptyListReason() const {
    return "The drive scan returned an empty drive list.";
  }
};

}  // namespace corvell
