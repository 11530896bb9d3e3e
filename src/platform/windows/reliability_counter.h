#pragma once

#include <cstdint>
#include <optional>

#include "core/scan/smart_sources.h"

namespace corvell {

// Windows' own storage reliability counters of physical disk `diskNumber` (Get-PhysicalDisk |
// Get-StorageReliabilityCounter), for drives neither smartctl nor the NVMe log page can read.
// The script answers JSON: "wearPresent" counts only as JSON true, numbers of any kind are taken
// (reals truncated, beyond 64 bits saturated). Absent when Windows has no counter or anything
// fails (one scan-log line says why).
QCoro::Task<std::optional<ReliabilityCounters>> getWindowsNvmeHealth(int64_t diskNumber);

// The script run for one disk.
QString reliabilityCounterScript(int64_t diskNumber);

}  // namespace corvell
