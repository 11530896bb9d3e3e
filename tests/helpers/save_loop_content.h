#pragma once

// What generation g of each file holds, shared by the save loop and the test that checks what
// survived a kill. Sizes grow with g, so a file cut short cannot pass for another generation.

#include <QString>
#include <string>
#include <vector>

#include "core/model/assessment_report.h"
#include "core/store/config.h"
#include "core/store/history_store.h"

namespace corvell::save_loop {

inline std::string padding(long g) {
  return std::string(static_cast<size_t>(200 + (g % 50) * 40), static_cast<char>('a' + g % 26));
}

inline CVConfig configFor(long g) {
  CVConfig c;
  c.email = QStringLiteral("gen%1@example.com").arg(g);
  c.bhTag = QString::number(100000 + g);
  c.machineName = QStringLiteral("gen-%1").arg(g);
  c.scanIntervalHours = g;
  c.laptopModel = QString::fromStdString(padding(g));
  return c;
}

inline std::vector<DriveAssessmentReport> reportsFor(long g) {
  std::vector<DriveAssessmentReport> reports;
  for (int k = 0; k < 20; ++k) {
    DriveAssessmentReport r;
    r.driveSerial = "S" + std::to_string(k);
    r.driveModel = "gen-" + std::to_string(g);
    r.capacityBytes = g;
    r.machineName = padding(g);
    r.reasonCodes = {reason_codes::kHealthEstimated};
    reports.push_back(r);
  }
  return reports;
}

inline std::string versionFor(long g) {
  return "9.0." + std::to_string(g) + "-" + padding(g);
}

// One scan of the history loop: four drives and a battery, written in one transaction.
inline constexpr int kHistoryDrives = 4;
inline std::string historySerial(int k) {
  return "HIST-" + std::to_string(k);
}
inline std::vector<DriveHistoryRow> historyDrivesFor(long g) {
  std::vector<DriveHistoryRow> rows;
  for (int k = 0; k < kHistoryDrives; ++k) {
    DriveHistoryRow r;
    r.serial = historySerial(k);
    r.model = "gen-" + std::to_string(g);
    r.label = "C:";
    r.scannedAt = std::chrono::system_clock::now();
    r.healthPercent = static_cast<double>(g % 100);
    r.reallocatedSectors = g;
    rows.push_back(std::move(r));
  }
  return rows;
}
inline BatteryHistoryRow historyBatteryFor(long g) {
  BatteryHistoryRow b;
  b.battery = "BAT";
  b.scannedAt = std::chrono::system_clock::now();
  b.capacityPercent = static_cast<double>(g % 100);
  b.cycleCount = g;
  return b;
}

}  // namespace corvell::save_loop
