#include "core/store/history_store.h"

#include <algorithm>
#include <cctype>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QVariant>
#include <QStringList>
#include <atomic>
#include <map>
#include <utility>

#include "core/base/app_paths.h"
#include "core/base/data_files.h"
#include "core/base/json_text.h"

namespace corvell {


namespace {

constexpr std::int64_t kDayMs = 24LL * 60 * 60 * 1000;

std::int64_t toMs(Timestamp t) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(t.time_since_epoch()).count();
}

Timestamp fromMs(std::int64_t ms) {
  return Timestamp(std::chrono::duration_cast<Timestamp::duration>(std::chrono::milliseconds(ms)));
}

QVariant sqlValue(const std::optional<std::int64_t>& v) {
  return v ? QVariant(static_cast<qlonglong>(*v)) : QVariant();
}
QVariant sqlValue(const std::optional<int>& v) {
  return v ? QVariant(*v) : QVariant();
}
QVariant sqlValue(const std::optional<double>& v) {
  return v ? QVariant(*v) : QVariant();
}
QVariant sqlValue(const std::optional<std::string>& v) {
  return v ? QVariant(QString::fromStdString(*v)) : QVariant();
}
QVariant sqlValue(const std::string& v) {
  return QString::fromStdString(v);
}

std::optional<std::int64_t> readInt(const QVariant& v) {
  if (v.isNull()) return std::nullopt;
  return v.toLongLong();
}
std::optional<double> readDouble(const QVariant& v) {
  if (v.isNull()) return std::nullopt;
  return v.toDouble();
}
std::string readText(const QVariant& v) {
  return v.toString().toStdString();
}

HealthStatus statusFromText(const QString& text) {
  for (HealthStatus s : {HealthStatus::good, HealthStatus::caution, HealthStatus::bad}) {
    if (text == QString::fromStdString(toString(s))) return s;
  }
  return HealthStatus::unknown;
}

// SQLite's own words ("database or disk is full"), without Qt's "Unable to commit transaction".
QString sqlText(const QSqlError& error) {
  const QString text = error.databaseText().trimmed();
  return text.isEmpty() ? error.text() : text;
}

// SQLITE_CORRUPT and SQLITE_NOTADB (extended codes keep the primary code in the low byte).
bool isCorrupt(const QSqlError& error) {
  bool ok = false;
  const int code = error.nativeErrorCode().toInt(&ok);
  return ok && ((code & 0xFF) == 11 || (code & 0xFF) == 26);
}

template <typename T>
Json nullIfMissing(const std::optional<T>& v) {
  return v ? Json(*v) : Json(nullptr);
}

const char* const kSchema[] = {
    "CREATE TABLE IF NOT EXISTS drive_scan ("
    " id INTEGER PRIMARY KEY, serial TEXT NOT NULL, model TEXT NOT NULL, label TEXT NOT NULL,"
    " scanned_at INTEGER NOT NULL, health REAL, status TEXT NOT NULL, source TEXT,"
    " temperature INTEGER, reallocated INTEGER, pending INTEGER, uncorrectable INTEGER,"
    " media_errors INTEGER, percentage_used INTEGER, power_on_hours INTEGER, read_mbps REAL,"
    " random_latency_ms REAL, data_written INTEGER)",
    "CREATE INDEX IF NOT EXISTS drive_scan_by_serial ON drive_scan (serial, scanned_at)",
    "CREATE TABLE IF NOT EXISTS battery_scan ("
    " id INTEGER PRIMARY KEY, battery TEXT NOT NULL, scanned_at INTEGER NOT NULL,"
    " capacity_percent REAL NOT NULL, full_mwh INTEGER NOT NULL, design_mwh INTEGER NOT NULL,"
    " cycles INTEGER NOT NULL, status TEXT NOT NULL)",
    "CREATE INDEX IF NOT EXISTS battery_scan_by_time ON battery_scan (battery, scanned_at)",
    "CREATE TABLE IF NOT EXISTS drive_alert ("
    " serial TEXT NOT NULL, cause TEXT NOT NULL, worst REAL NOT NULL, alerted_at INTEGER NOT NULL,"
    " PRIMARY KEY (serial, cause))",
    "CREATE TABLE IF NOT EXISTS meta (key TEXT PRIMARY KEY, value TEXT NOT NULL)",
};

const char kDriveColumns[] =
    "serial, model, label, scanned_at, health, status, source, temperature, reallocated, pending,"
    " uncorrectable, media_errors, percentage_used, power_on_hours, read_mbps, random_latency_ms";

// Added after the first release: a history without it gains it in place (every row kept, the
// new column empty in the old rows), and a reader of such a file reads it as empty.
const char kWrittenColumn[] = "data_written";

bool hasColumn(const QSqlDatabase& db, const QString& table, const QString& column) {
  QSqlQuery q(db);
  if (!q.exec(QStringLiteral("PRAGMA table_info(\"%1\")").arg(table))) return false;
  while (q.next()) {
    if (q.value(1).toString() == column) return true;
  }
  return false;
}

// Marks a history file as this program's (PRAGMA application_id), so a file of another
// program is told apart even when its tables happen to bear our names.
constexpr qint64 kApplicationId = 0x43563348;  // "CV3H"

// The columns each of our tables must have for the statements here to run.
const std::map<QString, QStringList>& ourTables() {
  static const std::map<QString, QStringList> tables = {
      {QStringLiteral("drive_scan"),
       QString::fromLatin1(kDriveColumns).remove(QLatin1Char(' ')).split(QLatin1Char(','))},
      {QStringLiteral("battery_scan"),
       {"battery", "scanned_at", "capacity_percent", "full_mwh", "design_mwh", "cycles", "status"}},
      {QStringLiteral("drive_alert"), {"serial", "cause", "worst", "alerted_at"}},
      {QStringLiteral("meta"), {"key", "value"}},
  };
  return tables;
}

// Why a readable SQLite file is not a history of ours (another program's tables, or ours
// without the columns we use), or nothing when it is ours or empty. An earlier build left no
// mark: its file counts as ours when its tables are.
std::optional<QString> foreignSchema(const QSqlDatabase& db) {
  QSqlQuery q(db);
  if (!q.exec(QStringLiteral("PRAGMA application_id")) || !q.next()) return std::nullopt;
  const qint64 applicationId = q.value(0).toLongLong();
  if (applicationId != 0 && applicationId != kApplicationId)
    return QStringLiteral("it belongs to another program");
  q.finish();
  if (!q.exec(QStringLiteral(
          "SELECT name FROM sqlite_master WHERE type = 'table' AND name NOT LIKE 'sqlite%'")))
    return std::nullopt;
  QStringList tables;
  while (q.next()) tables << q.value(0).toString();
  q.finish();
  for (const QString& table : tables) {
    const auto ours = ourTables().find(table);
    if (ours == ourTables().end()) {
      // A later version of ours may add tables; a file without our mark may not.
      if (applicationId == kApplicationId) continue;
      return QStringLiteral("it holds the table \"%1\", which is not ours").arg(table);
    }
    QSqlQuery columns(db);
    QStringList present;
    if (columns.exec(QStringLiteral("PRAGMA table_info(\"%1\")").arg(table))) {
      while (columns.next()) present << columns.value(1).toString();
    }
    for (const QString& column : ours->second) {
      if (!present.contains(column))
        return QStringLiteral("its table \"%1\" has no column \"%2\"").arg(table, column);
    }
  }
  return std::nullopt;
}

// WAL keeps the file whole when the program is killed mid-write; NORMAL syncs at checkpoints
// only, which is enough for a history. An older history gains the columns added since, in
// place (ALTER TABLE keeps every row). False with the query's error when a step fails.
bool prepareSchema(const QSqlDatabase& db, QSqlQuery& q) {
  bool ok = q.exec(QStringLiteral("PRAGMA journal_mode=WAL")) &&
            q.exec(QStringLiteral("PRAGMA synchronous=NORMAL"));
  for (const char* statement : kSchema) {
    if (!ok) break;
    ok = q.exec(QString::fromLatin1(statement));
  }
  const QString written = QString::fromLatin1(kWrittenColumn);
  if (ok && !hasColumn(db, QStringLiteral("drive_scan"), written)) {
    // Another program may add it at the same moment: the one that loses finds it there.
    ok = q.exec(QStringLiteral("ALTER TABLE drive_scan ADD COLUMN %1 INTEGER").arg(written)) ||
         hasColumn(db, QStringLiteral("drive_scan"), written);
  }
  return ok && q.exec(QStringLiteral("PRAGMA application_id = %1").arg(kApplicationId));
}

DriveHistoryRow readDriveRow(const QSqlQuery& q) {
  DriveHistoryRow r;
  r.serial = readText(q.value(0));
  r.model = readText(q.value(1));
  r.label = readText(q.value(2));
  r.scannedAt = fromMs(q.value(3).toLongLong());
  r.healthPercent = readDouble(q.value(4));
  r.status = statusFromText(q.value(5).toString());
  if (!q.value(6).isNull()) r.source = readText(q.value(6));
  if (!q.value(7).isNull()) r.temperature = q.value(7).toInt();
  r.reallocatedSectors = readInt(q.value(8));
  r.pendingSectors = readInt(q.value(9));
  r.uncorrectableSectors = readInt(q.value(10));
  r.mediaErrors = readInt(q.value(11));
  r.percentageUsed = readInt(q.value(12));
  r.powerOnHours = readInt(q.value(13));
  r.readSpeedMbps = readDouble(q.value(14));
  r.randomLatencyMs = readDouble(q.value(15));
  r.dataWrittenBytes = readInt(q.value(16));
  return r;
}

}  // namespace

// ---- rows ----

std::string DriveHistoryRow::keyOf(const DriveInfo& drive) {
  std::string serial = drive.serialNumber;
  const auto blank = [](unsigned char c) { return std::isspace(c) != 0; };
  serial.erase(serial.begin(), std::find_if_not(serial.begin(), serial.end(), blank));
  serial.erase(std::find_if_not(serial.rbegin(), serial.rend(), blank).base(), serial.end());
  if (!serial.empty()) return serial;
  return "no serial: " + drive.model + ", " + std::to_string(drive.capacityBytes) + " bytes";
}

DriveHistoryRow DriveHistoryRow::fromDrive(const DriveInfo& drive, Timestamp scannedAt) {
  DriveHistoryRow r;
  r.serial = keyOf(drive);
  r.model = drive.model;
  r.label = drive.letter;
  r.scannedAt = scannedAt;
  r.healthPercent = drive.healthPercent;
  r.status = drive.status;
  if (drive.healthSource) r.source = toString(*drive.healthSource);
  if (drive.temperature != 0) r.temperature = drive.temperature;
  const SmartCounters& counters = drive.smartCounters;
  r.reallocatedSectors = counters.reallocatedSectors;
  r.pendingSectors = counters.pendingSectors;
  r.uncorrectableSectors = counters.uncorrectableSectors;
  r.mediaErrors = counters.mediaErrors;
  r.percentageUsed = counters.percentageUsed;
  r.powerOnHours = counters.powerOnHours;
  r.readSpeedMbps = drive.speedAvgMbps;
  r.randomLatencyMs = drive.latencyAvgMs;
  r.dataWrittenBytes = counters.dataWrittenBytes;
  if (drive.speedResult) {
    if (!r.readSpeedMbps) r.readSpeedMbps = drive.speedResult->sequentialReadMbps;
    if (!r.randomLatencyMs) r.randomLatencyMs = drive.speedResult->randomLatencyAvgMs;
  }
  return r;
}

Json DriveHistoryRow::toJson() const {
  Json j = Json::object();
  j["serial"] = serial;
  j["model"] = model;
  j["label"] = label;
  j["scannedAt"] = formatUtcIso(scannedAt);
  j["healthPercent"] = nullIfMissing(healthPercent);
  j["status"] = toString(status);
  j["source"] = nullIfMissing(source);
  j["temperature"] = nullIfMissing(temperature);
  j["reallocatedSectors"] = nullIfMissing(reallocatedSectors);
  j["pendingSectors"] = nullIfMissing(pendingSectors);
  j["uncorrectableSectors"] = nullIfMissing(uncorrectableSectors);
  j["mediaErrors"] = nullIfMissing(mediaErrors);
  j["percentageUsed"] = nullIfMissing(percentageUsed);
  j["powerOnHours"] = nullIfMissing(powerOnHours);
  j["readSpeedMbps"] = nullIfMissing(readSpeedMbps);
  j["randomLatencyMs"] = nullIfMissing(randomLatencyMs);
  j["dataWrittenBytes"] = nullIfMissing(dataWrittenBytes);
  return j;
}

std::optional<BatteryHistoryRow> BatteryHistoryRow::fromBattery(const BatteryInfo& battery,
                                                                Timestamp scannedAt) {
  if (!battery.exists) return std::nullopt;
  BatteryHistoryRow r;
  const auto nonBlank = [](const std::optional<std::string>& s) {
    return s && QString::fromStdString(*s).trimmed().size() > 0;
  };
  if (nonBlank(battery.batterySerialNumber)) {
    r.battery = *battery.batterySerialNumber;
  } else if (nonBlank(battery.batteryName)) {
    r.battery = *battery.batteryName;
  }
  r.scannedAt = scannedAt;
  r.capacityPercent = battery.capacityPercent;
  r.fullCapacityMwh = battery.currentCapacityMwh;
  r.designCapacityMwh = battery.designCapacityMwh;
  r.cycleCount = battery.cycleCount;
  r.status = battery.status;
  return r;
}

Json BatteryHistoryRow::toJson() const {
  Json j = Json::object();
  j["battery"] = battery;
  j["scannedAt"] = formatUtcIso(scannedAt);
  j["capacityPercent"] = capacityPercent;
  j["fullCapacityMwh"] = fullCapacityMwh;
  j["designCapacityMwh"] = designCapacityMwh;
  j["cycleCount"] = cycleCount;
  j["status"] = toString(status);
  return j;
}

// ---- the store ----

HistoryStore::HistoryStore(Mode mode, QString path) : path_(std::move(path)), mode_(mode) {
  // QSqlDatabase keys connections by name per process: every store gets its own.
  static std::atomic<int> counter{0};
  connection_ = QStringLiteral("corvell-history-%1").arg(counter++);
  open_ = openFile();
  learnColumns();
}

void HistoryStore::learnColumns() {
  hasDataWritten_ =
      open_ && hasColumn(QSqlDatabase::database(connection_, false), QStringLiteral("drive_scan"),
                         QString::fromLatin1(kWrittenColumn));
}

QString HistoryStore::driveSelectList() const {
  // A reader of a history from before the column reads it as empty.
  return QString::fromLatin1(kDriveColumns) +
         (hasDataWritten_ ? QStringLiteral(", ") + QString::fromLatin1(kWrittenColumn)
                          : QStringLiteral(", NULL"));
}

HistoryStore::~HistoryStore() {
  close();
}

QString HistoryStore::defaultPath() {
  return dataFilePath(QString::fromLatin1(kFileName));
}

void HistoryStore::fail(const QString& what, const QString& error) const {
  if (logged_) return;
  logged_ = true;
  // A store opened for writing that fails has not kept this scan; a reader only lacks the past.
  const bool writing = mode_ == Mode::readWrite;
  noteDataProblem(writing ? DataProblem::Kind::write : DataProblem::Kind::read,
                  QStringLiteral("History"),
                  (writing ? QStringLiteral("Drive history not stored: ")
                           : QStringLiteral("Drive history not read: ")) +
                      what + (error.isEmpty() ? QString() : QStringLiteral(": ") + error));
}

QString HistoryStore::nativePath() const {
  return QDir::toNativeSeparators(path_);
}

void HistoryStore::close() {
  if (!QSqlDatabase::contains(connection_)) return;
  {
    QSqlDatabase db = QSqlDatabase::database(connection_, false);
    db.close();
  }
  QSqlDatabase::removeDatabase(connection_);
  open_ = false;
}

bool HistoryStore::openFile() {
  const bool readOnly = mode_ == Mode::readOnly;
  // Reading a history that was never written is not a failure.
  if (readOnly && !QFileInfo::exists(path_)) return false;
  if (!readOnly && !QDir().mkpath(QFileInfo(path_).absolutePath())) {
    fail(QStringLiteral("cannot create the folder of %1").arg(nativePath()), QStringLiteral("mkdir"));
    return false;
  }
  std::optional<QString> openError;
  QString openWhat = QStringLiteral("cannot read %1");
  bool corrupt = false;
  {
    QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), connection_);
    if (!db.isValid()) {
      fail(QStringLiteral("no SQLite driver"), sqlText(db.lastError()));
      return false;
    }
    db.setDatabaseName(path_);
    db.setConnectOptions(readOnly
                             ? QStringLiteral("QSQLITE_BUSY_TIMEOUT=5000;QSQLITE_OPEN_READONLY")
                             : QStringLiteral("QSQLITE_BUSY_TIMEOUT=5000"));
    if (!db.open()) {
      openError = sqlText(db.lastError());
      openWhat = QStringLiteral("cannot open %1");
    } else {
      // A damaged file answers the check with findings or a corruption error; a busy or
      // unreadable one with some other error, and is left alone.
      QSqlQuery check(db);
      if (!check.exec(QStringLiteral("PRAGMA quick_check"))) {
        corrupt = isCorrupt(check.lastError());
        if (!corrupt) openError = sqlText(check.lastError());
      } else {
        corrupt = !check.next() || check.value(0).toString() != QStringLiteral("ok");
      }
    }
  }
  if (openError) {
    // A write-ahead-log history in a folder this user cannot write has no shared-memory file to
    // open it by: read a private copy instead.
    close();
    if (readOnly && openPrivateCopy()) return true;
    fail(openWhat.arg(nativePath()), *openError);
    return false;
  }
  {
    QSqlDatabase db = QSqlDatabase::database(connection_, false);
    QString damage = QStringLiteral("it is damaged");
    // A sound SQLite file with tables that are not ours would fail every later statement with
    // "no such column": it is set aside like a damaged one.
    if (!corrupt) {
      if (const std::optional<QString> foreign = foreignSchema(db)) {
        corrupt = true;
        damage = *foreign;
      }
    }
    if (corrupt) {
      if (readOnly) {
        fail(QStringLiteral("%1 is not a history that can be read: %2").arg(nativePath(), damage),
             QString());
        return false;
      }
    } else if (!readOnly) {
      QSqlQuery q(db);
      if (!prepareSchema(db, q)) {
        corrupt = isCorrupt(q.lastError());
        if (!corrupt) {
          fail(QStringLiteral("cannot prepare %1").arg(nativePath()), sqlText(q.lastError()));
          return false;
        }
      }
    }
    if (!corrupt) return true;
    setAsideReason_ = damage;
  }
  return setAsideAndRestart();
}

bool HistoryStore::openPrivateCopy() {
  privateCopy_ = std::make_unique<QTemporaryDir>();
  if (!privateCopy_->isValid()) return false;
  const QString copy = privateCopy_->filePath(QString::fromLatin1(kFileName));
  // The write-ahead log holds the latest scans until a checkpoint: it comes along.
  for (const QString suffix : {QString(), QStringLiteral("-wal")}) {
    if (!QFileInfo::exists(path_ + suffix)) continue;
    if (!QFile::copy(path_ + suffix, copy + suffix)) return false;
    QFile::setPermissions(copy + suffix, QFileDevice::ReadOwner | QFileDevice::WriteOwner);
  }
  QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), connection_);
  db.setDatabaseName(copy);
  db.setConnectOptions(QStringLiteral("QSQLITE_BUSY_TIMEOUT=5000"));
  if (!db.open()) return false;
  QSqlQuery check(db);
  const bool sound = check.exec(QStringLiteral("PRAGMA quick_check")) && check.next() &&
                     check.value(0).toString() == QStringLiteral("ok") && !foreignSchema(db);
  return sound;
}

bool HistoryStore::setAsideAndRestart() {
  close();
  const std::optional<QString> target = setFileAside(path_);
  if (!target) {
    fail(QStringLiteral("%1 (%2) could not be set aside").arg(nativePath(), setAsideReason_),
         QStringLiteral("it is left as it is"));
    return false;
  }
  // The write-ahead log belongs to the damaged file: keep it beside it for whoever recovers it.
  if (QFileInfo::exists(path_ + "-wal")) QFile::rename(path_ + "-wal", *target + "-wal");
  QFile::remove(path_ + "-shm");
  noteDataProblem(DataProblem::Kind::read, QStringLiteral("History"),
                  QStringLiteral("Drive history %1 could not be used (%2): kept as %3, and a new "
                                 "one is started")
                      .arg(nativePath(), setAsideReason_, QFileInfo(*target).fileName()));
  // A fresh connection name: the old one may still be referenced by Qt until removed.
  connection_ += QStringLiteral("-new");
  QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), connection_);
  db.setDatabaseName(path_);
  db.setConnectOptions(QStringLiteral("QSQLITE_BUSY_TIMEOUT=5000"));
  bool ok = db.open();
  QSqlQuery q(db);
  if (ok) ok = prepareSchema(db, q);
  if (!ok) {
    fail(QStringLiteral("cannot start a new %1").arg(nativePath()),
         sqlText(q.lastError().isValid() ? q.lastError() : db.lastError()));
  }
  return ok;
}

std::optional<DriveHistoryRow> HistoryStore::latestDriveRow(const std::string& serial) const {
  if (!open_) return std::nullopt;
  QSqlQuery q(QSqlDatabase::database(connection_, false));
  // The scan recorded last, whatever its time says: a scan dated ahead by a wrong clock must not
  // stay "latest" once the clock is right again.
  q.prepare(QStringLiteral("SELECT %1 FROM drive_scan WHERE serial = ? ORDER BY id DESC LIMIT 1")
                .arg(driveSelectList()));
  q.addBindValue(sqlValue(serial));
  if (!q.exec()) {
    fail(QStringLiteral("cannot read %1").arg(nativePath()), sqlText(q.lastError()));
    return std::nullopt;
  }
  if (!q.next()) return std::nullopt;
  return readDriveRow(q);
}

std::map<std::string, double> HistoryStore::alertedWorst(const std::string& serial) const {
  std::map<std::string, double> out;
  if (!open_) return out;
  QSqlQuery q(QSqlDatabase::database(connection_, false));
  q.prepare(QStringLiteral("SELECT cause, worst FROM drive_alert WHERE serial = ?"));
  q.addBindValue(sqlValue(serial));
  if (!q.exec()) {
    fail(QStringLiteral("cannot read %1").arg(nativePath()), sqlText(q.lastError()));
    return out;
  }
  while (q.next()) out[readText(q.value(0))] = q.value(1).toDouble();
  return out;
}

bool HistoryStore::writeScan(const std::vector<DriveHistoryRow>& drives,
                             const std::optional<BatteryHistoryRow>& battery,
                             const std::map<std::string, std::map<std::string, double>>& alerted) {
  if (!open_ || mode_ == Mode::readOnly) return false;
  QSqlDatabase db = QSqlDatabase::database(connection_, false);
  if (!db.transaction()) {
    fail(QStringLiteral("cannot write %1").arg(nativePath()), sqlText(db.lastError()));
    return false;
  }
  QSqlError error;
  {
    QSqlQuery q(db);
    q.prepare(QStringLiteral("INSERT INTO drive_scan (%1, %2) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?,"
                             " ?, ?, ?, ?, ?, ?, ?, ?)")
                  .arg(QString::fromLatin1(kDriveColumns), QString::fromLatin1(kWrittenColumn)));
    for (const DriveHistoryRow& r : drives) {
      for (const QVariant& v :
           {sqlValue(r.serial), sqlValue(r.model), sqlValue(r.label),
            QVariant(static_cast<qlonglong>(toMs(r.scannedAt))), sqlValue(r.healthPercent),
            sqlValue(toString(r.status)), sqlValue(r.source), sqlValue(r.temperature),
            sqlValue(r.reallocatedSectors), sqlValue(r.pendingSectors),
            sqlValue(r.uncorrectableSectors), sqlValue(r.mediaErrors), sqlValue(r.percentageUsed),
            sqlValue(r.powerOnHours), sqlValue(r.readSpeedMbps), sqlValue(r.randomLatencyMs),
            sqlValue(r.dataWrittenBytes)}) {
        q.addBindValue(v);
      }
      if (!q.exec()) {
        error = q.lastError();
        break;
      }
    }
    if (!error.isValid() && battery) {
      q.prepare(QStringLiteral(
          "INSERT INTO battery_scan (battery, scanned_at, capacity_percent, full_mwh, design_mwh,"
          " cycles, status) VALUES (?, ?, ?, ?, ?, ?, ?)"));
      q.addBindValue(sqlValue(battery->battery));
      q.addBindValue(static_cast<qlonglong>(toMs(battery->scannedAt)));
      q.addBindValue(battery->capacityPercent);
      q.addBindValue(static_cast<qlonglong>(battery->fullCapacityMwh));
      q.addBindValue(static_cast<qlonglong>(battery->designCapacityMwh));
      q.addBindValue(static_cast<qlonglong>(battery->cycleCount));
      q.addBindValue(sqlValue(toString(battery->status)));
      if (!q.exec()) error = q.lastError();
    }
    if (!error.isValid() && !alerted.empty()) {
      const qlonglong at =
          toMs(drives.empty() ? std::chrono::system_clock::now() : drives.front().scannedAt);
      q.prepare(QStringLiteral(
          "INSERT INTO drive_alert (serial, cause, worst, alerted_at) VALUES (?, ?, ?, ?)"
          " ON CONFLICT (serial, cause) DO UPDATE SET worst = excluded.worst,"
          " alerted_at = excluded.alerted_at"));
      for (const auto& [serial, causes] : alerted) {
        for (const auto& [cause, worst] : causes) {
          q.addBindValue(sqlValue(serial));
          q.addBindValue(sqlValue(cause));
          q.addBindValue(worst);
          q.addBindValue(at);
          if (!q.exec()) {
            error = q.lastError();
            break;
          }
        }
        if (error.isValid()) break;
      }
    }
  }
  if (!error.isValid() && db.commit()) return true;
  if (!error.isValid()) error = db.lastError();
  db.rollback();
  // Damage found while writing: keep the file aside and write this scan into a new one.
  if (isCorrupt(error) && !restarted_) {
    restarted_ = true;
    setAsideReason_ = QStringLiteral("it is damaged");
    db = QSqlDatabase();
    open_ = setAsideAndRestart();
    learnColumns();
    return open_ && writeScan(drives, battery, alerted);
  }
  fail(QStringLiteral("cannot write %1").arg(nativePath()), sqlText(error));
  return false;
}

// ---- the history's clock ----
//
// Thinning counts back from the scan's time, and a clock set years ahead (a dead RTC battery, a
// bad time server answer) would make every stored row "old". So the store keeps a clock of its
// own in meta: "clock_at", the time of the last scan that was in step with the one before it
// (not behind it, at most kLongestStep ahead). Only such a scan thins. A scan out of step is
// still recorded, and starts (or continues) a run of scans in step with each other
// ("clock_run_from", "clock_run_at"): the clock comes back into step, or the run lasts
// kKeepEveryScan and its time is taken as right (a machine that was off for a long time).

namespace {

constexpr std::int64_t kLongestStepMs =
    std::chrono::milliseconds(HistoryStore::kLongestStep).count();
constexpr std::int64_t kAcceptRunMs =
    std::chrono::milliseconds(HistoryStore::kKeepEveryScan).count();

std::optional<std::int64_t> metaNumber(QSqlDatabase& db, const char* key) {
  QSqlQuery q(db);
  q.prepare(QStringLiteral("SELECT value FROM meta WHERE key = ?"));
  q.addBindValue(QString::fromLatin1(key));
  if (!q.exec() || !q.next()) return std::nullopt;
  bool ok = false;
  const qlonglong value = q.value(0).toString().toLongLong(&ok);
  return ok ? std::optional<std::int64_t>(value) : std::nullopt;
}

bool setMeta(QSqlDatabase& db, const char* key, std::optional<std::int64_t> value) {
  QSqlQuery q(db);
  if (!value) {
    q.prepare(QStringLiteral("DELETE FROM meta WHERE key = ?"));
    q.addBindValue(QString::fromLatin1(key));
  } else {
    q.prepare(QStringLiteral("INSERT OR REPLACE INTO meta (key, value) VALUES (?, ?)"));
    q.addBindValue(QString::fromLatin1(key));
    q.addBindValue(QString::number(*value));
  }
  return q.exec();
}

}  // namespace

std::optional<bool> HistoryStore::clockAgrees(QSqlDatabase& db, std::int64_t nowMs) {
  std::optional<std::int64_t> clock = metaNumber(db, "clock_at");
  if (!clock) {
    // A history from before the clock was kept: its newest row, this scan's aside.
    QSqlQuery q(db);
    q.prepare(QStringLiteral(
        "SELECT MAX(t) FROM (SELECT MAX(scanned_at) AS t FROM drive_scan WHERE scanned_at <> ?"
        " UNION ALL SELECT MAX(scanned_at) FROM battery_scan WHERE scanned_at <> ?)"));
    q.addBindValue(static_cast<qlonglong>(nowMs));
    q.addBindValue(static_cast<qlonglong>(nowMs));
    if (!q.exec()) return std::nullopt;
    clock = q.next() && !q.value(0).isNull() ? q.value(0).toLongLong() : nowMs;
  }
  const auto inStepAfter = [nowMs](std::int64_t before) {
    return nowMs >= before && nowMs - before <= kLongestStepMs;
  };
  bool agrees = inStepAfter(*clock);
  std::optional<std::int64_t> runFrom = metaNumber(db, "clock_run_from");
  const std::optional<std::int64_t> runAt = metaNumber(db, "clock_run_at");
  if (!agrees) {
    if (runFrom && runAt && inStepAfter(*runAt)) {
      agrees = nowMs - *runFrom >= kAcceptRunMs;
    } else {
      runFrom = nowMs;
    }
  }
  const bool ok = agrees
                      ? setMeta(db, "clock_at", nowMs) && setMeta(db, "clock_run_from", {}) &&
                            setMeta(db, "clock_run_at", {})
                      : setMeta(db, "clock_at", clock) && setMeta(db, "clock_run_from", runFrom) &&
                            setMeta(db, "clock_run_at", nowMs);
  if (!ok) return std::nullopt;
  return agrees;
}

bool HistoryStore::thin(Timestamp now, bool force) {
  if (!open_ || mode_ == Mode::readOnly) return false;
  QSqlDatabase db = QSqlDatabase::database(connection_, false);
  const std::int64_t nowMs = toMs(now);
  const QString today = QString::number(nowMs / kDayMs);
  // The cuts count back from `now` only while it agrees with the history's own clock.
  const std::optional<bool> inStep = clockAgrees(db, nowMs);
  if (!inStep) {
    fail(QStringLiteral("cannot thin %1").arg(nativePath()), sqlText(db.lastError()));
    return false;
  }
  if (!*inStep) return true;
  QSqlQuery q(db);
  if (!force) {
    q.prepare(QStringLiteral("SELECT value FROM meta WHERE key = 'thinned_day'"));
    if (q.exec() && q.next() && q.value(0).toString() == today) return true;
    q.finish();
  }
  const qlonglong everyScanCut = nowMs - std::chrono::milliseconds(kKeepEveryScan).count();
  const qlonglong oldestCut = nowMs - std::chrono::milliseconds(kKeepAtMost).count();
  if (!db.transaction()) {
    fail(QStringLiteral("cannot thin %1").arg(nativePath()), sqlText(db.lastError()));
    return false;
  }
  // Past the first 30 days only the last row of each UTC day is kept, per drive and battery.
  const struct {
    const char* sql;
    qlonglong cut;
  } steps[] = {
      {"DELETE FROM drive_scan WHERE scanned_at < ?", oldestCut},
      {"DELETE FROM battery_scan WHERE scanned_at < ?", oldestCut},
      {"DELETE FROM drive_scan WHERE id IN (SELECT id FROM (SELECT id, ROW_NUMBER() OVER"
       " (PARTITION BY serial, scanned_at / 86400000 ORDER BY scanned_at DESC, id DESC) AS n"
       " FROM drive_scan WHERE scanned_at < ?) WHERE n > 1)",
       everyScanCut},
      {"DELETE FROM battery_scan WHERE id IN (SELECT id FROM (SELECT id, ROW_NUMBER() OVER"
       " (PARTITION BY battery, scanned_at / 86400000 ORDER BY scanned_at DESC, id DESC) AS n"
       " FROM battery_scan WHERE scanned_at < ?) WHERE n > 1)",
       everyScanCut},
  };
  bool ok = true;
  for (const auto& step : steps) {
    q.prepare(QString::fromLatin1(step.sql));
    q.addBindValue(step.cut);
    if (!(ok = q.exec())) break;
  }
  // A drive whose rows are all gone is forgotten, alerts included.
  if (ok) {
    ok = q.exec(QStringLiteral(
        "DELETE FROM drive_alert WHERE serial NOT IN (SELECT DISTINCT serial FROM drive_scan)"));
  }
  if (ok) {
    q.prepare(QStringLiteral("INSERT OR REPLACE INTO meta (key, value) VALUES ('thinned_day', ?)"));
    q.addBindValue(today);
    ok = q.exec();
  }
  const QSqlError error = ok ? QSqlError() : q.lastError();
  q.finish();
  if (ok && db.commit()) return true;
  db.rollback();
  fail(QStringLiteral("cannot thin %1").arg(nativePath()),
       error.isValid() ? sqlText(error) : sqlText(db.lastError()));
  return false;
}

std::vector<DriveHistoryRow> HistoryStore::driveSeries(const std::string& serial) const {
  std::vector<DriveHistoryRow> out;
  if (!open_) return out;
  QSqlQuery q(QSqlDatabase::database(connection_, false));
  q.setForwardOnly(true);
  q.prepare(QStringLiteral("SELECT %1 FROM drive_scan WHERE serial = ? ORDER BY scanned_at, id")
                .arg(driveSelectList()));
  q.addBindValue(sqlValue(serial));
  if (!q.exec()) {
    fail(QStringLiteral("cannot read %1").arg(nativePath()), sqlText(q.lastError()));
    return out;
  }
  while (q.next()) out.push_back(readDriveRow(q));
  return out;
}

std::vector<BatteryHistoryRow> HistoryStore::batterySeries() const {
  std::vector<BatteryHistoryRow> out;
  if (!open_) return out;
  QSqlQuery q(QSqlDatabase::database(connection_, false));
  q.setForwardOnly(true);
  if (!q.exec(QStringLiteral(
          "SELECT battery, scanned_at, capacity_percent, full_mwh, design_mwh, cycles, status"
          " FROM battery_scan ORDER BY scanned_at, id"))) {
    fail(QStringLiteral("cannot read %1").arg(nativePath()), sqlText(q.lastError()));
    return out;
  }
  while (q.next()) {
    BatteryHistoryRow r;
    r.battery = readText(q.value(0));
    r.scannedAt = fromMs(q.value(1).toLongLong());
    r.capacityPercent = q.value(2).toDouble();
    r.fullCapacityMwh = q.value(3).toLongLong();
    r.designCapacityMwh = q.value(4).toLongLong();
    r.cycleCount = q.value(5).toLongLong();
    r.status = statusFromText(q.value(6).toString());
    out.push_back(std::move(r));
  }
  return out;
}

std::vector<HistoryDrive> HistoryStore::drives() const {
  std::vector<HistoryDrive> out;
  if (!open_) return out;
  QSqlQuery q(QSqlDatabase::database(connection_, false));
  q.setForwardOnly(true);
  if (!q.exec(QStringLiteral(
          "SELECT serial, model, label, scanned_at, n FROM (SELECT serial, model, label,"
          " scanned_at, COUNT(*) OVER (PARTITION BY serial) AS n, ROW_NUMBER() OVER"
          " (PARTITION BY serial ORDER BY id DESC) AS r FROM drive_scan)"
          " WHERE r = 1 ORDER BY scanned_at DESC, serial"))) {
    fail(QStringLiteral("cannot read %1").arg(nativePath()), sqlText(q.lastError()));
    return out;
  }
  while (q.next()) {
    out.push_back({readText(q.value(0)), readText(q.value(1)), readText(q.value(2)),
                   fromMs(q.value(3).toLongLong()), q.value(4).toInt()});
  }
  return out;
}

}  // namespace corvell
