#include "core/store/report_store.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLoggingCategory>
#include <algorithm>
#include <functional>
#include <stdexcept>

#include "core/base/app_paths.h"
#include "core/base/data_files.h"
#include "core/base/json_text.h"
#include "core/base/store_lock.h"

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

// One element of the store file: a report, or anything else kept as it was (an element this
// build does not know, from a later build or a hand edit), in its place.
struct Element {
  std::optional<DriveAssessmentReport> report;
  ordered_json kept;
};

struct StoreContents {
  std::vector<Element> elements;
  // The file is there but could not be opened or read (a lock, a permission): it is left alone,
  // and nothing is written over it.
  std::optional<QString> readError;
  // Present, read, but not a store we could read in full.
  bool malformed = false;

  std::vector<DriveAssessmentReport> reports() const {
    std::vector<DriveAssessmentReport> out;
    for (const Element& e : elements)
      if (e.report) out.push_back(*e.report);
    return out;
  }
};

StoreContents readStore(const QString& path) {
  StoreContents out;
  QFile file(path);
  if (!file.exists()) return out;
  if (!file.open(QIODevice::ReadOnly)) {
    out.readError = file.errorString();
    return out;
  }
  const QByteArray bytes = file.readAll();
  if (file.error() != QFileDevice::NoError) {
    out.readError = file.errorString();
    return out;
  }
  if (bytes.trimmed().isEmpty()) return out;
  try {
    const auto doc =
        parseBoundedJson(std::string_view(bytes.constData(), static_cast<size_t>(bytes.size())));
    if (!doc.is_array()) {
      out.malformed = true;
      return out;
    }
    for (const auto& element : doc) {
      if (element.is_object())
        out.elements.push_back({DriveAssessmentReport::fromJson(element), nullptr});
      else
        out.elements.push_back({std::nullopt, element});
    }
  } catch (const std::exception&) {
    // One bad report spoils the whole file: reading half of it and saving that would drop the
    // rest without a trace.
    out.elements.clear();
    out.malformed = true;
  }
  return out;
}

std::string elementsText(const std::vector<Element>& elements) {
  ordered_json array = ordered_json::array();
  for (const Element& e : elements) array.push_back(e.report ? e.report->toJson() : e.kept);
  // A stray byte in a drive model must not make the whole save fail.
  return array.dump(2, ' ', false, ordered_json::error_handler_t::replace);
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

QString cannotCreateFolder() {
  return QStringLiteral("cannot create the data folder %1")
      .arg(QDir::toNativeSeparators(dataDir()));
}

QString cannotRead(const QString& path, const QString& why) {
  return QStringLiteral("cannot read %1: %2").arg(QDir::toNativeSeparators(path), why);
}

// Reads the store, lets `change` work on its elements and writes them back, all under the
// store's lock, so a report the other program stores meanwhile is never written over. A file
// that cannot be opened is left as it is; one that is not a store is set aside first. A failure
// is said once and thrown (std::runtime_error).
void changeStore(const std::function<void(std::vector<Element>&)>& change) {
  const QString path = storePath();
  std::optional<QString> error;
  try {
    ensureDataDir();
  } catch (const std::exception&) {
    error = cannotCreateFolder();
  }
  if (!error) {
    const StoreLock lock(path);
    if (lock.refused()) {
      error = *lock.refused();
    } else if (StoreContents contents = readStore(path); contents.readError) {
      error = cannotRead(path, *contents.readError);
    } else if (contents.malformed && !setAside(path)) {
      error = QStringLiteral("%1 could not be read and could not be set aside")
                  .arg(QDir::toNativeSeparators(path));
    } else {
      change(contents.elements);
      error = replaceFile(path, QByteArray::fromStdString(elementsText(contents.elements)));
    }
  }
  if (!error) return;
  sayNotStored(*error);
  throw std::runtime_error(error->toStdString());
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
  const QString path = storePath();
  const StoreContents contents = readStore(path);
  // A store that is there but cannot be opened is not an empty one.
  if (contents.readError)
    throw std::runtime_error(cannotRead(path, *contents.readError).toStdString());
  return contents.reports();
}

std::optional<std::string> DriveAssessmentReportStore::saveReports(
    const std::vector<DriveAssessmentReport>& reports) {
  std::optional<QString> error;
  const QString path = storePath();
  try {
    ensureDataDir();
    const StoreLock lock(path);
    const StoreContents before = readStore(path);
    if (lock.refused()) {
      error = *lock.refused();
    } else if ((before.readError || before.malformed) && !setAside(path)) {
      error = QStringLiteral("%1 could not be read and could not be set aside")
                  .arg(QDir::toNativeSeparators(path));
    } else {
      const std::string text = storeText(reports);
      error = replaceFile(path, QByteArray::fromStdString(text));
    }
  } catch (const std::exception&) {
    error = cannotCreateFolder();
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
  changeStore([&](std::vector<Element>& elements) {
    for (const DriveAssessmentReport& report : added) {
      std::erase_if(elements, [&](const Element& e) {
        return e.report && e.report->driveSerial == report.driveSerial;
      });
      elements.push_back({report, nullptr});
    }
  });
}

bool DriveAssessmentReportStore::removeReport(const DriveAssessmentReport& report) {
  // The file keeps microseconds: compare at that precision so a report fresh from memory matches
  // its stored copy.
  using std::chrono::microseconds;
  using std::chrono::time_point_cast;
  const auto at = time_point_cast<microseconds>(report.reportedAt);
  size_t dropped = 0;
  changeStore([&](std::vector<Element>& elements) {
    dropped = std::erase_if(elements, [&](const Element& e) {
      return e.report && e.report->driveSerial == report.driveSerial &&
             time_point_cast<microseconds>(e.report->reportedAt) == at;
    });
  });
  return dropped > 0;
}

}  // namespace corvell
