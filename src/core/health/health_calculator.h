#pragma once

// The rules that turn SMART figures into a verdict: drive type, temperature, health percentage,
// status and plain-language issues. Pure functions; reading a map with a figure of the wrong
// JSON type raises nlohmann::json::type_error to the caller.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "core/model/scan_records.h"
#include "core/model/smart_report.h"

namespace corvell {

// Appended by calculateHealth and resolveHealthWithoutSmartData for a drive over 80 % used.
inline constexpr const char* kOverFullIssue =
    "Drive is over 80% full. Excessive wear risk. Free up space or upgrade.";

// Rates smartctl's figures. The type is detected from the figures themselves. Fullness only adds
// an issue here; it costs no points.
DriveHealthResult calculateHealth(const SmartReport& smartData, double usedPercent);
DriveType detectDriveType(const SmartReport& smartData);
// A SATA SSD's wear as a percentage used (100 less the remaining life), from the wear
// attributes the SSD rule reads: 231, 233, 169, then 177, 230, 232; then 202 where smartctl names
// it Percent_Lifetime_Remain (the rule itself does not rate it). None without one.
std::optional<std::int64_t> ataWearUsedPercent(const SmartReport& smartData);
// The warmest a drive of `type` runs in normal use, in degrees Celsius: a hard disk 50, a SATA
// SSD 60, an NVMe drive 70 (unknown: 50).
int normalTemperatureLimit(DriveType type);
// An issue line that only states a temperature inside the drive's normal range ("Drive
// temperature: 38°C"): information, shown apart from the faults.
bool isInformationOnly(const std::string& issue, DriveType type);
// Degrees Celsius; 0 when unknown.
int extractTemperature(const SmartReport& smartData, DriveType type);

// The same for a normalised map (SmartParser::normalise), read with SmartParser::readReport.
DriveHealthResult calculateHealth(const Json& smartData, double usedPercent);
DriveType detectDriveType(const Json& smartData);
int extractTemperature(const Json& smartData, DriveType type);

// Rates the figures read from the disk-info tool's Smart.ini files: attribute number ->
// normalised value, and the raw counts of attributes 5, 197, 198 and 196. Fullness costs points
// here.
DriveHealthResult calculateHealthFromCdi(const std::map<int, int>& attributeValues, DriveType type,
                                         const std::map<int, int>& rawCounts, int temperature,
                                         double usedPercent);

NoSmartHealth resolveHealthWithoutSmartData(bool hasFileSystem, double usedPercent);

// The more severe of two statuses; unknown never replaces a known status.
// Severity rank: good 1, caution 2, bad 3; unknown 0, so it never counts as worse.
int statusRank(HealthStatus s);
HealthStatus worseStatus(HealthStatus a, HealthStatus b);

// A USB drive under 128 GiB is taken for a flash stick when it has no usable SMART data, or when
// its model says so.
bool detectUsbFlash(std::int64_t capacityBytes, bool hasUsableSmartData, bool isUsb,
                    const std::string& model);

bool hasFlashKeyword(const std::string& model);

// Drive type from Windows' bus and media types (case ignored): NVMe bus first, then SSD, then
// HDD media.
DriveType mapDriveType(std::string_view busType, std::string_view mediaType);

}  // namespace corvell
