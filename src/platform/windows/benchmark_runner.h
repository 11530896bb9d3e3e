#pragma once

// Scan-time benchmarks of a Windows machine: the shared runner (core/scan/benchmark_runner.h) over
// the PowerShell read test of each "\\.\PhysicalDriveN".

#include <qcoro/qcorotask.h>

#include <vector>

#include "core/model/scan_records.h"
#include "core/scan/benchmark_runner.h"

namespace corvell {

// Benchmarks the eligible drives of `drives` one at a time with WindowsBenchmark; see
// runDriveBenchmarks. Never throws.
QCoro::Task<std::vector<DriveInfo>> runBenchmarks(std::vector<DriveInfo> drives,
                                                  BenchmarkProgress onUpdated = {});

}  // namespace corvell
