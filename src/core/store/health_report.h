#pragma once

// The health report a person can keep, print or hand over (selling a laptop, asking for a
// warranty replacement): one self-contained HTML file, with no script, no outside stylesheet,
// font or image, charts as inline SVG, a print style that fits A4 and Letter. It holds the
// machine, each drive's verdict in the window's words with its remaining life, data written,
// history charts and SMART table, the battery, the version and the time of the scan. Nothing
// secret: no machine key, and contact details only when the person asked for them. Every text
// that comes from a drive, a battery, the system or a person is escaped.

#include <QString>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "core/model/scan_records.h"
#include "core/store/history_store.h"

namespace corvell {

struct ReportContact {
  std::string name;
  std::string email;
  std::string phone;
  std::string bhTag;
};

struct HealthReportInput {
  ScanResult scan;
  std::optional<std::string> machineModel;
  // Only when the person ticked that they want them in.
  std::optional<ReportContact> contact;
};

// The history rows the report draws: per drive (by DriveHistoryRow::keyOf) and the battery's.
struct ReportHistory {
  std::map<std::string, std::vector<DriveHistoryRow>> drives;
  std::vector<BatteryHistoryRow> battery;
};

// The input for `scan`: the machine's model and, when `withContact`, the customer's contact
// details and BH Tag, from config.json (read only; an unreadable file gives neither).
HealthReportInput healthReportInput(const ScanResult& scan, bool withContact);

// The rows of the scan's drives and battery; empty when the history cannot be read.
ReportHistory readReportHistory(const HistoryStore& store, const ScanResult& scan);

// The whole report. `now` dates the remaining-life estimates.
std::string healthReportHtml(const HealthReportInput& input, const ReportHistory& history,
                             Timestamp now);

// Text made safe for HTML text and attribute values: & < > " ' as entities, control characters
// other than tab and newline dropped, bytes that are not UTF-8 replaced.
std::string htmlEscaped(const std::string& text);

// "Corvell report MACHINE 2026-12-18.html", the machine's name reduced to what every file
// system takes.
QString defaultReportFileName(const std::string& machineName, Timestamp at);

// Writes the report through the checked replace: nothing on success, else why not.
std::optional<QString> writeHealthReport(const QString& path, const std::string& html);

}  // namespace corvell
