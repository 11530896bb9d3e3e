#include "core/health/performance_penalty.h"

#include <algorithm>
#include <numeric>
#include <string>
#include <vector>

#include "core/base/format.h"

namespace corvell {

namespace {

constexpr double kSlowSpeedPenalty = 15;
constexpr double kUnevenZonesPenalty = 10;
constexpr double kHighLatencyPenalty = 10;
constexpr double kZoneLatencyLimitMs = 3.0;
constexpr double kMaxPenalty = 70;
constexpr double kHighLatencyIssueMs = 0.1;

}  // namespace

double speedThresholdMbps(DriveType type) {
  return type == DriveType::nvme ? 300.0 : 200.0;
}

double computePerformancePenalty(const DriveInfo& drive) {
  if (drive.isUsbBridge) return 0;
  double penalty = 0;
  if (drive.speedAvgMbps) {
    if (*drive.speedAvgMbps < speedThresholdMbps(drive.type)) penalty += kSlowSpeedPenalty;
    if (drive.zoneSpeedMbps && !drive.zoneSpeedMbps->empty()) {
      const auto& zones = *drive.zoneSpeedMbps;
      const double mean =
          std::accumulate(zones.begin(), zones.end(), 0.0) / static_cast<double>(zones.size());
      const double slowest = *std::min_element(zones.begin(), zones.end());
      if (slowest < mean / 2) penalty += kUnevenZonesPenalty;
    }
  }
  if (drive.zoneLatencyMs && std::any_of(drive.zoneLatencyMs->begin(), drive.zoneLatencyMs->end(),
                                         [](double ms) { return ms > kZoneLatencyLimitMs; })) {
    penalty += kHighLatencyPenalty;
  }
  return std::clamp(penalty, 0.0, kMaxPenalty);
}

// Only a health the assessment rated from the drive's own SMART figures (smartctl's answer or
// the NVMe health log) loses points for slow reads. CrystalDiskInfo's readings, the reliability
// counters' wear and the OS verdict keep their figure.
bool takesPerformancePenalty(const DriveInfo& drive) {
  return drive.healthPercent.has_value() &&
         (drive.healthSource == HealthSource::smartctl ||
          drive.healthSource == HealthSource::nvmeLog);
}

// Takes the speed penalty off the assessment's own rating of `bench` (a benchmarked record).
DriveInfo withPerformancePenalty(const DriveInfo& bench) {
  const double penalty = computePerformancePenalty(bench);
  const double health = std::clamp(*bench.healthPercent - penalty, 1.0, 100.0);

  std::vector<std::string> issues = bench.issues;
  if (penalty > 0) {
    const double latency = bench.latencyAvgMs.value_or(0);
    const double speed = bench.speedAvgMbps.value_or(0);
    const double threshold = speedThresholdMbps(bench.type);
    if (latency > kHighLatencyIssueMs) {
      issues.push_back("High latency: " + formatFixed(latency, 3) + "ms");
    }
    if (bench.speedAvgMbps && speed < threshold) {
      issues.push_back("Low speed: " + formatFixed(speed, 0) +
                       "MB/s (threshold: " + formatFixed(threshold, 0) + "MB/s)");
    }
  }

  DriveInfo updated = bench;
  updated.healthPercent = health;
  updated.status = healthStatusFromPercent(health);
  updated.issues = std::move(issues);
  return updated;
}

}  // namespace corvell
