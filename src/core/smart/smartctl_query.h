#pragma once

// One device's smartctl query with the device-type retries for disks behind USB bridges, shared
// by the platforms' runners. Nothing here raises: failures become scan-log lines and the empty
// result.

#include <qcoro/qcorotask.h>

#include <QString>
#include <QStringList>
#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "core/base/process_utils.h"
#include "core/model/source_records.h"

namespace corvell {

// Every query runs the smartctl at `exe`: the platform's scanner chooses it and passes it in.

// True when "<exe> --version" exits with 0.
QCoro::Task<bool> isSmartctlAvailable(QString exe);

// "<exe> --scan -j": the devices in smartctl's order; empty on any failure (a missing "devices"
// list included).
QCoro::Task<std::vector<SmartctlDevice>> runSmartctlScan(QString exe);

// runSmartctlScan in two halves, for a caller that starts the scan ahead of the step that reads
// its answer: the run, which never throws and logs nothing, and the reading, which logs what
// runSmartctlScan logs.
struct SmartctlScanRun {
  std::optional<ProcessRunResult> result;
  std::string error;  // why there is no result (start failure, time-out)
};
QCoro::Task<SmartctlScanRun> startSmartctlScan(QString exe);
std::vector<SmartctlDevice> readSmartctlScan(const SmartctlScanRun& run);

// Whether smartctl's answer holds usable SMART figures. Its JSON can be oddly shaped on broken
// bridges; a shape the rule rejects counts as no data.
bool smartctlDataUsable(const Json& data);

// Runs one smartctl call as runWithTimeout does.
using SmartctlRunner = std::function<QCoro::Task<ProcessRunResult>(
    QString exe, QStringList arguments, std::chrono::milliseconds timeout)>;

struct SmartctlQueryOptions {
  // Also run the retries when smartctl exits with 1 and prints no "device" object: on Linux
  // that is how an unknown USB bridge answers.
  bool ladderOnUnknownBridge = false;
  // Give up at once when the device cannot be opened for want of rights.
  bool stopWhenDenied = false;
  // Runs each call (runWithTimeout when empty): the Windows scan runs them in its tool slots.
  SmartctlRunner run;
};

// "smartctl -j --all <name> -d <type>" (no -d when the type is empty), then on an open failure
// (exit 2) the other device types in turn, then the plain query as a last resort. `busType`
// "USB" adds the USB bridge chip types to the retries.
QCoro::Task<SmartctlRunResult> querySmartctlDevice(QString exe, SmartctlDevice device,
                                                   std::string busType,
                                                   SmartctlQueryOptions options = {});

}  // namespace corvell
