#pragma once

// The one interface through which the per-drive assessment asks a platform's SMART sources. The
// Windows scanner implements it with smartctl, the storage query interface and the reliability
// counters; the Linux scanner with smartctl and the NVMe admin pass-through.

#include <qcoro/qcorotask.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/base/json_text.h"
#include "core/model/disk_entry.h"
#include "core/model/smart_report.h"
#include "core/model/source_records.h"

namespace corvell {

// The platform's SMART sources, as the per-drive pipeline asks them.
class SmartSources {
 public:
  virtual ~SmartSources() = default;

  // smartctl's report of one disk, with the device-type retries for USB bridges.
  virtual QCoro::Task<SmartctlRunResult> runSmartctlForDisk(
      int64_t diskNumber, std::string busType,
      std::optional<std::vector<SmartctlDevice>> devices) = 0;

  // The NVMe health log page read straight from the device; absent when it cannot be read.
  // Synchronous (a short blocking call); may raise, the pipeline logs and goes on.
  virtual std::optional<NvmeHealthLog> readNvmeHealthLog(int64_t diskNumber) = 0;

  // The OS reliability counters of one disk; absent when there are none.
  virtual QCoro::Task<std::optional<ReliabilityCounters>> getReliabilityCounters(
      int64_t diskNumber) = 0;
};

}  // namespace corvell
