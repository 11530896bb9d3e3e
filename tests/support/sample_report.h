#pragma once

// One doubtful verdict's report with every field set, for the record's and the store's tests.

#include <chrono>
#include <string>
#include <utility>

#include "core/model/assessment_report.h"

namespace corvell::test {

// 2025-03-07T13:05:09.123456Z
inline const Timestamp kReportedAt =
    Timestamp(std::chrono::sys_days{std::chrono::year{2025} / 3 / 7}.time_since_epoch() +
              std::chrono::hours(13) + std::chrono::minutes(5) + std::chrono::seconds(9) +
              std::chrono::microseconds(123456));

inline DriveAssessmentReport sampleReport(std::string serial = "S123") {
  DriveAssessmentReport r;
  r.driveModel = "Samsung SSD 870";
  r.driveSerial = std::move(serial);
  r.capacityBytes = 500107862016;
  r.interfaceType = "SATASSD";
  r.busType = "USB";
  r.smartctlExitCode = 4;
  r.bridgeProtocol = "sat";
  r.bridgeRetryNeeded = true;
  r.bridgeRetryProtocol = "usbjmicron";
  r.attrsPresent = {"5", "9", "177"};
  r.attrsMissing = {"231", "233", "187", "197", "198"};
  r.hasWearIndicator = true;
  r.hasErrorCounters = true;
  r.healthEstimated = true;
  r.healthSource = "cdi";
  r.healthPercent = 85.0;
  r.reasonCodes = {reason_codes::kHealthEstimated, reason_codes::kBridgeRetry};
  r.machineName = "  My-PC ";
  r.machineNameHash = DriveAssessmentReport::hashMachineName(r.machineName);
  r.osName = "Windows 11 Pro";
  r.appVersion = "3.0.55";
  r.reportedAt = kReportedAt;
  return r;
}

// Whether `t` lies within the last minute: a stamp made during the test.
inline bool nearNow(Timestamp t) {
  const auto diff = std::chrono::system_clock::now() - t;
  return diff >= std::chrono::seconds(0) && diff < std::chrono::seconds(60);
}

}  // namespace corvell::test
