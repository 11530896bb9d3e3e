#pragma once

// What the screens ask of a machine, whatever the platform: the drives, the machine and its
// battery, the benchmarks, and the saving of the assessment reports the drive scan produced. A
// scanner lives for one scan cycle.

#include <qcoro/qcorotask.h>

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

#include "core/models.h"

namespace corvell {

class PlatformScanner {
 public:
  virtual ~PlatformScanner() = default;

  // Every drive of the machine, sorted by letter. Never fails: errors land in the scanner's
  // diagnostics and give a shorter (often empty) list.
  virtual QCoro::Task<std::vector<DriveInfo>> scanDrives() = 0;

  // Processor, memory and OS release; the empty record when they cannot be asked.
  virtual QCoro::Task<SystemInfo> scanSystemInfo() = 0;

  // The battery; BatteryInfo::none() on a desktop or when it cannot be asked.
  virtual QCoro::Task<BatteryInfo> scanBattery() = 0;

  // Benchmarks the internal SSDs of `drives` one after another and answers the list with their
  // records replaced; `onUpdated` hears of each replaced record. Never fails.
  virtual QCoro::Task<std::vector<DriveInfo>> runBenchmarks(
      std::vector<DriveInfo> drives,
      std::function<void(std::size_t index, const DriveInfo& updated)> onUpdated = {}) = 0;

  // Stamps the last drive scan's reports with the OS name and this build's version and stores
  // them, one per drive serial. Store errors reach the caller.
  virtual void saveAssessmentReports(SystemInfo systemInfo) = 0;

  // The computer's name; never fails.
  virtual QCoro::Task<std::string> getMachineName() = 0;

  // Facts about the last drive scan ("error", "steps", ...); empty before the first one.
  virtual const Json& diagnostics() const = 0;

  // Why this platform's drive list can come back empty without an error, for the screen that
  // has to explain it.
  virtual std::string emptyListReason() const {
    return "The drive scan returned an empty drive list.";
  }
};

}  // namespace corvell
