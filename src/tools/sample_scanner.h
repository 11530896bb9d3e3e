#pragma once

// A made-up machine for pictures of the window: four drives of different kinds and states and
// a worn battery, answered at once, and a few weeks of their history. Also the empty and the
// failing machine.

#include <chrono>
#include <memory>
#include <stdexcept>
#include <string>

#include "core/scan/scanner.h"
#include "core/smart/smart_parser.h"
#include "core/store/history_store.h"

namespace corvell {

class SampleScanner : public PlatformScanner {
 public:
  enum class Kind { typical, empty, failing };
  explicit SampleScanner(Kind kind) : kind_(kind) {}

  QCoro::Task<DriveScan> scanDrives() override {
    if (kind_ == Kind::failing) throw std::runtime_error("PowerShell is not available on this machine");
    DriveScan scan;
    scan.machineName = "DESK-SAMPLE";
    if (kind_ == Kind::empty) {
      scan.diagnostics.error = "Get-PhysicalDisk failed: Access denied";
    } else {
      scan.drives = drives();
    }
    co_return scan;
  }
  QCoro::Task<SystemInfo> scanSystemInfo() override {
    co_return SystemInfo{"Intel(R) Core(TM) i7-1185G7", "3000", "16", "Windows 11 Pro", "22631"};
  }
  QCoro::Task<BatteryInfo> scanBattery() override {
    BatteryInfo battery;
    battery.exists = true;
    battery.capacityPercent = 76.4;
    battery.status = HealthStatus::caution;
    battery.cycleCount = 412;
    battery.designCapacityMwh = 56000;
    battery.currentCapacityMwh = 42784;
    battery.issues = {"Battery capacity reduced to 76.4% of design"};
    battery.batteryName = "DELL 7FHHV";
    co_return battery;
  }
  QCoro::Task<std::vector<DriveInfo>> runBenchmarks(
      std::vector<DriveInfo> list, std::function<void(std::size_t, const DriveInfo&)>) override {
    co_return list;
  }

  // Six weeks of daily scans up to yesterday: C: steady (its wear creeping up, writing 12 GB a
  // day), D: losing health step by step, E: new
  // (today's scan will be its first row), the battery wearing slowly. The USB stick has no
  // serial number and no history.
  static bool writeHistory(HistoryStore& store, Timestamp now) {
    const std::vector<DriveInfo> list = drives();
    constexpr int kDays = 42;
    bool ok = true;
    for (int day = 0; day < kDays; ++day) {
      const Timestamp at = now - std::chrono::hours(24 * (kDays - day)) + std::chrono::minutes(7 * day);
      DriveHistoryRow system = DriveHistoryRow::fromDrive(list[0], at);
      system.healthPercent = day % 9 == 0 ? 98.0 : 97.0;
      // Wear up a point every two weeks; 12 GB written a day up to today's 4.4 TB.
      system.percentageUsed = 3 + day / 14;
      system.dataWrittenBytes = kSystemWritten - (kDays - day) * (12LL << 30);
      DriveHistoryRow data = DriveHistoryRow::fromDrive(list[1], at);
      const double drop = day < 18 ? 0 : day < 27 ? 3 : day < 34 ? 6 : day < 39 ? 9 : 11;
      data.healthPercent = 96.0 - drop;
      data.status = *data.healthPercent >= 90 ? HealthStatus::good : HealthStatus::caution;
      data.reallocatedSectors = static_cast<std::int64_t>(drop);
      BatteryHistoryRow battery;
      battery.battery = "DELL 7FHHV";
      battery.scannedAt = at;
      battery.capacityPercent = 82.0 - 5.4 * day / kDays;
      battery.designCapacityMwh = 56000;
      battery.fullCapacityMwh = static_cast<std::int64_t>(56000 * battery.capacityPercent / 100);
      battery.cycleCount = 370 + day;
      battery.status = HealthStatus::caution;
      ok &= store.writeScan({system, data}, battery);
    }
    return ok;
  }

  static constexpr std::int64_t kSystemWritten = 4508LL << 30;  // 4.4 TB

  static std::vector<DriveInfo> drives() {
    constexpr std::int64_t GB = 1LL << 30;
    DriveInfo system;
    system.letter = "C:";
    system.model = "Samsung SSD 980 PRO 1TB";
    system.capacityBytes = 931 * GB;
    system.freeBytes = 402 * GB;
    system.type = DriveType::nvme;
    system.healthPercent = 97.0;
    system.status = HealthStatus::good;
    system.temperature = 41;
    system.hasPartition = system.hasFileSystem = true;
    system.healthSource = HealthSource::smartctl;
    system.serialNumber = "S6B0NX0W512345";
    system.cdiComparison = CdiComparison{.lifePercent = 97};
    system.smartCounters.percentageUsed = 5;
    system.smartCounters.powerOnHours = 6120;
    system.smartCounters.dataWrittenBytes = kSystemWritten;

    DriveInfo data;
    data.letter = "D:";
    data.model = "WDC WD20EZRZ-00Z5HB0";
    data.capacityBytes = 1863 * GB;
    data.freeBytes = 140 * GB;
    data.type = DriveType::hdd;
    data.healthPercent = 84.0;
    data.status = HealthStatus::caution;
    data.issues = {"Reallocated sectors: 12"};
    data.hasPartition = data.hasFileSystem = true;
    data.healthEstimated = true;
    data.healthSource = HealthSource::smartctl;
    data.serialNumber = "WD-WCC4M1XK7731";
    data.smartCounters.reallocatedSectors = 12;
    // Its attribute table as smartctl gives it: the power-on hours past 16 bits, the temperature
    // packed with its extremes, flags as an object.
    data.rawSmartData = Json::parse(R"json({"ata_smart_attributes": {"table": [
        {"id": 5, "name": "Reallocated_Sector_Ct", "value": 197, "worst": 197, "thresh": 140,
         "flags": {"value": 51, "string": "PO--CK "}, "raw": {"value": 12, "string": "12"}},
        {"id": 9, "name": "Power_On_Hours", "value": 21, "worst": 21, "thresh": 0,
         "flags": {"value": 50, "string": "-O--CK "}, "raw": {"value": 70000, "string": "70000"}},
        {"id": 194, "name": "Temperature_Celsius", "value": 112, "worst": 98, "thresh": 0,
         "flags": {"value": 34, "string": "-O---K "},
         "raw": {"value": 223339462694, "string": "38 (Min/Max 21/52)"}},
        {"id": 197, "name": "Current_Pending_Sector", "value": 200, "worst": 200, "thresh": 0,
         "flags": {"value": 50, "string": "-O--CK "}, "raw": {"value": 0, "string": "0"}}]}})json");
    for (const auto& [id, attribute] : SmartParser::extractAttributes(*data.rawSmartData))
      data.smartAttributes.push_back(attribute);

    DriveInfo full;
    full.letter = "E:";
    full.model = "Crucial MX500 500GB";
    full.capacityBytes = 465 * GB;
    full.freeBytes = 21 * GB;
    full.type = DriveType::sataSsd;
    full.healthPercent = 62.0;
    full.status = HealthStatus::bad;
    full.hasPartition = full.hasFileSystem = true;
    full.serialNumber = "2113E59A0C41";
    full.smartCounters.percentageUsed = 38;

    DriveInfo stick;
    stick.letter = "F:";
    stick.model = "SanDisk Ultra USB 3.0";
    stick.capacityBytes = 58 * GB;
    stick.freeBytes = 40 * GB;
    stick.hasPartition = stick.hasFileSystem = true;
    stick.isUsbBridge = true;
    stick.healthEstimated = true;

    std::vector<DriveInfo> drives{system, data, full, stick};
    // As a scan rates it: the used share of the space the free figure is measured against.
    for (DriveInfo& d : drives) d.usedPercent = 100.0 - d.freePercent();
    return drives;
  }

 private:
  Kind kind_;
};

}  // namespace corvell
