#pragma once

// What generation g of each file holds, shared by the save loop and the test that checks what
// survived a kill. Sizes grow with g, so a file cut short cannot pass for another generation.

#include <QString>
#include <string>
#include <vector>

#include "core/config.h"
#include "core/drive_assessment_report.h"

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

}  // namespace corvell::save_loop
