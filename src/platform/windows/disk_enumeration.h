#pragma once

// Which physical disks exist and which fixed-volume letters live on each, asked of Windows in
// three PowerShell steps (the converters of its JSON are in core/base/json_text.h). Each query
// starts as soon as what it needs is known; the scan log still tells the steps one after another.

#include <qcoro/qcorotask.h>

#include <cstdint>
#include <functional>
#include <memory>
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

// One scan's disk enumeration. Get-PhysicalDisk starts at once, the fixed-volume listing at once
// or once the disks answered, and every letter's Get-Partition together once the volumes
// answered (each in one of the scan's tool slots). Nothing is logged while they run: entries()
// writes what happened in the order of the steps, as queryPhysicalDisks always has. Queries still
// running when their answer is no longer wanted (the disk listing failed) finish on their own.
class DiskEnumeration {
 public:
  enum class Volumes { atOnce, afterDisks };
  // `disksListed` hears once Get-PhysicalDisk listed at least one disk, before entries() answers:
  // what needs only the disks can start then.
  explicit DiskEnumeration(Volumes volumes, std::function<void()> disksListed = {});
  ~DiskEnumeration();
  DiskEnumeration(const DiskEnumeration&) = delete;
  DiskEnumeration& operator=(const DiskEnumeration&) = delete;

  // What queryPhysicalDisks answers, with the same errors; once per object.
  QCoro::Task<std::vector<DiskEntry>> entries();

 private:
  struct Running;
  std::unique_ptr<Running> running_;
};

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
