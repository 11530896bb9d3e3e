#pragma once

// Direct read test of an internal SSD: sequential throughput and random 4 KiB latency at three
// places of the raw disk, measured by a PowerShell script the program carries as text.

#include <qcoro/qcorotask.h>

#include <chrono>
#include <cstdint>
#include <optional>

#include "core/model/scan_records.h"

namespace corvell {

class WindowsBenchmark {
 public:
  // A slow drive reads 1.5 GiB in well under this; past it the run is abandoned.
  static constexpr std::chrono::seconds kTimeLimit{120};

  // Benchmarks "\\.\PhysicalDrive<diskNumber>" (read only). Answers nullopt when the script
  // reports a failure (no administrator rights, a read error), exits non-zero, writes no output,
  // or runs past kTimeLimit (PowerShell is killed then). Throws for the unexpected: the script
  // cannot be written, PowerShell cannot be started, the output cannot be read or parsed. The
  // temporary script and output file are removed on every path.
  static QCoro::Task<std::optional<SpeedTestResult>> runBenchmark(int diskNumber,
                                                                  std::int64_t capacityBytes);

  // The script run by runBenchmark: -DiskNumber, -CapacityBytes, -OutPath.
  static const char* scriptText();
};

}  // namespace corvell
