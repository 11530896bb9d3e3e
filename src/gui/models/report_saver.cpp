/*
 * Builds the health report as HTML and writes it to disk: one function proposes the path, another
 * reads the history, renders it with the scan and hands back the writer's answer.
 */
#include "gui/models/report_saver.h"

#include <QDir>
#include <QStandardPaths>
#include <chrono>
#include <exception>

#include "core/store/health_report.h"

namespace corvell {

QString texts::reportSavedText(const QString& path) {
  return QStringLiteral("Report saved: ") + QDir::toNativeSeparators(path) +
         QStringLiteral(". Click here to open it.");
}

QString defaultReportPath(const ScanResult& result, Timestamp now) {
  QString folder = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
  // Qt can name a Documents folder that does not exist, so its presence is tested as well.
  if (folder.isEmpty() || !QDir(folder).exists()) folder = QDir::homePath();
  return QDir(folder).filePath(defaultReportFileName(result.machineName, now));
}

std::optional<QString> saveHealthReport(const ScanResult& result, const QString& path,
                                        bool withContact, const QString& historyPath) {
  try {
    const Timestamp now = std::chrono::system_clock::now();
    ReportHistory history;
    {
      // The inner block destroys the store once the history is read, before rendering and writing
      // begin.
      const HistoryStore store(HistoryStore::Mode::readOnly, historyPath);
      history = readReportHistory(store, result);
    }
    const std::string html = healthReportHtml(healthReportInput(result, withContact), history, now);
    return writeHealthReport(path, html);
  } catch (const std::exception& e) {
    // Only memory exhaustion gets here.
    return QString::fromUtf8(e.what());
  }
}

}  // namespace corvell
