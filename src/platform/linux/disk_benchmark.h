#pragma once

// Direct read test of a disk on Linux: sequential throughput and random 4 KiB latency at the
// same three places and with the same figures as the Windows benchmark, read with O_DIRECT
// (aligned buffers, block-size multiples) so the page cache is not measured.

#include <qcoro/qcorotask.h>

#include <cstdint>
#include <optional>
#include <string>

#include "core/model/scan_records.h"

namespace corvell::linuxsys {

// Benchmarks `path` (a block device, or a regular file for measurements), read only.
// `capacityBytes` <= 0 takes the size of the device or file. Answers nullopt when the device
// cannot be opened (without root: a "needs root" line in the scan log) or a read fails. Yields
// to the event loop between reads, so a window stays responsive. Never throws.
QCoro::Task<std::optional<SpeedTestResult>> runDiskBenchmark(std::string path,
                                                             std::int64_t capacityBytes);

}  // namespace corvell::linuxsys
