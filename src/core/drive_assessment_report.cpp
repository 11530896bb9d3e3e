/*
 * Converts drive assessment reports to and from JSON and keeps them in one file that is read and
 * rewritten whole. Loading runs from the file's bytes through readStore and parseStoreText to
 * fromJson; saving runs through toJson and storeText to replaceFile. The typed readers give a
 * default for a missing or null key but throw on a wrong type, and parseStoreText turns that throw
 * into "unreadable". A save reads the file again first, so that an unreadable one is renamed and
 * not overwritten. Adding and removing are load, edit and save in a row with no lock, so they must
 * not overlap.
 */
#include "core/drive_assessment_report.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QLoggingCategory>
#include <QRegularExpression>
#include <QTimeZone>
#include <algorithm>
#include <stdexcept>

#include "core/app_paths.h"
#include "core/data_files.h"
#include "core/json_text.h"
#include "core/version.h"

namespace corvell {

// Warnings show by default; lower levels of this category stay silent until a logging rule turns
// them on.
Q_LOGGING_CATEGORY(lcReportStore, "corvell.reports.store", QtWarningMsg)

using nlohmann::ordered_json;

namespace {

// Two hex digits stand for one byte, so 16 digits keep the first 8 bytes of the digest.
std::string sha256Prefix16(const QByteArray& bytes) {
  return QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex().left(16).toStdString();
}

// The separator goes before each part but the first, so an empty list gives "" and a single part
// stands alone.
std::string join(const std::vector<std::string>& parts, const char* separator) {
  std::string out;
  for (size_t i = 0; i < parts.size(); ++i) {
    if (i) out += separator;
    out += parts[i];
  }
  return out;
}

// Writes null and does not leave the key out, so stored objects have the same set of keys;
// member() reads that null back as absent.
template <typename T>
ordered_json orNull(const std::optional<T>& value) {
  return value ? ordered_json(*value) : ordered_json(nullptr);
}

// The value under `key`, or null when the key is missing or holds null.
const ordered_json* member(const ordered_json& object, const char* key) {
  if (!object.is_object()) return nullptr;
  auto it = object.find(key);
  if (it == object.end() || it->is_null()) return nullptr;
  // Points into `object`, so it holds only while that object lives unchanged.
  return &*it;
}

std::string textOr(const ordered_json& object, const char* key) {
  const ordered_json* v = member(object, key);
  // The empty default covers a missing or null key only; get() throws on a present value that is
  // not a string.
  return v ? v->get<std::string>() : std::string();
}

// Keeps "absent" apart from an empty string, which textOr cannot, so null survives a load and save
// as null.
std::optional<std::string> optionalText(const ordered_json& object, const char* key) {
  const ordered_json* v = member(object, key);
  if (!v) return std::nullopt;
  return v->get<std::string>();
}

// Only a whole number counts: 1.5 for a byte count is a malformed store, not a rounding job.
std::int64_t integerOr(const ordered_json& object, const char* key) {
  const ordered_json* v = member(object, key);
  if (!v) return 0;
  // get<std::int64_t>() alone would cut 2.9 to 2 without a word, so the type is checked first.
  if (!v->is_number_integer())
    throw nlohmann::json::type_error::create(
        302, std::string("type must be integer, but is ") + v->type_name(), v);
  return v->get<std::int64_t>();
}

bool boolOr(const ordered_json& object, const char* key) {
  const ordered_json* v = member(object, key);
  // A number is not taken for a truth value: 1 under a boolean key throws.
  return v ? v->get<bool>() : false;
}

// A JSON value in its text form: strings as they are, everything else as JSON text (5, true).
std::string textForm(const ordered_json& value) {
  return value.is_string() ? value.get<std::string>() : value.dump();
}

std::vector<std::string> textList(const ordered_json& object, const char* key) {
  const ordered_json* v = member(object, key);
  if (!v) return {};
  // Needed because iterating over a JSON scalar yields the scalar itself: the string "a" would
  // pass as a list of one.
  if (!v->is_array())
    throw nlohmann::json::type_error::create(
        302, std::string("type must be array, but is ") + v->type_name(), v);
  std::vector<std::string> out;
  out.reserve(v->size());
  // Numbers in a list are accepted as text: [5, "x"] is read as "5" and "x", and the next save
  // writes both as strings.
  for (const auto& element : *v) out.push_back(textForm(element));
  return out;
}

QString storePath() {
  return dataFilePath(QString::fromLatin1(DriveAssessmentReportStore::kFileName));
}

void ensureDataDir() {
  // mkpath also succeeds when the folder is already there, so this can run before each load and
  // save.
  if (!QDir().mkpath(dataDir())) throw std::runtime_error("cannot create the data folder");
}

struct StoreContents {
  std::vector<DriveAssessmentReport> reports;
  bool unreadable = false;  // present but not a store we could read in full
};

StoreContents readStore(const QString& path) {
  StoreContents out;
  QFile file(path);
  // No file means an empty store, not an unreadable one: there is nothing to set aside.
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
  // setFileAside picks the first free name, so files set aside earlier are kept. When it fails the
  // store is still in place, and the caller must not write over it.
  if (const std::optional<QString> target = setFileAside(path)) {
    qCWarning(lcReportStore).noquote()
        << "[Reports] unreadable report store kept as" << QFileInfo(*target).fileName();
    return true;
  }
  return false;
}

// Said once per run, whatever the reason of each failed save.
void sayNotStored(const QString& error) {
  // The path is passed as the key, and noteDataProblem drops a repeat with the same component and
  // key. With the text as key, two failures with different reasons would both be announced.
  noteDataProblem(DataProblem::Kind::write, QStringLiteral("Reports"),
                  QStringLiteral("Assessment reports not stored: %1 (the file there is unchanged)")
                      .arg(error),
                  storePath());
}

}  // namespace

std::string DriveAssessmentReport::reportId() const {
  // Order and separators are part of the id: changing either changes the id of each stored report.
  // An absent health source counts as "". The time and the health percentage are left out, so
  // assessing a drive again with the same reasons, source and version gives the same id.
  const std::string key = appVersion + "|" + driveSerial + "|" + driveModel + "|" +
                          join(reasonCodes, ",") + "|" + healthSource.value_or(std::string());
  return sha256Prefix16(QByteArray::fromStdString(key));
}

std::string DriveAssessmentReport::hashMachineName(const std::string& name) {
  const QString normalised = QString::fromStdString(name).trimmed().toLower();
  // A blank name must not get the hash of an empty string, which would look like a real machine.
  if (normalised.isEmpty()) return {};
  return sha256Prefix16(normalised.toUtf8());
}

ordered_json DriveAssessmentReport::toJson() const {
  ordered_json j = ordered_json::object();
  // Written for whoever reads the JSON; fromJson ignores it and the id is computed afresh from the
  // fields.
  j["reportId"] = reportId();
  j["driveModel"] = driveModel;
  j["driveSerial"] = driveSerial;
  j["capacityBytes"] = capacityBytes;
  j["interfaceType"] = interfaceType;
  j["busType"] = busType;
  j["smartctlExitCode"] = smartctlExitCode;
  j["bridgeProtocol"] = bridgeProtocol;
  j["bridgeRetryNeeded"] = bridgeRetryNeeded;
  j["bridgeRetryProtocol"] = orNull(bridgeRetryProtocol);
  j["attrsPresent"] = attrsPresent;
  j["attrsMissing"] = attrsMissing;
  j["hasWearIndicator"] = hasWearIndicator;
  j["hasErrorCounters"] = hasErrorCounters;
  j["healthEstimated"] = healthEstimated;
  j["healthSource"] = orNull(healthSource);
  j["healthPercent"] = orNull(healthPercent);
  j["reasonCodes"] = reasonCodes;
  j["bhTag"] = bhTag;
  j["machineNameHash"] = machineNameHash;
  j["machineName"] = machineName;
  j["osName"] = osName;
  j["appVersion"] = appVersion;
  j["reportedAt"] = formatUtcIso(reportedAt);
  return j;
}

ordered_json DriveAssessmentReport::toUploadJson() const {
  // Starts from the full stored form, so a field added to toJson is uploaded too unless it is
  // erased here.
  ordered_json j = toJson();
  j.erase("machineName");
  // A hash already in the report wins; it is computed from the clear name only when empty.
  if (machineNameHash.empty()) j["machineNameHash"] = hashMachineName(machineName);
  return j;
}

DriveAssessmentReport DriveAssessmentReport::fromJson(const ordered_json& o) {
  DriveAssessmentReport r;
  r.driveModel = textOr(o, "driveModel");
  r.driveSerial = textOr(o, "driveSerial");
  r.capacityBytes = integerOr(o, "capacityBytes");
  r.interfaceType = textOr(o, "interfaceType");
  r.busType = textOr(o, "busType");
  r.smartctlExitCode = static_cast<int>(integerOr(o, "smartctlExitCode"));
  r.bridgeProtocol = textOr(o, "bridgeProtocol");
  r.bridgeRetryNeeded = boolOr(o, "bridgeRetryNeeded");
  r.bridgeRetryProtocol = optionalText(o, "bridgeRetryProtocol");
  r.attrsPresent = textList(o, "attrsPresent");
  r.attrsMissing = textList(o, "attrsMissing");
  r.hasWearIndicator = boolOr(o, "hasWearIndicator");
  r.hasErrorCounters = boolOr(o, "hasErrorCounters");
  r.healthEstimated = boolOr(o, "healthEstimated");
  r.healthSource = optionalText(o, "healthSource");
  // Whole numbers are fine here: 87 is read as 87.0.
  if (const ordered_json* v = member(o, "healthPercent")) r.healthPercent = v->get<double>();
  r.reasonCodes = textList(o, "reasonCodes");
  r.bhTag = textOr(o, "bhTag");
  r.machineNameHash = textOr(o, "machineNameHash");
  r.machineName = textOr(o, "machineName");
  r.osName = textOr(o, "osName");
  r.appVersion = textOr(o, "appVersion");
  const std::string reportedAt = textOr(o, "reportedAt");
  // A missing or unparsable time becomes the moment of reading, and the next save makes that time
  // permanent.
  r.reportedAt = parseIsoTimestamp(reportedAt).value_or(std::chrono::system_clock::now());
  return r;
}

// The version is part of reportId(), so the copy can have another id than the report it was made
// from.
DriveAssessmentReport DriveAssessmentReport::copyWith(std::string newOsName) const {
  DriveAssessmentReport copy = *this;
  copy.osName = std::move(newOsName);
  copy.appVersion = kAppVersion;
  return copy;
}

std::optional<std::vector<DriveAssessmentReport>> DriveAssessmentReportStore::parseStoreText(
    std::string_view text) {
  // An empty text is not valid JSON, so without this test a zero-byte file would count as
  // unreadable. fromRawData only wraps the text and does not copy it.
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
  // Must start as an array: a default-made value is null, and no reports would be saved as "null",
  // which parseStoreText refuses.
  ordered_json array = ordered_json::array();
  for (const auto& report : reports) array.push_back(report.toJson());
  // A stray byte in a drive model must not make the whole save fail.
  return array.dump(2, ' ', false, ordered_json::error_handler_t::replace);
}

std::vector<DriveAssessmentReport> DriveAssessmentReportStore::loadReports() {
  ensureDataDir();
  // The unreadable flag is dropped here; saveReports reads the file again and decides from its own
  // reading.
  return readStore(storePath()).reports;
}

std::optional<std::string> DriveAssessmentReportStore::saveReports(
    const std::vector<DriveAssessmentReport>& reports) {
  std::optional<QString> error;
  const QString path = storePath();
  try {
    ensureDataDir();
    // setAside runs only for an unreadable file, and only its failure stops the write; after a
    // successful rename the new store is written to the freed path.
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
    // saveReports is not reached when loading throws, so the failure is announced here before it
    // goes on to the caller.
    sayNotStored(QStringLiteral("cannot create the data folder %1")
                     .arg(QDir::toNativeSeparators(dataDir())));
    throw;
  }
  for (const DriveAssessmentReport& report : added) {
    // Also removes a report added earlier in this loop, so the last of two with one serial wins.
    // Stored A, B plus new A, C gives B, new A, C.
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
  // The file is rewritten even when nothing matched, so a write failure throws in that case as
  // well.
  if (const auto error = saveReports(reports)) throw std::runtime_error(*error);
  return dropped > 0;
}

}  // namespace corvell
