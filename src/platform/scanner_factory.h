#pragma once

// The one place the programs (the desktop program, corvell-scan) get the platform from: by
// scanner name, "windows" (PowerShell and the Windows tools, or their stand-ins) or "linux" (this
// machine's /sys, /proc and smartctl), everything the core asks of that platform, together.

#include <qcoro/qcorotask.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "core/base/machine_queries.h"
#include "core/model/scan_records.h"
#include "core/scan/scanner.h"

namespace corvell {

class InstallerHandover;

// Benchmarks one disk, as a scanner's background benchmark does, for an on-demand speed test:
// the disk number and capacity come from the last scan. None when the benchmark gave nothing.
using SpeedTest = std::function<QCoro::Task<std::optional<SpeedTestResult>>(
    int diskNumber, std::int64_t capacityBytes)>;

struct PlatformServices {
  // A fresh scanner for one scan cycle.
  std::function<std::shared_ptr<PlatformScanner>()> makeScanner;
  SpeedTest speedTest;
  // The machine's name, adapter address, system UUID and board serial, from the same platform
  // as the scanner.
  std::shared_ptr<MachineQueries> machine;
  std::shared_ptr<InstallerHandover> installer;
};

// The services of the scanner of that name; nullopt for an unknown name.
std::optional<PlatformServices> platformServices(const std::string& scannerName);

// The platform's own scanner: "linux" on Linux, "windows" elsewhere
// (scanner_factory_<os>.cpp).
std::string defaultScannerName();

}  // namespace corvell
