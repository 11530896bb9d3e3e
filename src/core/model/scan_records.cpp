/*
 * Gives the scan's records their output forms: JSON objects, one-line log texts and fixed words
 * for the enums. ScanResult::toJson gathers the whole tree, calling toJson on each drive, the
 * battery and the system, while a drive in turn calls it on its speed result and CDI comparison.
 * Absent optionals become null, so a reader can tell "not measured" from 0. Besides the output
 * there are a few rules: the percentage bands behind a status, the free share of a drive, partial
 * copies, and a hash for SMART attributes. The functions keep no state between calls.
 */
#include "core/model/scan_records.h"

#include <cmath>
#include <ostream>

namespace corvell {

// These names go into the JSON as they are, so renaming one changes the output. The switch has no
// default, which lets a compiler warn when a new enumerator is not handled; such a value would
// come out as "unknown".
std::string toString(DriveType type) {
  switch (type) {
    case DriveType::nvme:
      return "nvme";
    case DriveType::sataSsd:
      return "sataSsd";
    case DriveType::hdd:
      return "hdd";
    case DriveType::unknown:
      break;
  }
  return "unknown";
}

std::string toString(HealthStatus status) {
  switch (status) {
    case HealthStatus::good:
      return "good";
    case HealthStatus::caution:
      return "caution";
    case HealthStatus::bad:
      return "bad";
    case HealthStatus::unknown:
      break;
  }
  return "unknown";
}

// Several of these texts differ from the enumerator's name, nvmeLog being "nvme_vmd_ioctl".
// DriveInfo::toJson writes them, so they must not be derived from the names or tidied to match.
std::string toString(HealthSource source) {
  switch (source) {
    case HealthSource::smartctl:
      return "smartctl";
    case HealthSource::nvmeLog:
      return "nvme_vmd_ioctl";
    case HealthSource::reliabilityCounters:
      return "storage_reliability_counter";
    case HealthSource::cdi:
      return "cdi";
    case HealthSource::osPredictor:
      return "os_physicaldisk_predictor";
    case HealthSource::unavailable:
      break;
  }
  return "unavailable";
}

// Takes the raw number rather than an enum, so a code outside 0 to 3 is still shown: 7 gives
// "Unknown (code 7)", distinct from the plain "Unknown" of code 0.
std::string cdiStatusWords(std::int64_t status) {
  switch (status) {
    case 0:
      return "Unknown";
    case 1:
      return "Good";
    case 2:
      return "Caution";
    case 3:
      return "Bad";
    default:
      return "Unknown (code " + std::to_string(status) + ")";
  }
}

// Wording for people, apart from the fixed identifiers toString gives for the same sources. The
// phrases start in lower case, so they fit inside a sentence.
std::string sourceWords(HealthSource source) {
  switch (source) {
    case HealthSource::smartctl:
      return "the drive's SMART data (smartctl)";
    case HealthSource::nvmeLog:
      return "the drive's NVMe health log";
    case HealthSource::reliabilityCounters:
      return "Windows' storage reliability counters";
    case HealthSource::cdi:
      return "CrystalDiskInfo's readings";
    case HealthSource::osPredictor:
      return "Windows' own health verdict";
    case HealthSource::unavailable:
      break;
  }
  return "nothing: no source could rate it";
}

// Puts the enum's name in front, so that an "unknown" in a log line shows whether the type or the
// status is meant.
std::string toLogString(DriveType type) {
  return "DriveType." + toString(type);
}
std::string toLogString(HealthStatus status) {
  return "HealthStatus." + toString(status);
}

std::ostream& operator<<(std::ostream& os, DriveType type) {
  return os << toLogString(type);
}
std::ostream& operator<<(std::ostream& os, HealthStatus status) {
  return os << toLogString(status);
}

// Each band includes its lower bound and nothing is rounded: 90 is good, 89.9 caution, 80 caution,
// 79.9 bad, 0 bad. Absent, NaN and negative figures are unknown, not bad. There is no upper limit,
// so 120 counts as good. withPerformancePenalty re-rates through this function: 95 less 10 points
// is 85, and the drive drops from good to caution.
HealthStatus healthStatusFromPercent(std::optional<double> percent) {
  if (!percent || std::isnan(*percent)) return HealthStatus::unknown;
  if (*percent >= 90) return HealthStatus::good;
  if (*percent >= 80) return HealthStatus::caution;
  if (*percent >= 0) return HealthStatus::bad;
  return HealthStatus::unknown;
}

namespace {

// T must be something Json can be built from. Records with their own toJson, such as speedResult,
// are written out by hand instead.
template <typename T>
Json orNull(const std::optional<T>& v) {
  return v ? Json(*v) : Json(nullptr);
}

std::string optionalText(const std::optional<double>& v) {
  return v ? formatDouble(*v) : "null";
}

// For reading only: items are neither quoted nor escaped, so an issue containing a comma cannot be
// told from two. An empty list gives "[]".
std::string joined(const std::vector<std::string>& items) {
  std::string out = "[";
  for (size_t i = 0; i < items.size(); ++i) {
    if (i) out += ", ";
    out += items[i];
  }
  return out + "]";
}

}  // namespace

std::string SmartAttribute::toString() const {
  return "SmartAttribute(id: " + std::to_string(id) + ", name: " + name +
         ", value: " + std::to_string(value) + ", worst: " + std::to_string(worst) +
         ", threshold: " + std::to_string(threshold) + ", raw: " + std::to_string(rawValue) +
         ", flags: " + flags + ")";
}

Json SpeedTestResult::toJson() const {
  Json j = Json::object();
  j["sequentialReadMbps"] = sequentialReadMbps;
  j["randomLatencyAvgMs"] = randomLatencyAvgMs;
  j["randomLatencyP95Ms"] = randomLatencyP95Ms;
  j["randomLatencyP99Ms"] = randomLatencyP99Ms;
  j["speedHealthPercent"] = speedHealthPercent;
  j["testedAt"] = formatUtcIso(testedAt);
  j["drivePath"] = drivePath;
  j["zoneSequentialMbps"] = zoneSequentialMbps;
  j["zoneRandomLatencyMs"] = zoneRandomLatencyMs;
  j["overallAvgLatencyMs"] = overallAvgLatencyMs;
  j["overallP95LatencyMs"] = overallP95LatencyMs;
  j["overallAvgSpeedMbps"] = overallAvgSpeedMbps;
  return j;
}

// Copies the whole record, then overwrites just the fields set in `c`. An unset change means
// "keep", so this cannot turn a present figure back into an absent one. Nothing is recalculated:
// passing a healthPercent of 70 without a status leaves the old status, so callers set both
// together.
DriveInfo DriveInfo::copyWith(const Changes& c) const {
  DriveInfo d = *this;
  // The plain fields need the value taken out with *, while the optional ones below are assigned
  // whole.
  if (c.healthEstimated) d.healthEstimated = *c.healthEstimated;
  if (c.healthPercent) d.healthPercent = c.healthPercent;
  if (c.healthSource) d.healthSource = c.healthSource;
  if (c.issues) d.issues = *c.issues;
  if (c.latencyAvgMs) d.latencyAvgMs = c.latencyAvgMs;
  if (c.latencyP95Ms) d.latencyP95Ms = c.latencyP95Ms;
  if (c.speedAvgMbps) d.speedAvgMbps = c.speedAvgMbps;
  if (c.speedHealthPercent) d.speedHealthPercent = c.speedHealthPercent;
  if (c.speedResult) d.speedResult = c.speedResult;
  if (c.status) d.status = *c.status;
  if (c.zoneLatencyMs) d.zoneLatencyMs = c.zoneLatencyMs;
  if (c.zoneSpeedMbps) d.zoneSpeedMbps = c.zoneSpeedMbps;
  return d;
}

Json CdiComparison::toJson() const {
  Json j = Json::object();
  j["cdi_health_status"] = healthStatus;
  j["cdi_life_percent"] = orNull(lifePercent);
  j["cdi_temperature"] = orNull(temperature);
  j["cdi_power_on_hours"] = orNull(powerOnHours);
  j["health_delta"] = orNull(healthDelta);
  return j;
}

Json DriveInfo::toJson() const {
  Json j = Json::object();
  j["letter"] = letter;
  j["model"] = model;
  j["capacityBytes"] = capacityBytes;
  j["freeBytes"] = freeBytes;
  // The corvell:: prefix is needed, because inside this class the member toString() hides the free
  // functions of that name.
  j["type"] = corvell::toString(type);
  j["serialNumber"] = serialNumber;
  j["healthPercent"] = orNull(healthPercent);
  j["status"] = corvell::toString(status);
  j["temperature"] = temperature;
  j["issues"] = issues;
  j["speedHealthPercent"] = orNull(speedHealthPercent);
  j["combinedHealthPercent"] = orNull(combinedHealthPercent);
  j["isTooFull"] = isTooFull;
  j["usedPercent"] = usedPercent;
  j["speedResult"] = speedResult ? speedResult->toJson() : Json(nullptr);
  j["rawSmartData"] = orNull(rawSmartData);
  j["hasPartition"] = hasPartition;
  j["hasFileSystem"] = hasFileSystem;
  j["cdiComparison"] = cdiComparison ? cdiComparison->toJson() : Json(nullptr);
  j["healthEstimated"] = healthEstimated;
  j["healthSource"] = healthSource ? Json(corvell::toString(*healthSource)) : Json(nullptr);
  j["latencyAvgMs"] = orNull(latencyAvgMs);
  j["latencyP95Ms"] = orNull(latencyP95Ms);
  j["speedAvgMbps"] = orNull(speedAvgMbps);
  j["zoneLatencyMs"] = orNull(zoneLatencyMs);
  j["zoneSpeedMbps"] = orNull(zoneSpeedMbps);
  j["pcieGen"] = orNull(pcieGen);
  j["isUsbBridge"] = isUsbBridge;
  j["isUsbFlash"] = isUsbFlash;
  j["physicalDiskNumber"] = orNull(physicalDiskNumber);
  j["volumeBytes"] = orNull(volumeBytes);
  return j;
}

double DriveInfo::freePercent() const {
  // freeBytes has to be compared with the space it was counted in. With 50 free, a volume size of
  // 100 and a capacity of 200 the result is 50 %, where the capacity would give 25 %. A volume
  // size that is absent, zero or negative falls back to the capacity.
  const std::int64_t basis = volumeBytes && *volumeBytes > 0 ? *volumeBytes : capacityBytes;
  // Avoids dividing by zero. The caller gets 0 % free for a drive of unknown size, the same figure
  // as for a full one.
  if (basis <= 0) return 0.0;
  // Both figures become doubles before the division; as integers, any share below one would be cut
  // to 0.
  return static_cast<double>(freeBytes) / static_cast<double>(basis) * 100.0;
}

// A short form for logs: benchmark figures, raw SMART data and the partition flags are left out,
// and absent health or source shows as "null".
std::string DriveInfo::toString() const {
  return "DriveInfo(letter: " + letter + ", model: " + model +
         ", capacityBytes: " + std::to_string(capacityBytes) +
         ", freeBytes: " + std::to_string(freeBytes) + ", type: " + toLogString(type) +
         ", serial: " + serialNumber + ", health: " + optionalText(healthPercent) +
         ", status: " + toLogString(status) + ", temperature: " + std::to_string(temperature) +
         ", source: " + (healthSource ? corvell::toString(*healthSource) : "null") +
         ", estimated: " + (healthEstimated ? "true" : "false") +
         ", usedPercent: " + formatFixed(usedPercent, 1) +
         ", usb: " + (isUsbBridge ? "true" : "false") + ", issues: " + joined(issues) + ")";
}

Json BatteryInfo::toJson() const {
  Json j = Json::object();
  j["exists"] = exists;
  j["capacityPercent"] = capacityPercent;
  j["status"] = corvell::toString(status);
  j["cycleCount"] = cycleCount;
  j["designCapacityMwh"] = designCapacityMwh;
  j["currentCapacityMwh"] = currentCapacityMwh;
  j["issues"] = issues;
  j["batteryName"] = orNull(batteryName);
  j["batteryManufacturer"] = orNull(batteryManufacturer);
  j["batterySerialNumber"] = orNull(batterySerialNumber);
  j["laptopModel"] = orNull(laptopModel);
  return j;
}

std::string BatteryInfo::toString() const {
  // The first literal is wrapped in std::string because two plain character pointers cannot be
  // added with +.
  return std::string("BatteryInfo(exists: ") + (exists ? "true" : "false") +
         ", capacityPercent: " + formatFixed(capacityPercent, 1) +
         ", status: " + toLogString(status) + ", cycles: " + std::to_string(cycleCount) +
         ", designMwh: " + std::to_string(designCapacityMwh) +
         ", currentMwh: " + std::to_string(currentCapacityMwh) + ", issues: " + joined(issues) +
         ")";
}

Json SystemInfo::toJson() const {
  Json j = Json::object();
  j["cpuName"] = cpuName;
  j["cpuSpeed"] = cpuSpeed;
  j["ramCapacity"] = ramCapacity;
  j["osName"] = osName;
  j["buildVersion"] = buildVersion;
  return j;
}

Json ScanResult::toJson() const {
  Json drivesJson = Json::array();
  for (const auto& d : drives) drivesJson.push_back(d.toJson());
  Json j = Json::object();
  // The finished array is moved in, which spares a second copy of every drive's JSON; drivesJson
  // must not be read after this.
  j["drives"] = std::move(drivesJson);
  j["battery"] = battery.toJson();
  // The JSON carries the scan time in UTC, whereas toString below prints it in local time, so the
  // two can show different hours for one scan.
  j["scannedAt"] = formatUtcIso(scannedAt);
  // duration_cast drops the fraction: 1.9 ms is written as 1.
  j["scanDurationMs"] = std::chrono::duration_cast<std::chrono::milliseconds>(duration).count();
  j["machineName"] = machineName;
  j["bhTag"] = orNull(bhTag);
  j["systemInfo"] = systemInfo.toJson();
  return j;
}

std::string ScanResult::toString() const {
  return "ScanResult(drives: " + std::to_string(drives.size()) +
         ", battery: " + battery.toString() + ", scannedAt: " + formatLocalIso(scannedAt) +
         ", durationMs: " +
         std::to_string(std::chrono::duration_cast<std::chrono::milliseconds>(duration).count()) +
         ", machine: " + machineName + ")";
}

}  // namespace corvell

// Lets attributes serve as keys in unordered containers. Those need equal attributes to hash
// alike, so a field that equality ignores must not be mixed in here.
std::size_t std::hash<corvell::SmartAttribute>::operator()(
    const corvell::SmartAttribute& a) const noexcept {
  // boost-style combine, fields in declaration order
  std::size_t h = 0;
  // Each step depends on the hash so far, so the order of the calls matters and swapping value and
  // worst normally gives another result. The added constant makes a zero count too: with h and v
  // both 0 the first step yields the constant, not 0. Overflow simply wraps, as the arithmetic is
  // unsigned.
  auto mix = [&h](std::size_t v) { h ^= v + 0x9e3779b97f4a7c15ULL + (h << 6) + (h >> 2); };
  mix(std::hash<int>{}(a.id));
  mix(std::hash<std::string>{}(a.name));
  mix(std::hash<int>{}(a.value));
  mix(std::hash<int>{}(a.worst));
  mix(std::hash<int>{}(a.threshold));
  mix(std::hash<std::int64_t>{}(a.rawValue));
  mix(std::hash<std::string>{}(a.flags));
  return h;
}
