#pragma once

// The machine and its battery, described alongside every drive scan: processor, memory and
// Windows release from one CIM query; the battery from Win32_Battery and powercfg's HTML report,
// with the battery's identity and the laptop model cached in config.json.

#include <qcoro/qcorotask.h>

#include <QString>
#include <string>

#include "core/model/scan_records.h"

namespace corvell {

// Windows release name of an OS version ("10.0.19045.3803" -> "22H2-Win10"); a version that is
// not a known release comes back unchanged.
std::string mapOsBuildVersion(const std::string& version);

// Processor, memory and Windows edition; the empty record when the query fails. Never throws.
QCoro::Task<SystemInfo> scanSystemInfo();

// The battery's readings, health and findings; BatteryInfo::none() on a desktop or when WMI
// cannot be asked. Never throws.
QCoro::Task<BatteryInfo> scanBattery();

// Where powercfg is told to write its battery report: "battery-report-<16 random hex
// digits>.html" in the temporary folder (the same name for the whole process), in the platform's
// own separators (backslashes on Windows).
QString batteryReportPath();

}  // namespace corvell
