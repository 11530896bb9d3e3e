/*
 * Supplies the shared runner with the Windows read test and disk naming, then returns the runner's
 * own task.
 */
#include "platform/windows/benchmark_runner.h"

#include <string>

#include "platform/windows/disk_benchmark.h"

namespace corvell {

QCoro::Task<std::vector<DriveInfo>> runBenchmarks(std::vector<DriveInfo> drives,
                                                  BenchmarkProgress onUpdated) {
  DriveBenchmark benchmark;
  // Neither function captures anything, so both stay valid after this one has returned.
  benchmark.run = [](int diskNumber, std::int64_t capacityBytes) {
    return WindowsBenchmark::runBenchmark(diskNumber, capacityBytes);
  };
  benchmark.deviceName = [](int diskNumber) { return "PhysicalDrive" + std::to_string(diskNumber); };
  return runDriveBenchmarks(std::move(drives), std::move(benchmark), std::move(onUpdated));
}

}  // namespace corvell
