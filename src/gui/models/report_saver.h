#pragma once

// "Save report…" on the home screen without widgets: where the report goes by default, writing
// it with the history, and the words of the notification that follows.

#include <QString>
#include <optional>

#include "core/model/scan_records.h"
#include "core/store/history_store.h"

namespace corvell {

// The Documents folder (the home folder without one) and "Corvell report MACHINE DATE.html".
QString defaultReportPath(const ScanResult& result, Timestamp now);

// Writes the health report of `result` to `path`, the history read from `historyPath` (read
// only). `withContact`: the person ticked that they want their contact details in. Nothing on
// success, else why not. Never throws.
std::optional<QString> saveHealthReport(const ScanResult& result, const QString& path,
                                        bool withContact,
                                        const QString& historyPath = HistoryStore::defaultPath());

namespace texts {
inline const QString kSaveReport = QString::fromUtf8("Save report\u2026");
inline const QString kSaveReportTitle = QStringLiteral("Save health report");
inline const QString kReportFilter = QStringLiteral("Web page (*.html)");
inline const QString kIncludeContact =
    QStringLiteral("Include my contact details and BH Tag in the report");
inline const QString kReportNotSaved = QStringLiteral("Report not saved: ");
// "Report saved: /home/ann/Documents/x.html. Click here to open it."
QString reportSavedText(const QString& path);
}  // namespace texts

}  // namespace corvell
