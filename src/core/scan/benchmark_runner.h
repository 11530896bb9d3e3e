#pragma once

// Scan-time benchmarks, whatever the platform: every internal SSD of a scan is read one after
// another by the platform's benchmark, its figures are stored in its record, and a health rated
// from SMART data loses points for slow reads.

#include <qcoro/qcorotask.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "core/model/scan_records.h"

namespace corvell {

// Called after each benchmarked drive, with its index and the record that replaced it, so a
// screen can redraw as the run goes on.
using BenchmarkProgress = std::function<void(std::size_t index, const DriveInfo& updated)>;

// The platform's benchmark of one disk, and the disk's name in log lines.
struct DriveBenchmark {
  std::function<QCoro::Task<std::optional<SpeedTestResult>>(int diskNumber,
                                                            std::int64_t capacityBytes)>
      run;
  std::function<std::string(int diskNumber)> deviceName;
};

// Benchmarks the eligible drives of `drives` (NVMe or SATA SSD, not behind a USB bridge, with a
// letter or "-" and a disk number), strictly one at a time, and answers the list with their
// records replaced. Never throws: a drive whose run fails or reports nothing stays as it was.
QCoro::Task<std::vector<DriveInfo>> runDriveBenchmarks(std::vector<DriveInfo> drives,
                                                       DriveBenchmark benchmark,
                                                       BenchmarkProgress onUpdated = {});

// Whether the scan-time benchmark measures this drive: an internal SSD (NVMe or SATA, not
// behind a USB bridge) with a letter or "-" and a disk number.
bool benchmarkEligible(const DriveInfo& drive);

}  // namespace corvell
