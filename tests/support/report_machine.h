/*
 * Builds made-up report input from constants, the drive's index, the day and `now`, with nothing
 * random. reportMachineScan() makes the current state; reportMachineHistory() takes that scan and
 * lays out daily rows whose health values end at the scan's. Give both the same `now`, or the
 * history will not line up with the scan.
 */
#pragma once

// A machine for the health report: 8 drives (NVMe, SATA SSDs with attribute tables, hard disks)
// and a battery, with 5 years of history as the store keeps it (every scan of the last 30 days,
// four a day, then one a day). Used by the report's tests and its benchmark.

#include <chrono>
#include <string>

#include "core/store/health_report.h"

namespace corvell::test {

inline ScanResult reportMachineScan(Timestamp now) {
  ScanResult scan;
  scan.scannedAt = now;
  scan.machineName = "DESK-REPORT";
  scan.systemInfo = {"Intel(R) Core(TM) i7-1185G7", "3000 MHz", "16 GB", "Windows 11 Pro", "22631"};
  // Index 0 to 7 gives the letters C: to J:. By i % 3, drives 0, 3 and 6 are NVMe, 1, 4 and 7 are
  // SATA SSDs, 2 and 5 are hard disks.
  for (int i = 0; i < 8; ++i) {
    DriveInfo d;
    d.letter = std::string(1, static_cast<char>('C' + i)) + ":";
    d.serialNumber = "SER-" + std::to_string(1000 + i);
    // Sizes grow in steps of 512 GiB up to 4 TiB; the LL keeps the shift in 64 bits.
    d.capacityBytes = (512LL << 30) * (i + 1);
    d.freeBytes = d.capacityBytes / 3;
    d.hasPartition = d.hasFileSystem = true;
    d.temperature = 35 + i;
    d.healthSource = HealthSource::smartctl;
    // Falls by 3 per drive, from 97 to 76. Every drive needs a value: the status is derived from
    // it, and reportMachineHistory() dereferences it unchecked.
    d.healthPercent = 97.0 - i * 3;
    d.status = healthStatusFromPercent(d.healthPercent);
    if (i % 3 == 0) {
      d.type = DriveType::nvme;
      d.model = "NVMe Drive " + std::to_string(i);
      d.rawSmartData = Json::parse(R"({"nvme_smart_health_information_log": {"critical_warning": 0,
          "temperature": 38, "available_spare": 100, "available_spare_threshold": 10,
          "percentage_used": 20, "data_units_read": 40000000, "data_units_written": 30000000,
          "power_on_hours": 20000, "unsafe_shutdowns": 41, "media_errors": 0}})");
      d.smartCounters.percentageUsed = 20;
      // The same amount as data_units_written above: an NVMe data unit is 1000 blocks of 512
      // bytes, so 30000000 units are 15.36 TB.
      d.smartCounters.dataWrittenBytes = 30000000LL * 512000;
    } else {
      d.type = i % 3 == 1 ? DriveType::sataSsd : DriveType::hdd;
      d.model = (d.type == DriveType::hdd ? "Hard Disk " : "SATA SSD ") + std::to_string(i);
      // As smartctl gives them: counters above 16 bits, a packed temperature with its text,
      // flags as an object.
      const struct {
        int id;
        const char* name;
        std::int64_t raw;
        std::string text;
      } rows[] = {{1, "Raw_Read_Error_Rate", 0, "0"},
                  {5, "Reallocated_Sector_Ct", i, std::to_string(i)},
                  {9, "Power_On_Hours", 70000, "70000"},
                  {12, "Power_Cycle_Count", 1843, "1843"},
                  {177, "Wear_Leveling_Count", 212, "212"},
                  {194, "Temperature_Celsius", 223339462694, "38 (Min/Max 21/52)"},
                  {197, "Current_Pending_Sector", 0, "0"},
                  {199, "UDMA_CRC_Error_Count", 0, "0"},
                  {202, "Percent_Lifetime_Remain", 10, "10"},
                  {241, "Total_LBAs_Written", 30000000000, ""}};
      Json table = Json::array();
      for (const auto& r : rows) {
        Json raw = {{"value", r.raw}};
        // A row without text gets no "string" key at all, which leaves only the number to read.
        if (!r.text.empty()) raw["string"] = r.text;
        table.push_back({{"id", r.id},
                         {"name", r.name},
                         {"value", 90},
                         {"worst", 88},
                         {"thresh", 10},
                         {"flags", {{"value", 50}, {"string", "-O--CK "}}},
                         {"raw", raw}});
        // The parsed form of the same row. Raw values above 0xFFFF keep only their low 16 bits:
        // 70000 hours become 4464 here, while the JSON table keeps 70000.
        d.smartAttributes.push_back({r.id, r.name, 90, 88, 10,
                                     r.raw > 0xFFFF ? (r.raw & 0xFFFF) : r.raw,
                                     R"({"value":50,"string":"-O--CK "})"});
      }
      d.rawSmartData = Json{{"ata_smart_attributes", {{"table", table}}}};
      d.issues = {"Reallocated sectors: " + std::to_string(i)};
    }
    // Has to follow the smartctl default set above. Drive 6 is NVMe and keeps its raw SMART data;
    // only the named source changes.
    if (i == 6) d.healthSource = HealthSource::reliabilityCounters;
    if (i == 7) d.hasPartition = d.hasFileSystem = false;  // a disk without a volume
    scan.drives.push_back(d);
  }
  scan.battery.exists = true;
  scan.battery.capacityPercent = 78;
  scan.battery.designCapacityMwh = 56000;
  // 43680 of 56000 mWh is the 78 percent given above; change the three together.
  scan.battery.currentCapacityMwh = 43680;
  scan.battery.cycleCount = 900;
  scan.battery.status = HealthStatus::caution;
  scan.battery.batteryName = "BAT-1";
  return scan;
}

// Five years of rows for every drive and the battery of `scan`, up to `now`.
inline ReportHistory reportMachineHistory(const ScanResult& scan, Timestamp now) {
  using std::chrono::hours;
  ReportHistory history;
  constexpr int kDays = 5 * 365;
  for (std::size_t i = 0; i < scan.drives.size(); ++i) {
    const DriveInfo& d = scan.drives[i];
    std::vector<DriveHistoryRow>& rows = history.drives[DriveHistoryRow::keyOf(d)];
    for (int day = 0; day <= kDays; ++day) {
      // Four rows a day from day 1795 to day 1825, one a day before that: 1795 + 31 * 4 = 1919
      // rows per drive.
      const int perDay = day >= kDays - 30 ? 4 : 1;
      for (int k = 0; k < perDay; ++k) {
        DriveHistoryRow r =
            DriveHistoryRow::fromDrive(d, now - hours(24 * (kDays - day)) + hours(6 * k));
        // A straight line from 100 on day 0 to the scan's own percentage on the last day, 97 for
        // the first drive.
        r.healthPercent = 100.0 - (100.0 - *d.healthPercent) * day / kDays;
        r.temperature = 30 + (day * 7 + k) % 15;
        r.powerOnHours = day * 8 + k;
        // Whole-number division: 0 up to day 91, 1 from day 92, and 20 on the last day, which
        // matches the NVMe drives' counter in the scan. Hard disks keep what fromDrive() gave
        // them.
        if (d.type != DriveType::hdd) r.percentageUsed = day * 20 / kDays;
        r.dataWrittenBytes = static_cast<std::int64_t>(day) * (8LL << 30);
        rows.push_back(r);
      }
    }
  }
  // These rows are fixed, not read from `scan`: the name "BAT-1" and the last value, 100 - 22 =
  // 78, repeat the scan's battery and have to be changed along with it.
  for (int day = 0; day <= kDays; ++day) {
    history.battery.push_back({"BAT-1", now - hours(24 * (kDays - day)), 100.0 - 22.0 * day / kDays,
                               0, 56000, day / 2, HealthStatus::good});
  }
  return history;
}

}  // namespace corvell::test
