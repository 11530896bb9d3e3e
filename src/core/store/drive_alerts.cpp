#include "core/store/drive_alerts.h"

#include "core/health/health_calculator.h"

#include <QFile>
#include <exception>
#include <set>

#include "core/base/format.h"
#include "core/base/json_text.h"
#include "core/store/config.h"

namespace corvell {

namespace {

constexpr double kHealthDrop = 5.0;

}  // namespace

std::string DriveAlert::title() const {
  if (label.empty() || label == "-") return model;
  return label + " " + model;
}

std::string DriveAlert::text() const {
  return title() + ": " + message;
}

std::vector<DriveAlert> compareDriveRows(const std::optional<DriveHistoryRow>& previous,
                                         const DriveHistoryRow& current,
                                         const std::map<std::string, double>& alerted) {
  std::vector<DriveAlert> out;
  if (!previous) return out;
  const auto add = [&](const char* cause, std::string message, double worst) {
    out.push_back({current.serial, current.label, current.model, cause, std::move(message), worst});
  };
  // Worse is judged against both the previous row and what was already shown for this cause.
  const auto alertedAt = [&](const char* cause) -> std::optional<double> {
    const auto it = alerted.find(cause);
    return it == alerted.end() ? std::nullopt : std::optional<double>(it->second);
  };

  const int before = statusRank(previous->status);
  const int now = statusRank(current.status);
  if (before > 0 && now > before) {
    const auto shown = alertedAt(alert_causes::kStatus);
    if (!shown || now > *shown) {
      add(alert_causes::kStatus,
          "Status went from " + toString(previous->status) + " to " + toString(current.status),
          now);
    }
  }

  if (previous->healthPercent && current.healthPercent &&
      *previous->healthPercent - *current.healthPercent >= kHealthDrop - 1e-9) {
    const auto shown = alertedAt(alert_causes::kHealth);
    if (!shown || *current.healthPercent < *shown) {
      add(alert_causes::kHealth,
          "Health fell from " + formatFixed(*previous->healthPercent, 1) + "% to " +
              formatFixed(*current.healthPercent, 1) + "%",
          *current.healthPercent);
    }
  }

  const struct {
    const char* cause;
    const char* words;
    std::optional<std::int64_t> DriveHistoryRow::*field;
  } counters[] = {
      {alert_causes::kReallocated, "Reallocated sectors", &DriveHistoryRow::reallocatedSectors},
      {alert_causes::kPending, "Pending sectors", &DriveHistoryRow::pendingSectors},
      {alert_causes::kUncorrectable, "Uncorrectable sectors",
       &DriveHistoryRow::uncorrectableSectors},
      {alert_causes::kMediaErrors, "Media errors", &DriveHistoryRow::mediaErrors},
  };
  for (const auto& c : counters) {
    const auto& was = (*previous).*(c.field);
    const auto& is = current.*(c.field);
    if (!was || !is || *is <= *was) continue;
    const auto shown = alertedAt(c.cause);
    if (shown && static_cast<double>(*is) <= *shown) continue;
    add(c.cause,
        std::string(c.words) + " rose from " + std::to_string(*was) + " to " + std::to_string(*is),
        static_cast<double>(*is));
  }
  return out;
}

std::vector<DriveAlert> recordScan(const ScanResult& scan, bool alertsEnabled,
                                   HistoryStore& store) {
  try {
    if (!store.isOpen()) return {};
    std::vector<DriveHistoryRow> rows;
    std::vector<DriveAlert> alerts;
    std::map<std::string, std::map<std::string, double>> remembered;
    std::set<std::string> seen;
    for (const DriveInfo& drive : scan.drives) {
      // A key seen twice in one scan (a bridge answering for two disks) is kept once.
      DriveHistoryRow row = DriveHistoryRow::fromDrive(drive, scan.scannedAt);
      if (!seen.insert(row.serial).second) continue;
      if (alertsEnabled) {
        for (DriveAlert& a : compareDriveRows(store.latestDriveRow(row.serial), row,
                                              store.alertedWorst(row.serial))) {
          remembered[a.serial][a.cause] = a.worst;
          alerts.push_back(std::move(a));
        }
      }
      rows.push_back(std::move(row));
    }
    // A drive that got worse is told even when its row could not be stored: the store has said
    // once that the history could not be written, and the change may be told again next scan.
    if (store.writeScan(rows, BatteryHistoryRow::fromBattery(scan.battery, scan.scannedAt),
                        remembered)) {
      store.thin(scan.scannedAt);
    }
    return alerts;
  } catch (const std::exception&) {
    // Only memory exhaustion gets here; the scan itself is unharmed.
    return {};
  }
}

std::vector<DriveAlert> recordScan(const ScanResult& scan, bool alertsEnabled) {
  HistoryStore store;
  return recordScan(scan, alertsEnabled, store);
}

bool alertsEnabledSetting() {
  // Field by field, as every reader of config.json: a bad value elsewhere costs nothing here.
  const QString path = CVConfig::defaultPath();
  const ConfigFile file = CVConfig::readFile(path);
  file.sayProblems(path);
  return file.record ? file.record->alertsEnabled : true;
}

}  // namespace corvell
