#pragma once

// The value records that carry one scan through the program: drives, SMART rows, health
// verdicts, benchmark results, battery, machine and the whole scan. Records change only by
// building a new one (DriveInfo::copyWith); their JSON forms are output only.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <iosfwd>
#include <optional>
#include <string>
#include <vector>

#include "core/base/format.h"
#include "core/base/json_text.h"

namespace corvell {

enum class DriveType { nvme, sataSsd, hdd, unknown };

// Declared in severity-table order; worseStatus() ranks them, not this order.
enum class HealthStatus { good, caution, bad, unknown };

// JSON form: the bare value name ("nvme", "sataSsd", "good").
std::string toString(DriveType type);
std::string toString(HealthStatus status);
// Log form: type name, point, value name ("DriveType.nvme", "HealthStatus.good").
std::string toLogString(DriveType type);
std::string toLogString(HealthStatus status);
std::ostream& operator<<(std::ostream& os, DriveType type);
std::ostream& operator<<(std::ostream& os, HealthStatus status);

// Where a drive's health rating came from.
enum class HealthSource {
  smartctl,             // smartctl's answer, rated by the health rules
  nvmeLog,              // the NVMe health log page read straight from the drive
  reliabilityCounters,  // the OS storage reliability counters' wear
  cdi,                  // CrystalDiskInfo's readings
  osPredictor,          // the OS health verdict alone; no percentage
  unavailable,          // nothing rated the drive
};

// The one text of each source, in every record written out and every log line:
// "smartctl", "nvme_vmd_ioctl", "storage_reliability_counter", "cdi",
// "os_physicaldisk_predictor", "unavailable".
std::string toString(HealthSource source);
// The same in a person's words, wherever a source is shown: "Windows' storage reliability
// counters".
std::string sourceWords(HealthSource source);

// The drive bands used wherever a percentage becomes a status: >= 90 good, >= 80 caution,
// >= 0 bad; no value (or NaN, or a negative figure) is unknown.
HealthStatus healthStatusFromPercent(std::optional<double> percent);

struct SmartAttribute {
  int id = 0;
  std::string name{};
  int value = 0;
  int worst = 0;
  int threshold = 0;
  std::int64_t rawValue = 0;  // low 16 bits kept when above 0xFFFF
  std::string flags{};

  bool operator==(const SmartAttribute&) const = default;
  std::string toString() const;
};

// Verdict of the health rules for one drive.
struct DriveHealthResult {
  double healthPercent = 0;
  HealthStatus status = HealthStatus::unknown;
  int temperature = 0;
  std::vector<std::string> issues{};
  bool healthEstimated = false;
  HealthSource healthSource = HealthSource::smartctl;
};

// What one drive-type rule answers, before temperature and source are added.
struct SmartHealth {
  double healthPercent = 0;
  HealthStatus status = HealthStatus::unknown;
  std::vector<std::string> issues{};
  bool healthEstimated = false;
};

// The verdict when no source gave SMART data.
struct NoSmartHealth {
  std::optional<double> healthPercent{};
  HealthStatus status = HealthStatus::unknown;
  bool healthEstimated = true;
  HealthSource healthSource = HealthSource::unavailable;
  std::optional<std::string> fullnessIssue{};
};

struct SpeedTestResult {
  double sequentialReadMbps = 0;
  double randomLatencyAvgMs = 0;
  double randomLatencyP95Ms = 0;
  double randomLatencyP99Ms = 0;
  double speedHealthPercent = 0;
  Timestamp testedAt{};
  std::string drivePath{};  // \\.\PhysicalDriveN
  std::vector<double> zoneSequentialMbps{};
  std::vector<double> zoneRandomLatencyMs{};
  double overallAvgLatencyMs = 0;
  double overallP95LatencyMs = 0;
  double overallAvgSpeedMbps = 0;

  bool operator==(const SpeedTestResult&) const = default;
  Json toJson() const;
};

// The SMART counters the rules decide on, read once from the drive's SMART data: sector counts
// by the low word of the first row of their attribute, power-on hours by the low 32 bits of
// attribute 9 (some drives keep minutes above), else the NVMe log's figures. Absent: the drive
// did not report it.
struct SmartCounters {
  std::optional<std::int64_t> reallocatedSectors{};
  std::optional<std::int64_t> pendingSectors{};
  std::optional<std::int64_t> uncorrectableSectors{};
  std::optional<std::int64_t> mediaErrors{};
  // The NVMe log's percentage used; for a SATA SSD, 100 less the remaining life its wear
  // attribute gives (as the health rules read it).
  std::optional<std::int64_t> percentageUsed{};
  std::optional<std::int64_t> powerOnHours{};
  // Bytes the host wrote: NVMe data units, or an ATA attribute whose name gives its unit.
  std::optional<std::int64_t> dataWrittenBytes{};

  bool operator==(const SmartCounters&) const = default;
};

// CrystalDiskInfo's health status code in words: 1 "Good", 2 "Caution", 3 "Bad", 0 "Unknown";
// another code as "Unknown (code N)".
std::string cdiStatusWords(std::int64_t status);

// A drive's rating beside CrystalDiskInfo's readings of the same drive.
struct CdiComparison {
  std::int64_t healthStatus = 0;
  std::optional<std::int64_t> lifePercent{};
  std::optional<std::int64_t> temperature{};
  std::optional<std::int64_t> powerOnHours{};
  // Our health minus CrystalDiskInfo's life (our own health when it gave none); absent when we
  // have no health.
  std::optional<double> healthDelta{};

  bool operator==(const CdiComparison&) const = default;
  // The "cdi_*" object written out with the drive and into its raw SMART data.
  Json toJson() const;
};

struct DriveInfo {
  std::string letter{};  // "C:", or "-" without a letter
  std::string model{};
  std::int64_t capacityBytes = 0;
  std::int64_t freeBytes = 0;
  DriveType type = DriveType::unknown;
  std::string serialNumber{};
  std::optional<double> healthPercent{};
  HealthStatus status = HealthStatus::unknown;
  int temperature = 0;
  std::vector<std::string> issues{};
  std::optional<double> speedHealthPercent{};
  std::optional<double> combinedHealthPercent{};
  bool isTooFull = false;
  double usedPercent = 0;
  std::optional<SpeedTestResult> speedResult{};
  std::optional<Json> rawSmartData{};
  bool hasPartition = false;
  bool hasFileSystem = false;
  std::optional<CdiComparison> cdiComparison{};
  bool healthEstimated = false;
  std::optional<HealthSource> healthSource{};
  std::optional<double> latencyAvgMs{};
  std::optional<double> latencyP95Ms{};
  std::optional<double> speedAvgMbps{};
  std::optional<std::vector<double>> zoneLatencyMs{};
  std::optional<std::vector<double>> zoneSpeedMbps{};
  std::optional<int> pcieGen{};
  bool isUsbBridge = false;
  bool isUsbFlash = false;
  std::optional<int> physicalDiskNumber{};
  // What the drive's file systems hold for their users (used plus available), where free space
  // and the share in use are measured against them rather than against the whole disk (Linux).
  // Absent: against `capacityBytes`.
  std::optional<std::int64_t> volumeBytes{};
  // Read from the drive's SMART data once, for the history, the alerts and the technical
  // screen; not written out (`rawSmartData` is, as smartctl answered).
  SmartCounters smartCounters{};
  // The attribute rows as the technical screen lists them: one per number (a later row replaces
  // an earlier one in place), raw value by its low word.
  std::vector<SmartAttribute> smartAttributes{};

  // The share of the space `freeBytes` is measured against that is free, in percent; 0 for a
  // drive without a size.
  double freePercent() const;
  // The temperature the drive reported; none when it reported none (the record holds 0 then).
  std::optional<int> knownTemperature() const {
    return temperature > 0 ? std::optional<int>(temperature) : std::nullopt;
  }
  // The health rating is an estimate, and there is a rating to qualify: a drive about which
  // nothing could be rated has nothing estimated either.
  bool hasHealthEstimate() const {
    return healthEstimated && (healthPercent.has_value() || status != HealthStatus::unknown);
  }

  // The values copyWith may replace. An empty optional keeps the current field, so copyWith
  // never clears a field. Members are in alphabetical order: designated initialisers must
  // follow it, e.g. d.copyWith({.healthPercent = 71.0, .status = HealthStatus::bad}).
  struct Changes {
    std::optional<bool> healthEstimated = std::nullopt;
    std::optional<double> healthPercent = std::nullopt;
    std::optional<HealthSource> healthSource = std::nullopt;
    std::optional<std::vector<std::string>> issues = std::nullopt;
    std::optional<double> latencyAvgMs = std::nullopt;
    std::optional<double> latencyP95Ms = std::nullopt;
    std::optional<double> speedAvgMbps = std::nullopt;
    std::optional<double> speedHealthPercent = std::nullopt;
    std::optional<SpeedTestResult> speedResult = std::nullopt;
    std::optional<HealthStatus> status = std::nullopt;
    std::optional<std::vector<double>> zoneLatencyMs = std::nullopt;
    std::optional<std::vector<double>> zoneSpeedMbps = std::nullopt;
  };

  DriveInfo copyWith(const Changes& changes) const;
  // The 30 fields written out, in declaration order; absent optionals as null.
  Json toJson() const;
  std::string toString() const;
};

struct BatteryInfo {
  bool exists = false;
  double capacityPercent = 0;
  HealthStatus status = HealthStatus::unknown;
  int cycleCount = 0;
  int designCapacityMwh = 0;
  int currentCapacityMwh = 0;
  std::vector<std::string> issues{};
  std::optional<std::string> batteryName{};
  std::optional<std::string> batteryManufacturer{};
  std::optional<std::string> batterySerialNumber{};
  std::optional<std::string> laptopModel{};

  // The machine has no battery.
  static BatteryInfo none() { return {}; }
  Json toJson() const;
  std::string toString() const;
};

struct SystemInfo {
  std::string cpuName{};
  std::string cpuSpeed{};
  std::string ramCapacity{};
  std::string osName{};
  std::string buildVersion{};

  Json toJson() const;
};

struct ScanResult {
  std::vector<DriveInfo> drives{};
  BatteryInfo battery{};
  Timestamp scannedAt{};
  std::chrono::microseconds duration{0};
  std::string machineName{};
  std::optional<std::string> bhTag{};
  SystemInfo systemInfo{};

  // "scanDurationMs" is the duration in whole milliseconds, truncated.
  Json toJson() const;
  std::string toString() const;
};

}  // namespace corvell

template <>
struct std::hash<corvell::SmartAttribute> {
  std::size_t operator()(const corvell::SmartAttribute& a) const noexcept;
};
