#pragma once

// Alerts when a drive gets worse between two scans: a worse status, more reallocated, pending or
// uncorrectable sectors or NVMe media errors, or health down by 5 points or more. One alert per
// drive and cause, in plain words; what was alerted is remembered in the history store, so the
// same change never alerts twice.

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "core/model/scan_records.h"
#include "core/store/history_store.h"

namespace corvell {

namespace alert_causes {
inline constexpr const char* kStatus = "status";
inline constexpr const char* kHealth = "health";
inline constexpr const char* kReallocated = "reallocatedSectors";
inline constexpr const char* kPending = "pendingSectors";
inline constexpr const char* kUncorrectable = "uncorrectableSectors";
inline constexpr const char* kMediaErrors = "mediaErrors";
}  // namespace alert_causes

struct DriveAlert {
  std::string serial;
  std::string label;  // drive letter, or "-"
  std::string model;
  std::string cause;    // one of alert_causes
  std::string message;  // "Reallocated sectors rose from 11 to 19"
  // The value remembered for the cause once shown: the status's severity rank, the health, or
  // the counter. A later change that is no worse than it does not alert again.
  double worst = 0;

  // "D: WDC WD10EZEX-08WN4A0", or the model alone for a drive without a letter.
  std::string title() const;
  // title() + ": " + message, the form of a console line.
  std::string text() const;
  bool operator==(const DriveAlert&) const = default;
};

// The alerts for `current` against the drive's previous row (none without one). `alerted` holds
// what was already shown for this drive, by cause (HistoryStore::alertedWorst). Pure.
std::vector<DriveAlert> compareDriveRows(const std::optional<DriveHistoryRow>& previous,
                                         const DriveHistoryRow& current,
                                         const std::map<std::string, double>& alerted = {});

// Writes one scan into the history and answers the drives' new alerts (none when alerts are
// off). A history that can be read but not written still gives the alerts (they are then not
// remembered, and may be told again); its failure is said once (noteDataProblem). Never throws;
// a history that cannot be opened at all costs one log line and, with nothing to compare with,
// the alerts.
std::vector<DriveAlert> recordScan(const ScanResult& scan, bool alertsEnabled, HistoryStore& store);
// The same on history.sqlite in the data folder.
std::vector<DriveAlert> recordScan(const ScanResult& scan, bool alertsEnabled);

// The alert switch of config.json ("alertsEnabled"), read without taking over older
// installations' settings; true when the file or the key is missing or unreadable.
bool alertsEnabledSetting();

}  // namespace corvell
