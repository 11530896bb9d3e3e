#pragma once

// Which physical disks exist and which fixed-volume letters live on each, asked of Windows in
// three PowerShell steps (the converters of its JSON are in core/base/json_text.h).

#include <qcoro/qcorotask.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/model/scan_records.h"
#include "core/scan/smart_sources.h"

namespace corvell {

// One entry per letter of a fixed local volume, and one per physical disk without such a
// letter, in Get-PhysicalDisk's order. Empty when Get-PhysicalDisk times out twice, fails or
// prints no JSON. A PowerShell that cannot be started, and any failure of the volume query
// other than a bad exit or bad JSON, reach the caller as an exception.
QCoro::Task<std::vector<DiskEntry>> queryPhysicalDisks();

// ConvertTo-Json prints a single item as an object, not a one-element array: the items either way.
std::vector<Json> asList(Json parsed);

// The enumeration's answers combined into drive entries: Get-PhysicalDisk's disks, the fixed
// volumes, and the disk number of each volume letter in the order they were mapped. One entry per
// mapped letter of a disk, else one entry for the bare disk.
std::vector<DiskEntry> combineDiskAnswers(
    const std::vector<Json>& disks, const std::vector<Json>& volumes,
    const std::vector<std::pair<std::string, int64_t>>& letterToDisk);

// The physical disk number holding `letter` ("C:"), or nullopt. Anything but one letter and a
// colon is refused before a process starts.
QCoro::Task<std::optional<int64_t>> getDiskNumberForLetter(std::string letter);

}  // namespace corvell
