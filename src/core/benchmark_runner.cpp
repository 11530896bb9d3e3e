/*
 * Runs a speed test on the eligible drives, one after another, and works the results into their
 * health ratings. The measurements go into a copy of the drive's record, the penalty is computed
 * from that copy, and only the finished record replaces the one in the list and reaches the
 * progress callback. A drive whose test throws or gives no result keeps the record it came with,
 * and the loop moves on to the next.
 */
#include "core/benchmark_runner.h"

#include <algorithm>
#include <cmath>
#include <exception>
#include <numeric>
#include <optional>
#include <string>

#include "core/format.h"
#include "core/scan_logger.h"

namespace corvell {

namespace {

constexpr double kSlowSpeedPenalty = 15;
constexpr double kUnevenZonesPenalty = 10;
constexpr double kHighLatencyPenalty = 10;
constexpr double kZoneLatencyLimitMs = 3.0;
// The three penalties above add up to 35 at most, so this cap takes effect only if they are raised
// or others are added.
constexpr double kMaxPenalty = 70;
// Decides only whether a latency is named among the issues. The points themselves depend on
// kZoneLatencyLimitMs and on single zones, not on the average.
constexpr double kHighLatencyIssueMs = 0.1;

void log(const std::string& message) {
  ScanLogger::log(QString::fromStdString(message));
}

std::string optionalText(const std::optional<int>& value) {
  return value ? std::to_string(*value) : "null";
}

std::string healthText(const std::optional<double>& health) {
  return health ? formatFixed(*health, 1) : "null";
}

// Only a health the assessment rated from the drive's own SMART figures (smartctl's answer or
// the NVMe health log) loses points for slow reads. CrystalDiskInfo's readings, the reliability
// counters' wear and the OS verdict keep their figure.
bool takesPenalty(const DriveInfo& drive) {
  return drive.healthPercent.has_value() &&
         (drive.healthSource == HealthSource::smartctl || drive.healthSource == HealthSource::nvmeLog);
}

// Takes the speed penalty off the assessment's own rating of `bench` (a benchmarked record).
DriveInfo withPenalty(const DriveInfo& bench) {
  // healthPercent must be set here, as it is read without a test below; takesPenalty checks it
  // before the call.
  const double penalty = computePerformancePenalty(bench);
  // The result stays at 1 or above: 80 with a penalty of 25 becomes 55, while 12 with a penalty of
  // 35 becomes 1.
  const double health = std::clamp(*bench.healthPercent - penalty, 1.0, 100.0);

  std::vector<std::string> issues = bench.issues;
  // The texts explain points that were taken, so an average latency of 0.2 ms goes unmentioned
  // when there was no penalty.
  if (penalty > 0) {
    const double latency = bench.latencyAvgMs.value_or(0);
    const double speed = bench.speedAvgMbps.value_or(0);
    const double threshold = speedThresholdMbps(bench.type);
    if (latency > kHighLatencyIssueMs) {
      issues.push_back("High latency: " + formatFixed(latency, 3) + "ms");
    }
    // A missing speed was read as 0 above; without the first test it would be reported as a low
    // speed of 0 MB/s.
    if (bench.speedAvgMbps && speed < threshold) {
      issues.push_back("Low speed: " + formatFixed(speed, 0) +
                       "MB/s (threshold: " + formatFixed(threshold, 0) + "MB/s)");
    }
  }

  DriveInfo updated = bench;
  updated.healthPercent = health;
  // Derived again from the lowered figure, so that status and percentage agree.
  updated.status = healthStatusFromPercent(health);
  updated.issues = std::move(issues);
  return updated;
}

}  // namespace

// The runner reads the disk number without a further test and relies on this check for it.
bool benchmarkEligible(const DriveInfo& drive) {
  return (drive.type == DriveType::nvme || drive.type == DriveType::sataSsd) &&
         !drive.isUsbBridge && !drive.letter.empty() && drive.physicalDiskNumber.has_value();
}

double speedThresholdMbps(DriveType type) {
  return type == DriveType::nvme ? 300.0 : 200.0;
}

// A figure that was not measured costs nothing. Zone speeds are looked at only when there is an
// average speed as well.
double computePerformancePenalty(const DriveInfo& drive) {
  if (drive.isUsbBridge) return 0;
  double penalty = 0;
  if (drive.speedAvgMbps) {
    if (*drive.speedAvgMbps < speedThresholdMbps(drive.type)) penalty += kSlowSpeedPenalty;
    // An empty list would divide by zero and read past the end in min_element.
    if (drive.zoneSpeedMbps && !drive.zoneSpeedMbps->empty()) {
      const auto& zones = *drive.zoneSpeedMbps;
      const double mean =
          std::accumulate(zones.begin(), zones.end(), 0.0) / static_cast<double>(zones.size());
      const double slowest = *std::min_element(zones.begin(), zones.end());
      // Zones of 300, 200 and 40 MB/s have a mean of 180, so the limit is 90 and the 40 costs 10
      // points. If the average speed of a SATA SSD is also 180, below its 200, the total is 25.
      if (slowest < mean / 2) penalty += kUnevenZonesPenalty;
    }
  }
  if (drive.zoneLatencyMs && std::any_of(drive.zoneLatencyMs->begin(), drive.zoneLatencyMs->end(),
                                         [](double ms) { return ms > kZoneLatencyLimitMs; })) {
    penalty += kHighLatencyPenalty;
  }
  return std::clamp(penalty, 0.0, kMaxPenalty);
}

// The arguments are taken by value because the coroutine outlives the call expression: after the
// first co_await, references to a caller's temporaries could be dangling.
QCoro::Task<std::vector<DriveInfo>> runDriveBenchmarks(std::vector<DriveInfo> drives,
                                                       DriveBenchmark benchmark,
                                                       BenchmarkProgress onUpdated) {
  for (std::size_t i = 0; i < drives.size(); ++i) {
    if (!benchmarkEligible(drives[i])) continue;
    // Declared outside the try block so that the handler can still name the drive.
    const std::string letter = drives[i].letter;
    try {
      const DriveInfo& drive = drives[i];
      const int diskNumber = *drive.physicalDiskNumber;
      log("Running benchmark for " + letter + " (" + benchmark.deviceName(diskNumber) + ")...");
      const std::optional<SpeedTestResult> result =
          co_await benchmark.run(diskNumber, drive.capacityBytes);
      if (!result) {
        log("Benchmark returned null for " + letter);
        continue;
      }

      DriveInfo bench = drive;
      bench.latencyAvgMs = result->overallAvgLatencyMs;
      bench.latencyP95Ms = result->overallP95LatencyMs;
      bench.speedAvgMbps = result->overallAvgSpeedMbps;
      bench.zoneLatencyMs = result->zoneRandomLatencyMs;
      bench.zoneSpeedMbps = result->zoneSequentialMbps;

      log("Bench data on drive: lat=" + formatDouble(result->overallAvgLatencyMs) +
          "ms, speed=" + formatDouble(result->overallAvgSpeedMbps) + "MB/s, pcieGen=" +
          optionalText(bench.pcieGen) + ", isUsbBridge=" + (bench.isUsbBridge ? "true" : "false") +
          ", rawSmartData=" + (bench.rawSmartData ? "present" : "null") +
          ", zones=" + formatDoubleList(result->zoneRandomLatencyMs));

      // A drive that takes no penalty still gets its measurements; its health, status and issues
      // stay as they were.
      DriveInfo updated = takesPenalty(bench) ? withPenalty(bench) : bench;

      log("Penalty applied: perf=" + formatFixed(computePerformancePenalty(bench), 1) +
          " pts, type=" + toString(bench.type) + ", pcieGen=" + optionalText(bench.pcieGen));
      log("Health recalculated: old=" + healthText(drive.healthPercent) +
          "% \u2192 new=" + healthText(updated.healthPercent) + "%");

      // `drive` refers to this same element, so the log line with the old health has to come
      // before this assignment.
      drives[i] = std::move(updated);
      log("Benchmark complete for " + letter +
          ": lat=" + formatDouble(result->overallAvgLatencyMs) +
          "ms, speed=" + formatDouble(result->overallAvgSpeedMbps) + "MB/s");
      // The new record is already in place, so an exception from the callback is logged but does
      // not undo the result.
      if (onUpdated) onUpdated(i, drives[i]);
    } catch (const std::exception& error) {
      // C++ exceptions carry no stack trace; the message is all there is to log.
      log("Benchmark error for " + letter + ": " + error.what());
    }
  }
  co_return drives;
}

}  // namespace corvell
