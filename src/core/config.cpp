/*
 * Loads, changes and saves the settings as one JSON file, and takes over what older installations
 * left in two other places. load lets the two migrations create the file when it is missing, then
 * parses it, fills in a blank identity and looks for a bundled smartctl. update reads the file
 * again, applies the caller's change and writes the whole file back, so it builds on what is on
 * disk and not on an object loaded earlier. Writes go through a temporary file and a rename, and
 * the path is worked out anew for each operation.
 */
#include "core/config.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <array>
#include <cstdio>
#include <filesystem>
#include <stdexcept>
#include <system_error>

#include "core/app_paths.h"
#include "core/json_text.h"

#ifdef Q_OS_WIN
#include <io.h>
#else
#include <unistd.h>
#endif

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
  // An empty override counts as none, so setting an empty path brings the usual one back.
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

// Absent and "" are treated alike, because a settings file can hold either null or an empty string
// for a field.
bool isEmpty(const std::optional<QString>& value) {
  return !value || value->isEmpty();
}

void printConfigLine(const QString& message) {
  const QByteArray line = "[Config] " + message.toUtf8() + "\n";
  std::fwrite(line.constData(), 1, static_cast<size_t>(line.size()), stdout);
  // Without the flush the line could sit in the buffer for a long time when standard output is a
  // pipe or a file.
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
  // Replaced by hand because Qt takes a backslash for a separator only on Windows.
  unified.replace(QLatin1Char('\\'), QLatin1Char('/'));
  // On Windows, "C:\App\tools\..\Data" and "c:/app/data" both end up as "c:/app/data".
  return QDir::cleanPath(QFileInfo(unified).absoluteFilePath()).toCaseFolded();
}

bool samePath(const QString& a, const QString& b) {
  return pathKey(a) == pathKey(b);
}

bool strictlyInside(const QString& path, const QString& folder) {
  QString prefix = pathKey(folder);
  // The closing slash makes the prefix end at a folder boundary: without it "c:/app2/x" would
  // count as inside "c:/app". The folder itself is not inside either, since its key is shorter
  // than the prefix.
  if (!prefix.endsWith(QLatin1Char('/'))) prefix += QLatin1Char('/');
  const QString key = pathKey(path);
  return key.size() > prefix.size() && key.startsWith(prefix);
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

void syncToDisk(QFile& file) {
#ifdef Q_OS_WIN
  _commit(file.handle());
#else
  ::fsync(file.handle());
#endif
}

// Temporary file beside the target, flushed to disk, then renamed over it: a reader sees the old
// or the new file, never half of one.
void writeFileAtomically(const QString& path, const QByteArray& bytes) {
  const QString folder = QFileInfo(path).absolutePath();
  if (!QDir(folder).exists() && !QDir().mkpath(folder)) {
    throw ConfigSaveError(QStringLiteral("Cannot create folder %1").arg(folder));
  }
  // In the same folder as the target, so the rename stays on one volume; a rename across volumes
  // would fail.
  const QString tmpPath = path + QStringLiteral(".tmp");
  QFile tmp(tmpPath);
  if (!tmp.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
    throw ConfigSaveError(QStringLiteral("Cannot write %1: %2").arg(tmpPath, tmp.errorString()));
  }
  if (tmp.write(bytes) != bytes.size() || !tmp.flush()) {
    // Taken before close(), which may change the error text.
    const QString reason = tmp.errorString();
    tmp.close();
    QFile::remove(tmpPath);
    throw ConfigSaveError(QStringLiteral("Cannot write %1: %2").arg(tmpPath, reason));
  }
  // flush() only hands the bytes to the system. Without this step a power failure after the rename
  // could leave the new file in place with contents that never reached the disk.
  syncToDisk(tmp);
  // Has to be closed before the rename: Windows refuses to rename a file that is held open this
  // way.
  tmp.close();
  std::error_code error;
  // Replaces the target in one step (MoveFileEx with replace on Windows).
  std::filesystem::rename(QFileInfo(tmpPath).filesystemAbsoluteFilePath(),
                          QFileInfo(path).filesystemAbsoluteFilePath(), error);
  if (error) {
    // The target still has its old contents at this point, so only the temporary file needs
    // clearing away.
    QFile::remove(tmpPath);
    throw ConfigSaveError(
        QStringLiteral("Cannot replace %1: %2").arg(path, QString::fromStdString(error.message())));
  }
}

QByteArray encode(const CVConfig& config) {
  return QByteArray::fromStdString(config.toJson().dump(2));
}

// An absent value is written as null and not left out, so the saved file shows every field by
// name.
Json optionalText(const std::optional<QString>& value) {
  return value ? Json(value->toStdString()) : Json(nullptr);
}

// A missing key and null both mean absent. A value of another type throws, which load turns into
// defaults and update into a ConfigSaveError.
std::optional<QString> readText(const Json& map, const char* key) {
  const auto it = map.find(key);
  if (it == map.end() || it->is_null()) return std::nullopt;
  return QString::fromStdString(it->get<std::string>());
}

bool readFlag(const Json& map, const char* key, bool fallback) {
  const auto it = map.find(key);
  if (it == map.end() || it->is_null()) return fallback;
  return it->get<bool>();
}

qint64 readInteger(const Json& map, const char* key, qint64 fallback) {
  const auto it = map.find(key);
  if (it == map.end() || it->is_null()) return fallback;
  // 24.0 or 2.4e1 are not integers here, though the library would truncate them quietly.
  if (!it->is_number_integer()) {
    // Thrown as the library's own type error, so a number of the wrong kind is handled like any
    // other mistyped field.
    throw Json::type_error::create(
        302, std::string("type must be integer, but is ") + it->type_name(), &*it);
  }
  return it->get<qint64>();
}

QString readTextOr(const Json& map, const char* key, const QString& fallback) {
  return readText(map, key).value_or(fallback);
}

// Second-generation values may be of any JSON type: take their text, trimmed; blank is absent.
std::optional<QString> legacyValue(const Json& data, const char* key) {
  const auto it = data.find(key);
  if (it == data.end() || it->is_null()) return std::nullopt;
  // The number 4711 becomes "4711" and true becomes "true". Strings need their own branch because
  // dump would keep the quotation marks around them.
  const std::string text = it->is_string() ? it->get<std::string>() : it->dump();
  const QString trimmed = QString::fromStdString(text).trimmed();
  if (trimmed.isEmpty()) return std::nullopt;
  return trimmed;
}

}  // namespace

// One field of the wrong type throws, and no half-filled config comes out. A new setting has to be
// added both here and in toJson: toJson writes the fields it names and nothing else, so one
// missing there is lost at the next save.
CVConfig CVConfig::fromJson(const Json& map) {
  if (!map.is_object()) {
    throw Json::type_error::create(
        302, std::string("type must be object, but is ") + map.type_name(), &map);
  }
  CVConfig c;
  c.email = readText(map, "email");
  c.phone = readText(map, "phone");
  c.name = readText(map, "name");
  c.bhTag = readText(map, "bhTag");
  c.testMode = readFlag(map, "testMode", false);
  c.autoStart = readFlag(map, "autoStart", true);
  c.scanIntervalHours = readInteger(map, "scanIntervalHours", 24);
  c.speedTestIntervalDays = readInteger(map, "speedTestIntervalDays", 30);
  c.wkey = readText(map, "wkey");
  c.compId = readText(map, "compId");
  c.machineName = readText(map, "machineName");
  c.configDir = readTextOr(map, "configDir", QString());
  c.smartctlPath = readTextOr(map, "smartctlPath", QStringLiteral("smartctl"));
  c.theme = readTextOr(map, "theme", QStringLiteral("light"));
  c.hwSystemUuid = readText(map, "hwSystemUuid");
  c.hwBaseboardSerial = readText(map, "hwBaseboardSerial");
  c.batteryName = readText(map, "batteryName");
  c.batteryManufacturer = readText(map, "batteryManufacturer");
  c.batterySerialNumber = readText(map, "batterySerialNumber");
  c.laptopModel = readText(map, "laptopModel");
  c.alertsEnabled = readFlag(map, "alertsEnabled", true);
  return c;
}

Json CVConfig::toJson() const {
  // The ordered JSON type keeps insertion order, so the order of these lines is the order in the
  // file.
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
  // The older location in the home folder is used only when the variable names no data folder and
  // the program's own folder is not known either.
  if (qEnvironmentVariableIsEmpty("CORVELL_DATA_DIR") && executableDir().isEmpty()) {
    return legacyPath();
  }
  return QDir::toNativeSeparators(dataFilePath(QStringLiteral("config.json")));
}

QString CVConfig::legacyPath() {
  QString home = qEnvironmentVariable("HOME");
  // HOME is often unset on Windows, where USERPROFILE takes its place. With neither, the path is
  // relative to the current folder.
  if (home.isEmpty()) home = qEnvironmentVariable("USERPROFILE");
  if (home.isEmpty()) home = QStringLiteral(".");
  return QDir::toNativeSeparators(
      QDir(home).filePath(QStringLiteral(".config/corvell-v3/config.json")));
}

CVConfig CVConfig::load() {
  const QString path = defaultPath();
  // Each of the two does nothing once the file exists, so the order decides which older file wins:
  // after a successful CV2 takeover the second call finds a config.json and returns.
  migrateLegacyCV2Config(path);
  migrateLegacyConfig(path);

  CVConfig config;
  try {
    // A missing or unreadable file gives no value here, and the config keeps its defaults.
    if (const auto json = readJsonFile(path); json && json->is_object()) {
      config = fromJson(*json);
    }
  } catch (const std::exception&) {
    // A broken file loads as defaults and stays as it is: nothing is lost by reading it.
    config = CVConfig();
  }
  // Overrules what the file says: the folder it was read from is what counts, even if the file was
  // copied from elsewhere.
  config.configDir = folderOf(path);

  // Recovery is an extra step, and an error in it must not keep the program from its settings.
  try {
    config.recoverBlankIdentity(path);
  } catch (const std::exception&) {
  }

  // Comes after the recovery, whose save would otherwise write the bundled path into the file. An
  // empty setting and the bare name both mean that no particular program was chosen.
  if (config.smartctlPath.isEmpty() || config.smartctlPath == QStringLiteral("smartctl")) {
    const QFileInfo bundled(QDir(executableDir()).filePath(QStringLiteral("tools/smartctl.exe")));
    if (bundled.isFile())
      config.smartctlPath = QDir::toNativeSeparators(bundled.absoluteFilePath());
  }
  return config;
}

void CVConfig::save() {
  const QString path = defaultPath();
  writeFileAtomically(path, encode(*this));
  // Reached only after a successful write, since a failed one throws ConfigSaveError. The object
  // then names the folder its file is in.
  configDir = folderOf(path);
}

CVConfig CVConfig::update(const std::function<void(CVConfig&)>& change) {
  const QString path = defaultPath();
  CVConfig fresh;
  if (QFileInfo::exists(path)) {
    // Read as it is on disk: no takeover, no bundled smartctl, nothing but the named change.
    const auto json = readJsonFile(path);
    // Refuses instead of starting from defaults: saving defaults plus one change would wipe the
    // remaining settings of a file that may only be unreadable for the moment.
    if (!json || !json->is_object()) {
      throw ConfigSaveError(QStringLiteral("Cannot read %1; left as it is").arg(path));
    }
    try {
      fresh = fromJson(*json);
    } catch (const std::exception&) {
      throw ConfigSaveError(QStringLiteral("Cannot read %1; left as it is").arg(path));
    }
  } else {
    // With no file yet, the takeover from older installations has to run first. Saving a fresh
    // file without it would stop the migrations for good, as they act only while the file is
    // missing.
    fresh = load();
  }
  fresh.configDir = folderOf(path);
  // Runs before anything is written here, so an exception from the callback reaches the caller
  // without its change being saved.
  change(fresh);
  fresh.save();
  return fresh;
}

QString CVConfig::resolveSmartctlPath() const {
  // Only a smartctl shipped inside the program's own folder is ever run: the setting is user
  // editable, the program may run elevated.
  const QString appDir = QFileInfo(executableDir()).absoluteFilePath();
  // Stays empty when the program's folder holds no tools/smartctl.exe; the tests below rely on
  // that.
  QString bundled;
  if (!appDir.isEmpty()) {
    const QFileInfo candidate(QDir(appDir).filePath(QStringLiteral("tools/smartctl.exe")));
    if (candidate.isFile()) bundled = candidate.absoluteFilePath();
  }

  const QString configured = smartctlPath.trimmed();
  // The bare name is no path, so it goes straight to the choice at the end.
  if (!configured.isEmpty() && configured.toLower() != QStringLiteral("smartctl")) {
    const QString absolute = QFileInfo(configured).absoluteFilePath();
    const QString fileName = QFileInfo(absolute).fileName().toLower();
    // The name is checked as well as the place, so the setting cannot pick some other program from
    // the same folder.
    if (fileName == QStringLiteral("smartctl.exe") || fileName == QStringLiteral("smartctl")) {
      const bool isBundled = !bundled.isEmpty() && samePath(absolute, bundled);
      // With the program in C:\App, both C:\App\tools\smartctl.exe and C:\App\old\smartctl.exe are
      // accepted, while C:\Other\smartctl.exe is ignored. The comparison goes through pathKey, so
      // case and ".." make no difference.
      if (isBundled || (!appDir.isEmpty() && strictlyInside(absolute, appDir))) {
        return QDir::toNativeSeparators(absolute);
      }
    }
  }
  return bundled.isEmpty() ? QStringLiteral("smartctl") : QDir::toNativeSeparators(bundled);
}

std::optional<CVConfig> CVConfig::readCV2LegacyConfig() {
  const QString path = cv2LegacyPath();
  if (!QFileInfo::exists(path)) return std::nullopt;
  const auto json = readJsonFile(path);
  // An unreadable or broken file is treated like a missing one: there is nothing to take over.
  if (!json) return std::nullopt;
  return fromCV2LegacyJson(*json);
}

std::optional<CVConfig> CVConfig::fromCV2LegacyJson(const Json& document) {
  if (!document.is_object()) return std::nullopt;
  const auto data = document.find("data");
  // The values sit one level down, in "data". An empty object there still gives a record, one
  // without any identity, which recoverBlankIdentity can fill in later.
  if (data == document.end() || !data->is_object()) return std::nullopt;
  // Only the six fields below are filled. The others keep their defaults, so name, hardware and
  // battery details can still come from the CV3 file during recovery.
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
  // Where the default path is the older path itself, the file must not serve as a source for its
  // own recovery.
  if (!QFileInfo::exists(legacy) || samePath(legacy, path)) return std::nullopt;
  try {
    const auto json = readJsonFile(legacy);
    if (!json || !json->is_object()) return std::nullopt;
    return fromJson(*json);
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

void CVConfig::migrateLegacyCV2Config(const QString& path) {
  // A file that exists is left alone here, even one that does not parse.
  if (QFileInfo::exists(path)) return;
  try {
    // Errors from reading or writing are caught and printed below. The file is then still missing,
    // and migrateLegacyConfig gets its turn.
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
    // The bytes are passed on without being parsed, so keys this program does not know survive
    // until the first save.
    writeFileAtomically(path, bytes);
  } catch (const ConfigSaveError&) {
    // As before: the next start tries again; the older file is untouched.
  }
}

void CVConfig::recoverBlankIdentity(const QString& path) {
  // The tag alone decides: a config that has one is taken as it is, even with other identity
  // fields blank.
  if (!isEmpty(bhTag)) return;
  std::vector<CVConfig> candidates;
  // CV2 goes first, and a later candidate fills only what is still blank, so CV2 wins where both
  // have a value.
  if (auto cv2 = readCV2LegacyConfig()) candidates.push_back(std::move(*cv2));
  if (auto cv3 = readCV3LegacyConfig(path)) candidates.push_back(std::move(*cv3));
  bool changed = false;
  for (const CVConfig& candidate : candidates) {
    // The call stands to the left of || on purpose: the other way round, it would be skipped once
    // `changed` is true and the second candidate would add nothing.
    changed = backfillEmptyFrom(candidate) || changed;
    // If CV2 has only an email and CV3 a tag and a phone number, the result combines all three. If
    // CV2 has the tag, CV3 is not used at all.
    if (!isEmpty(bhTag)) break;
  }
  // Without this, a machine with a blank tag and nothing to recover would rewrite its config at
  // each load.
  if (!changed) return;
  try {
    save();
  } catch (const ConfigSaveError&) {
    // Still recovered in memory; the next load tries again.
  }
  printConfigLine(
      QStringLiteral("Recovered blank BH identity from legacy config (bhTag=%1, email=%2, "
                     "compId=%3)")
          .arg(orNull(bhTag), redacted(email), orNull(compId)));
}

bool CVConfig::backfillEmptyFrom(const CVConfig& other) {
  bool changed = false;
  for (auto field : kIdentityFields) {
    // Values already here win, and a blank in `other` is no reason to report a change.
    if (isEmpty(this->*field) && !isEmpty(other.*field)) {
      this->*field = other.*field;
      changed = true;
    }
  }
  return changed;
}

namespace testing {
void setCV2LegacyPath(const QString& path) {
  // Holds for the whole process until it is set again.
  cv2PathOverride() = path;
}
}  // namespace testing

}  // namespace corvell
