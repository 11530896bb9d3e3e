#pragma once

// Every smartctl call of the scanner: which executable, whether it runs, which devices it sees,
// and one disk's full JSON report, with device-type retries for disks behind USB bridges.
// Nothing here raises: failures become scan-log lines and empty answers.

#include <qcoro/qcorotask.h>

#include <QString>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/scan/smart_sources.h"
#include "core/smart/smartctl_query.h"

namespace corvell {

// smartctl's report of Windows disk `diskNumber`, which is taken to be the diskNumber-th device
// of `devices` (the scan is run here when `devices` is absent). `busType` "USB" adds the USB
// bridge types to the retry ladder.
QCoro::Task<SmartctlRunResult> runSmartctlForDisk(
    int64_t diskNumber, std::string busType,
    std::optional<std::vector<SmartctlDevice>> devices = std::nullopt);

}  // namespace corvell
