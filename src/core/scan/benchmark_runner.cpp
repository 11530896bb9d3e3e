/*
 * Benchmarks the eligible drives one after another and folds each measurement into that drive's
 * record, lowering its health where the penalty rule applies. The list is worked on by value and
 * handed back whole: a drive that is skipped, gives no result or fails before its record is stored
 * comes back as it went in. Progress is reported per drive, after its new record is in the list.
 */
#include "core/scan/benchmark_runner.h"

#include <algorithm>
#include <cmath>
#include <exception>
#include <numeric>
#include <optional>
#include <string>

#include "core/base/format.h"
#include "core/base/scan_logger.h"
#include "core/health/performance_penalty.h"

namespace corvell {

namespace {

void benchmarkLog(const std::string& message) {
  ScanLogger::log(QString::fromStdString(message));
}

std::string intOrNull(const std::optional<int>& value) {
  return value ? std::to_string(*value) : "null";
}

std::string healthOrNull(const std::optional<double>& health) {
  return health ? formatFixed(*health, 1) : "null";
}

}  // namespace

// The disk number must be present because runDriveBenchmarks dereferences it without another
// check.
bool benchmarkEligible(const DriveInfo& drive) {
  return (drive.type == DriveType::nvme || drive.type == DriveType::sataSsd) &&
         !drive.isUsbBridge && !drive.letter.empty() && drive.physicalDiskNumber.has_value();
}

QCoro::Task<std::vector<DriveInfo>> runDriveBenchmarks(std::vector<DriveInfo> drives,
                                                       DriveBenchmark benchmark,
                                                       BenchmarkProgress onUpdated) {
  for (std::size_t i = 0; i < drives.size(); ++i) {
    if (!benchmarkEligible(drives[i])) continue;
    // Copied outside the try block so that the catch handler can still name the drive.
    const std::string letter = drives[i].letter;
    try {
      // This reference stays valid across the co_await because the coroutine owns the by-value
      // vector and never resizes it.
      const DriveInfo& drive = drives[i];
      const int diskNumber = *drive.physicalDiskNumber;
      benchmarkLog("Running benchmark for " + letter + " (" + benchmark.deviceName(diskNumber) +
                   ")...");
      const std::optional<SpeedTestResult> result =
          co_await benchmark.run(diskNumber, drive.capacityBytes);
      if (!result) {
        benchmarkLog("Benchmark returned null for " + letter);
        continue;
      }

      // Works on a copy, so an exception in the steps below leaves the stored record untouched.
      DriveInfo bench = drive;
      bench.latencyAvgMs = result->overallAvgLatencyMs;
      bench.latencyP95Ms = result->overallP95LatencyMs;
      bench.speedAvgMbps = result->overallAvgSpeedMbps;
      bench.zoneLatencyMs = result->zoneRandomLatencyMs;
      bench.zoneSpeedMbps = result->zoneSequentialMbps;

      benchmarkLog("Bench data on drive: lat=" + formatDouble(result->overallAvgLatencyMs) +
                   "ms, speed=" + formatDouble(result->overallAvgSpeedMbps) +
                   "MB/s, pcieGen=" + intOrNull(bench.pcieGen) +
                   ", isUsbBridge=" + (bench.isUsbBridge ? "true" : "false") +
                   ", rawSmartData=" + (bench.rawSmartData ? "present" : "null") +
                   ", zones=" + formatDoubleList(result->zoneRandomLatencyMs));

      // The penalty is worked out from the bench figures, so they must be filled in first.
      DriveInfo updated = takesPerformancePenalty(bench) ? withPerformancePenalty(bench) : bench;

      benchmarkLog("Penalty applied: perf=" + formatFixed(computePerformancePenalty(bench), 1) +
                   " pts, type=" + toString(bench.type) + ", pcieGen=" + intOrNull(bench.pcieGen));
      // Must run before the move below: drive refers to drives[i], which would then already show
      // the new health.
      benchmarkLog("Health recalculated: old=" + healthOrNull(drive.healthPercent) +
                   "% \u2192 new=" + healthOrNull(updated.healthPercent) + "%");

      drives[i] = std::move(updated);
      benchmarkLog("Benchmark complete for " + letter +
                   ": lat=" + formatDouble(result->overallAvgLatencyMs) +
                   "ms, speed=" + formatDouble(result->overallAvgSpeedMbps) + "MB/s");
      // An exception from the callback is also caught below, but the updated record stays in the
      // list and the loop goes on.
      if (onUpdated) onUpdated(i, drives[i]);
    } catch (const std::exception& error) {
      // C++ exceptions carry no stack trace; the message is all there is to log.
      benchmarkLog("Benchmark error for " + letter + ": " + error.what());
    }
  }
  co_return drives;
}

}  // namespace corvell
