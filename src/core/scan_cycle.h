#pragma once

// One foreground scan cycle as the home screen runs it, for callers without a window (the
// console scan): battery and system information alongside the drives, up to three drive scans
// five seconds apart while the list is empty, the assessment reports stamped and stored, and
// the scan's result assembled. Nothing is sent anywhere.

#include <qcoro/qcorotask.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "core/models.h"
#include "core/scanner.h"

namespace corvell {

struct ScanCycle {
  ScanResult result;
  // The error the scanner noted for its last drive scan (explains an empty list).
  std::optional<std::string> scanError;
  // A note the scanner left for the person running the scan (SMART data needs root, ...).
  std::optional<std::string> scanNotice;
  // Storing the assessment reports failed; the scan itself is complete.
  std::optional<std::string> reportsError;
};

// Runs one cycle on `scanner`. `progress` hears the retry lines
// ("CV3: Scan returned 0 drives, retrying (1/3)..."). With `runBenchmarks` the internal SSDs are
// benchmarked after the reports are stored. Never throws.
QCoro::Task<ScanCycle> runScanCycle(std::shared_ptr<PlatformScanner> scanner, bool runBenchmarks,
                                    std::function<void(const std::string&)> progress);

// The cycle in words for support staff: one line per drive with its issues under it, then the
// battery and the machine.
// With `showCapacity` each drive line also gives the drive's size (the Linux scanner's drives are
// known by mount point, not by letter, so the size is what tells them apart).
std::string scanSummaryText(const ScanCycle& cycle, bool showCapacity = false);

}  // namespace corvell
