#pragma once

// The scanners a front end can run, by name: "windows" (PowerShell and the Windows tools, or
// their stand-ins) and "linux" (this machine's /sys, /proc and smartctl).

#include <qcoro/qcorotask.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "core/model/scan_records.h"
#include "core/scan/scanner.h"

namespace corvell {

// A fresh scanner for one scan cycle; nullptr for an unknown name.
std::shared_ptr<PlatformScanner> makeScanner(const std::string& name);

// Benchmarks one disk, as a scanner's background benchmark does, for an on-demand speed test:
// the disk number and capacity come from the last scan. None when the benchmark gave nothing.
using SpeedTest =
    std::function<QCoro::Task<std::optional<SpeedTestResult>>(int diskNumber, std::int64_t capacityBytes)>;

// The speed test that goes with the scanner of that name; an empty function for an unknown name.
SpeedTest makeSpeedTest(const std::string& name);

// Makes the machine identity (system UUID, board serial) come from the same platform as the
// scanner of that name: the firmware's tables on Linux, the Windows queries otherwise.
void useIdentityOf(const std::string& scannerName);

// The platform's own scanner: "linux" on Linux, "windows" on Windows.
std::string defaultScannerName();

}  // namespace corvell
