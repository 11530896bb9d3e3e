#include "core/store/config.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <array>
#include <climits>
#include <cstdio>
#include <filesystem>
#include <stdexcept>
#include <system_error>

#include "core/base/app_paths.h"
#include "core/base/data_files.h"
#include "core/base/json_text.h"
#include "core/base/store_lock.h"

namespace corvell {

using Json = nlohmann::ordered_json;

ConfigSaveError::ConfigSaveError(const QString& message)
    : std::runtime_error(message.toStdString()) {}

namespace {

const QString kCV2LegacyPath = QStringLiteral("C:\\ProgramData\\corvell\\corvell.json");

QString& cv2PathOverride() {
  static QString path;
  return path;
}

QString cv2LegacyPath() {
  return cv2PathOverride().isEmpty() ? kCV2LegacyPath : cv2PathOverride();
}

// Fields that make up a customer's identity, in the order the legacy recovery fills them.
constexpr std::array<std::optional<QString> CVConfig::*, 13> kIdentityFields = {
    &CVConfig::bhTag,
    &CVConfig::email,
    &CVConfig::phone,
    &CVConfig::name,
    &CVConfig::wkey,
    &CVConfig::compId,
    &CVConfig::machineName,
    &CVConfig::hwSystemUuid,
    &CVConfig::hwBaseboardSerial,
    &CVConfig::batteryName,
    &CVConfig::batteryManufacturer,
    &CVConfig::batterySerialNumber,
    &CVConfig::laptopModel,
};

bool isEmpty(const std::optional<QString>& value) {
  return !value || value->isEmpty();
}

void printConfigLine(const QString& message) {
  const QByteArray line = "[Config] " + message.toUtf8() + "\n";
  std::fwrite(line.constData(), 1, static_cast<size_t>(line.size()), stdout);
  std::fflush(stdout);
}

QString orNull(const std::optional<QString>& value) {
  return value ? *value : QStringLiteral("null");
}

// Contact details never reach a log: say only whether one is there.
QString redacted(const std::optional<QString>& value) {
  return value ? QStringLiteral("<redacted>") : QStringLiteral("null");
}

QString folderOf(const QString& path) {
  return QDir::toNativeSeparators(QFileInfo(path).absolutePath());
}

// Windows rules: letter case and separator style do not matter.
QString pathKey(const QString& path) {
  QString unified = path;
  unified.replace(QLatin1Char('\\'), QLatin1Char('/'));
  return QDir::cleanPath(QFileInfo(unified).absoluteFilePath()).toCaseFolded();
}

bool samePath(const QString& a, const QString& b) {
  return pathKey(a) == pathKey(b);
}

// Nullopt when the file cannot be read, is not JSON, or nests far deeper than any settings file:
// the text form of such a value would overflow the stack.
std::optional<Json> readJsonFile(const QString& path) {
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) return std::nullopt;
  const QByteArray bytes = file.readAll();
  try {
    return parseBoundedJson(std::string_view(bytes.constData(), static_cast<size_t>(bytes.size())));
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

// Through the program's one checked replace: a reader sees the old or the new file, never half
// of one, and a full disk leaves the old one whole.
void writeFileAtomically(const QString& path, const QByteArray& bytes) {
  if (const std::optional<QString> error = replaceFile(path, bytes)) throw ConfigSaveError(*error);
}

QByteArray encode(const CVConfig& config) {
  return QByteArray::fromStdString(config.toJson().dump(2));
}

Json optionalText(const std::optional<QString>& value) {
  return value ? Json(value->toStdString()) : Json(nullptr);
}

// Reads one member at a time: a value of the wrong type costs that member only (it takes its
// default), and its key is noted in `ignored`.
class FieldReader {
 public:
  FieldReader(const Json& map, std::vector<IgnoredConfigKey>* ignored)
      : map_(map), ignored_(ignored) {}

  std::optional<QString> text(const char* key) {
    const Json* v = value(key);
    if (!v) return std::nullopt;
    if (!v->is_string()) return wrong(key, "text", *v), std::nullopt;
    return QString::fromStdString(v->get<std::string>());
  }
  QString textOr(const char* key, const QString& fallback) {
    return text(key).value_or(fallback);
  }
  bool flag(const char* key, bool fallback) {
    const Json* v = value(key);
    if (!v) return fallback;
    if (!v->is_boolean()) return wrong(key, "true or false", *v), fallback;
    return v->get<bool>();
  }
  // 24.0 or 2.4e1 are not integers here, though the library would truncate them quietly.
  qint64 integer(const char* key, qint64 fallback) {
    const Json* v = value(key);
    if (!v) return fallback;
    if (!v->is_number_integer() || (v->is_number_unsigned() && v->get<quint64>() > quint64(LLONG_MAX)))
      return wrong(key, "a whole number", *v), fallback;
    return v->get<qint64>();
  }

 private:
  const Json* value(const char* key) const {
    const auto it = map_.find(key);
    return it == map_.end() || it->is_null() ? nullptr : &*it;
  }
  void wrong(const char* key, const char* expected, const Json& found) {
    if (ignored_) ignored_->push_back({QString::fromLatin1(key), QString::fromLatin1(expected),
                                       QString::fromLatin1(found.type_name())});
  }

  const Json& map_;
  std::vector<IgnoredConfigKey>* ignored_;
};

// Second-generation values may be of any JSON type: take their text, trimmed; blank is absent.
std::optional<QString> legacyValue(const Json& data, const char* key) {
  const auto it = data.find(key);
  if (it == data.end() || it->is_null()) return std::nullopt;
  const std::string text = it->is_string() ? it->get<std::string>() : it->dump();
  const QString trimmed = QString::fromStdString(text).trimmed();
  if (trimmed.isEmpty()) return std::nullopt;
  return trimmed;
}

}  // namespace

CVConfig CVConfig::fromJson(const Json& map, std::vector<IgnoredConfigKey>* ignored) {
  if (!map.is_object()) {
    throw Json::type_error::create(
        302, std::string("type must be object, but is ") + map.type_name(), &map);
  }
  FieldReader r(map, ignored);
  CVConfig c;
  c.email = r.text("email");
  c.phone = r.text("phone");
  c.name = r.text("name");
  c.bhTag = r.text("bhTag");
  c.testMode = r.flag("testMode", false);
  c.autoStart = r.flag("autoStart", true);
  c.scanIntervalHours = r.integer("scanIntervalHours", 24);
  c.speedTestIntervalDays = r.integer("speedTestIntervalDays", 30);
  c.wkey = r.text("wkey");
  c.compId = r.text("compId");
  c.machineName = r.text("machineName");
  c.configDir = r.textOr("configDir", QString());
  c.smartctlPath = r.textOr("smartctlPath", QStringLiteral("smartctl"));
  c.theme = r.textOr("theme", QStringLiteral("light"));
  c.hwSystemUuid = r.text("hwSystemUuid");
  c.hwBaseboardSerial = r.text("hwBaseboardSerial");
  c.batteryName = r.text("batteryName");
  c.batteryManufacturer = r.text("batteryManufacturer");
  c.batterySerialNumber = r.text("batterySerialNumber");
  c.laptopModel = r.text("laptopModel");
  c.alertsEnabled = r.flag("alertsEnabled", true);
  return c;
}

ConfigFile CVConfig::readFile(const QString& path) {
  ConfigFile out;
  QFile file(path);
  if (!file.exists()) return out;
  out.exists = true;
  if (!file.open(QIODevice::ReadOnly)) {
    out.problem = file.errorString();
    return out;
  }
  const QByteArray bytes = file.readAll();
  if (file.error() != QFileDevice::NoError) {
    out.problem = file.errorString();
    return out;
  }
  Json json;
  try {
    json = parseBoundedJson(std::string_view(bytes.constData(), static_cast<size_t>(bytes.size())));
  } catch (const std::exception&) {
    out.problem = QStringLiteral("not valid JSON");
    return out;
  }
  if (!json.is_object()) {
    out.problem = QStringLiteral("not a JSON object");
    return out;
  }
  out.record = fromJson(json, &out.ignored);
  return out;
}

void ConfigFile::sayProblems(const QString& path) const {
  const QString file = QDir::toNativeSeparators(path);
  if (problem) {
    noteDataProblem(DataProblem::Kind::read, QStringLiteral("Config"),
                    QStringLiteral("Settings file %1 could not be read (%2): its settings are not "
                                   "used, and it is left as it is")
                        .arg(file, *problem));
  }
  for (const IgnoredConfigKey& key : ignored) {
    noteDataProblem(DataProblem::Kind::read, QStringLiteral("Config"),
                    QStringLiteral("Settings file %1: \"%2\" must be %3, not %4; the default is "
                                   "used for it")
                        .arg(file, key.key, key.expected, key.found));
  }
}

Json CVConfig::toJson() const {
  Json j = Json::object();
  j["email"] = optionalText(email);
  j["phone"] = optionalText(phone);
  j["name"] = optionalText(name);
  j["bhTag"] = optionalText(bhTag);
  j["testMode"] = testMode;
  j["autoStart"] = autoStart;
  j["scanIntervalHours"] = scanIntervalHours;
  j["speedTestIntervalDays"] = speedTestIntervalDays;
  j["wkey"] = optionalText(wkey);
  j["compId"] = optionalText(compId);
  j["machineName"] = optionalText(machineName);
  j["configDir"] = configDir.toStdString();
  j["smartctlPath"] = smartctlPath.toStdString();
  j["theme"] = theme.toStdString();
  j["hwSystemUuid"] = optionalText(hwSystemUuid);
  j["hwBaseboardSerial"] = optionalText(hwBaseboardSerial);
  j["batteryName"] = optionalText(batteryName);
  j["batteryManufacturer"] = optionalText(batteryManufacturer);
  j["batterySerialNumber"] = optionalText(batterySerialNumber);
  j["laptopModel"] = optionalText(laptopModel);
  j["alertsEnabled"] = alertsEnabled;
  return j;
}

QString CVConfig::defaultPath() {
  if (qEnvironmentVariableIsEmpty("CORVELL_DATA_DIR") && executableDir().isEmpty()) {
    return legacyPath();
  }
  return QDir::toNativeSeparators(dataFilePath(QStringLiteral("config.json")));
}

QString CVConfig::legacyPath() {
  QString home = qEnvironmentVariable("HOME");
  if (home.isEmpty()) home = qEnvironmentVariable("USERPROFILE");
  if (home.isEmpty()) home = QStringLiteral(".");
  return QDir::toNativeSeparators(
      QDir(home).filePath(QStringLiteral(".config/corvell-v3/config.json")));
}

CVConfig CVConfig::load() {
  const QString path = defaultPath();
  migrateLegacyCV2Config(path);
  migrateLegacyConfig(path);

  // Field by field: a wrongly typed value costs that value only, and is said once.
  const ConfigFile file = readFile(path);
  file.sayProblems(path);
  CVConfig config = file.record.value_or(CVConfig());
  config.configDir = folderOf(path);
  // A load never writes a file it could not read: the takeover waits until it can be read, or
  // until a save from Settings or Setup sets it aside.
  if (file.exists && !file.record) return config;

  try {
    config.recoverBlankIdentity(path);
  } catch (const std::exception&) {
  }

  return config;
}

namespace {
// Both programs change config.json: each read, change and write holds its lock file.
void throwIfRefused(const StoreLock& lock) {
  if (lock.refused()) throw ConfigSaveError(*lock.refused() + QStringLiteral("; left as it is"));
}
}  // namespace

void CVConfig::save() {
  const QString path = defaultPath();
  const StoreLock lock(path);
  throwIfRefused(lock);
  // A whole record replaces the file; one that could not be read is kept aside, not lost.
  if (const ConfigFile file = readFile(path); file.exists && !file.record) {
    if (!setFileAside(path)) {
      throw ConfigSaveError(QStringLiteral("%1 could not be read, nor set aside; left as it is")
                                .arg(QDir::toNativeSeparators(path)));
    }
  }
  writeFileAtomically(path, encode(*this));
  configDir = folderOf(path);
}

CVConfig CVConfig::update(const std::function<void(CVConfig&)>& change, IfUnreadable ifUnreadable) {
  const QString path = defaultPath();
  const StoreLock lock(path);
  throwIfRefused(lock);
  CVConfig fresh;
  const ConfigFile file = readFile(path);
  if (file.record) {
    // Read as it is on disk: no takeover, nothing but the named change.
    fresh = *file.record;
  } else if (file.exists) {
    file.sayProblems(path);
    if (ifUnreadable == IfUnreadable::keep) {
      throw ConfigSaveError(QStringLiteral("%1 could not be read (%2); left as it is")
                                .arg(QDir::toNativeSeparators(path), file.problem.value_or(QString())));
    }
    if (!setFileAside(path)) {
      throw ConfigSaveError(QStringLiteral("%1 could not be read, nor set aside; left as it is")
                                .arg(QDir::toNativeSeparators(path)));
    }
    fresh = load();
  } else {
    fresh = load();
  }
  fresh.configDir = folderOf(path);
  change(fresh);
  fresh.save();
  return fresh;
}

std::optional<CVConfig> CVConfig::readCV2LegacyConfig() {
  const QString path = cv2LegacyPath();
  if (!QFileInfo::exists(path)) return std::nullopt;
  const auto json = readJsonFile(path);
  if (!json) return std::nullopt;
  return fromCV2LegacyJson(*json);
}

std::optional<CVConfig> CVConfig::fromCV2LegacyJson(const Json& document) {
  if (!document.is_object()) return std::nullopt;
  const auto data = document.find("data");
  if (data == document.end() || !data->is_object()) return std::nullopt;
  CVConfig c;
  c.bhTag = legacyValue(*data, "bhTag");
  c.email = legacyValue(*data, "user_email");
  c.phone = legacyValue(*data, "phone_number");
  c.wkey = legacyValue(*data, "wkey");
  c.machineName = legacyValue(*data, "computerName");
  c.compId = legacyValue(*data, "id_computer");
  return c;
}

std::optional<CVConfig> CVConfig::readCV3LegacyConfig(const QString& path) {
  const QString legacy = legacyPath();
  if (!QFileInfo::exists(legacy) || samePath(legacy, path)) return std::nullopt;
  return readFile(legacy).record;
}

void CVConfig::migrateLegacyCV2Config(const QString& path) {
  if (QFileInfo::exists(path)) return;
  try {
    // The other program may be taking over at the same moment: the first one does.
    const StoreLock lock(path);
    throwIfRefused(lock);
    if (QFileInfo::exists(path)) return;
    auto record = readCV2LegacyConfig();
    if (!record) return;
    record->configDir = folderOf(path);
    writeFileAtomically(path, encode(*record));
    printConfigLine(QStringLiteral("Migrated CV2 legacy config from %1 (bhTag=%2, email=%3, "
                                   "machineName=%4, compId=%5)")
                        .arg(cv2LegacyPath(), orNull(record->bhTag), redacted(record->email),
                             orNull(record->machineName), orNull(record->compId)));
  } catch (const std::exception& e) {
    printConfigLine(QStringLiteral("CV2 legacy migration skipped: ") + QString::fromUtf8(e.what()));
  }
}

void CVConfig::migrateLegacyConfig(const QString& path) {
  if (QFileInfo::exists(path)) return;
  const QString legacy = legacyPath();
  if (!QFileInfo::exists(legacy) || samePath(legacy, path)) return;
  // The older file's bytes go through the same temporary file and rename as every save: a copy
  // cut short (QFile::copy writes the target in place on Windows) would leave a config.json that
  // exists, so the takeover never runs again, and that does not load.
  QFile source(legacy);
  if (!source.open(QIODevice::ReadOnly)) return;
  const QByteArray bytes = source.readAll();
  if (source.error() != QFileDevice::NoError) return;
  try {
    const StoreLock lock(path);
    throwIfRefused(lock);
    if (QFileInfo::exists(path)) return;
    writeFileAtomically(path, bytes);
  } catch (const ConfigSaveError&) {
    // As before: the next start tries again; the older file is untouched.
  }
}

void CVConfig::recoverBlankIdentity(const QString& path) {
  if (!isEmpty(bhTag)) return;
  std::vector<CVConfig> candidates;
  if (auto cv2 = readCV2LegacyConfig()) candidates.push_back(std::move(*cv2));
  if (auto cv3 = readCV3LegacyConfig(path)) candidates.push_back(std::move(*cv3));
  bool changed = false;
  for (const CVConfig& candidate : candidates) {
    changed = backfillEmptyFrom(candidate) || changed;
    if (!isEmpty(bhTag)) break;
  }
  if (!changed) return;
  // Only what was filled is stored, into config.json as it is now; a file that cannot be read
  // (it may have been replaced since the load) is never written over.
  try {
    const StoreLock lock(path);
    throwIfRefused(lock);
    const ConfigFile file = readFile(path);
    if (file.exists && !file.record) {
      throw ConfigSaveError(
          QStringLiteral("%1 could not be read (%2); left as it is")
              .arg(QDir::toNativeSeparators(path), file.problem.value_or(QString())));
    }
    CVConfig stored = *this;
    if (file.record) {
      stored = *file.record;
      stored.configDir = configDir;
      stored.backfillEmptyFrom(*this);
    }
    writeFileAtomically(path, encode(stored));
  } catch (const ConfigSaveError& e) {
    // Still recovered in memory; the next load tries again.
    noteDataProblem(DataProblem::Kind::write, QStringLiteral("Config"),
                    QStringLiteral("Settings taken over from an older installation not stored: ") +
                        QString::fromUtf8(e.what()));
  }
  printConfigLine(
      QStringLiteral("Recovered blank BH identity from legacy config (bhTag=%1, email=%2, "
                     "compId=%3)")
          .arg(orNull(bhTag), redacted(email), orNull(compId)));
}

bool CVConfig::backfillEmptyFrom(const CVConfig& other) {
  bool changed = false;
  for (auto field : kIdentityFields) {
    if (isEmpty(this->*field) && !isEmpty(other.*field)) {
      this->*field = other.*field;
      changed = true;
    }
  }
  return changed;
}

namespace testing {
void setCV2LegacyPath(const QString& path) {
  cv2PathOverride() = path;
}
}  // namespace testing

}  // namespace corvell
