#include "core/store/report_store.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLoggingCategory>
#include <algorithm>
#include <stdexcept>

#include "core/base/app_paths.h"
#include "core/base/data_files.h"
#include "core/base/json_text.h"

namespace corvell {

Q_LOGGING_CATEGORY(lcReportStore, "corvell.reports.store", QtWarningMsg)

using nlohmann::ordered_json;

namespace {

QString storePath() {
  return dataFilePath(QString::fromLatin1(DriveAssessmentReportStore::kFileName));
}

void ensureDataDir() {
  if (!QDir().mkpath(dataDir())) throw std::runtime_error("cannot create the data folder");
}

struct StoreContents {
  std::vector<DriveAssessmentReport> reports;
  bool unreadable = false;  // present but not a store we could read in full
};

StoreContents readStore(const QString& path) {
  StoreContents out;
  QFile file(path);
  if (!file.exists()) return out;
  if (!file.open(QIODevice::ReadOnly)) {
    out.unreadable = true;
    return out;
  }
  const QByteArray bytes = file.readAll();
  auto reports = DriveAssessmentReportStore::parseStoreText(
      std::string_view(bytes.constData(), static_cast<size_t>(bytes.size())));
  if (reports)
    out.reports = std::move(*reports);
  else
    out.unreadable = true;
  return out;
}

// Moves an unreadable store out of the way instead of overwriting it.
bool setAside(const QString& path) {
  if (const std::optional<QString> target = setFileAside(path)) {
    qCWarning(lcReportStore).noquote()
        << "[Reports] unreadable report store kept as" << QFileInfo(*target).fileName();
    return true;
  }
  return false;
}

// Said once per run, whatever the reason of each failed save.
void sayNotStored(const QString& error) {
  noteDataProblem(DataProblem::Kind::write, QStringLiteral("Reports"),
                  QStringLiteral("Assessment reports not stored: %1 (the file there is unchanged)")
                      .arg(error),
                  storePath());
}

}  // namespace

std::optional<std::vector<DriveAssessmentReport>> DriveAssessmentReportStore::parseStoreText(
    std::string_view text) {
  if (QByteArray::fromRawData(text.data(), static_cast<qsizetype>(text.size())).trimmed().isEmpty())
    return std::vector<DriveAssessmentReport>{};
  try {
    const auto doc = parseBoundedJson(text);
    if (!doc.is_array()) return std::nullopt;
    std::vector<DriveAssessmentReport> reports;
    for (const auto& element : doc)
      if (element.is_object()) reports.push_back(DriveAssessmentReport::fromJson(element));
    return reports;
  } catch (const std::exception&) {
    // One bad element spoils the whole file: reading half of it and saving that would drop the
    // rest without a trace.
    return std::nullopt;
  }
}

std::string DriveAssessmentReportStore::storeText(
    const std::vector<DriveAssessmentReport>& reports) {
  ordered_json array = ordered_json::array();
  for (const auto& report : reports) array.push_back(report.toJson());
  // A stray byte in a drive model must not make the whole save fail.
  return array.dump(2, ' ', false, ordered_json::error_handler_t::replace);
}

std::vector<DriveAssessmentReport> DriveAssessmentReportStore::loadReports() {
  ensureDataDir();
  return readStore(storePath()).reports;
}

std::optional<std::string> DriveAssessmentReportStore::saveReports(
    const std::vector<DriveAssessmentReport>& reports) {
  std::optional<QString> error;
  const QString path = storePath();
  try {
    ensureDataDir();
    if (readStore(path).unreadable && !setAside(path)) {
      error = QStringLiteral("%1 could not be read and could not be set aside")
                  .arg(QDir::toNativeSeparators(path));
    } else {
      const std::string text = storeText(reports);
      error = replaceFile(path, QByteArray::fromStdString(text));
    }
  } catch (const std::exception&) {
    error = QStringLiteral("cannot create the data folder %1")
                .arg(QDir::toNativeSeparators(dataDir()));
  }
  if (!error) return std::nullopt;
  sayNotStored(*error);
  return error->toStdString();
}

void DriveAssessmentReportStore::appendReport(const DriveAssessmentReport& report) {
  appendReports({report});
}

void DriveAssessmentReportStore::appendReports(const std::vector<DriveAssessmentReport>& added) {
  if (added.empty()) return;
  std::vector<DriveAssessmentReport> reports;
  try {
    reports = loadReports();
  } catch (const std::exception&) {
    sayNotStored(QStringLiteral("cannot create the data folder %1")
                     .arg(QDir::toNativeSeparators(dataDir())));
    throw;
  }
  for (const DriveAssessmentReport& report : added) {
    std::erase_if(reports, [&](const auto& r) { return r.driveSerial == report.driveSerial; });
    reports.push_back(report);
  }
  if (const auto error = saveReports(reports)) throw std::runtime_error(*error);
}

bool DriveAssessmentReportStore::removeReport(const DriveAssessmentReport& report) {
  auto reports = loadReports();
  // The file keeps microseconds: compare at that precision so a report fresh from memory matches
  // its stored copy.
  using std::chrono::microseconds;
  using std::chrono::time_point_cast;
  const auto at = time_point_cast<microseconds>(report.reportedAt);
  const auto dropped = std::erase_if(reports, [&](const auto& r) {
    return r.driveSerial == report.driveSerial && time_point_cast<microseconds>(r.reportedAt) == at;
  });
  if (const auto error = saveReports(reports)) throw std::runtime_error(*error);
  return dropped > 0;
}

}  // namespace corvell
