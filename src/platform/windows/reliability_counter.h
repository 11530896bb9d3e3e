#pragma once

#include <cstdint>
#include <optional>

#include "core/scan/smart_sources.h"

namespace corvell {

// Windows' own storage reliability counters of physical disk `diskNumber` (Get-PhysicalDisk |
// Get-StorageReliabilityCounter), for drives neither smartctl nor the NVMe log page can read.
// An object with exactly "wearPresent" (bool), "wear" (double or null), "temperature",
// "readErrorsUncorrected", "writeErrorsUncorrected", "powerOnHours" (integer or null), in this
// order; absent when Windows has no counter or anything fails (one scan-log line says why).
QCoro::Task<std::optional<Json>> getWindowsNvmeHealth(int64_t diskNumber);

// The script run for one disk.
QString reliabilityCounterScript(int64_t diskNumber);

}  // namespace corvell
