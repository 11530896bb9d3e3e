#pragma once

// What a drive's benchmark figures cost its health: points off for slow sequential reads, uneven
// zones and slow zone latencies, taken off the assessment's own rating.

#include "core/model/scan_records.h"

namespace corvell {

// Points to take off a drive's health for what its benchmark figures show (0 to 70). Pure.
double computePerformancePenalty(const DriveInfo& drive);

// Sequential speed below which a drive of this type counts as slow, MB/s.
double speedThresholdMbps(DriveType type);

// Whether a benchmarked drive's health takes the penalty: only a rating from the drive's own
// SMART figures does.
bool takesPerformancePenalty(const DriveInfo& drive);

// `bench` (a benchmarked record whose rating takes the penalty) with the penalty taken off its
// health, its status re-rated and the reasons added to its issues.
DriveInfo withPerformancePenalty(const DriveInfo& bench);

}  // namespace corvell
