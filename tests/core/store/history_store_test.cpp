#include "core/smart/smart_parser.h"
#include "core/store/history_store.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStringList>

#include <QSqlDatabase>
#include <QSqlQuery>

#include "core/base/data_files.h"
#include "core/store/drive_alerts.h"
#include "support/test_support.h"

namespace corvell {
namespace {

using std::chrono::days;
using std::chrono::hours;
using test::readFile;
using test::TempDir;
using test::writeFile;

// Noon UTC, 2026-12-15: whole days back from it stay inside one UTC day.
const Timestamp kNow = Timestamp(std::chrono::seconds(1797336000));

// What the store said (each text once per process), through the program's data-problem channel.
class HistoryLog {
 public:
  HistoryLog() { testing::clearDataProblems(); }
  static QStringList lines() {
    QStringList out;
    for (const DataProblem& p : dataProblems())
      if (p.component == QStringLiteral("History")) out << p.text;
    return out;
  }
};

// Runs SQL on `path` through a connection of its own.
void runSql(const QString& path, const QStringList& statements) {
  const QString name = QStringLiteral("raw-") + path;
  {
    QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), name);
    db.setDatabaseName(path);
    ASSERT_TRUE(db.open());
    QSqlQuery q(db);
    for (const QString& statement : statements) ASSERT_TRUE(q.exec(statement)) << statement.toStdString();
  }
  QSqlDatabase::removeDatabase(name);
}

DriveHistoryRow row(const std::string& serial, Timestamp at, double health) {
  DriveHistoryRow r;
  r.serial = serial;
  r.model = "Model " + serial;
  r.label = "C:";
  r.scannedAt = at;
  r.healthPercent = health;
  r.status = healthStatusFromPercent(health);
  return r;
}

TEST(HistoryRow, CountersAndSpeedsFromTheDrive) {
  DriveInfo hdd;
  hdd.serialNumber = "WD-1";
  hdd.model = "WDC WD10EZEX";
  hdd.letter = "D:";
  hdd.healthPercent = 73.7;
  hdd.status = HealthStatus::bad;
  hdd.temperature = 36;
  hdd.healthSource = HealthSource::smartctl;
  // Sector counts keep their low word, as the health rules read them; minutes packed above
  // the low 32 bits of the power-on hours are dropped.
  hdd.smartCounters = SmartParser::countersOf(
      SmartParser::readReport(Json::parse(R"({"ata_smart_attributes": {"table": [
      {"id": 5, "raw": {"value": 11}}, {"attr_id": 197, "raw": {"value": 65539}},
      {"id": 198, "raw": "4"}, {"id": 9, "raw": {"value": 25769834800}}, "junk"]}})")));
  DriveHistoryRow r = DriveHistoryRow::fromDrive(hdd, kNow);
  EXPECT_EQ(r.reallocatedSectors, 11);
  EXPECT_EQ(r.pendingSectors, 3);
  EXPECT_EQ(r.uncorrectableSectors, 4);
  EXPECT_EQ(r.powerOnHours, 31024);
  EXPECT_EQ(r.temperature, 36);
  EXPECT_FALSE(r.mediaErrors);
  EXPECT_FALSE(r.readSpeedMbps);

  DriveInfo nvme;
  nvme.serialNumber = "S5G";
  nvme.smartCounters = SmartParser::countersOf(
      SmartParser::readReport(Json::parse(R"({"nvme_smart_health_information_log":
      {"percentage_used": 2, "media_errors": 0, "power_on_hours": 1234}})")));
  nvme.speedAvgMbps = 3300.0;
  nvme.latencyAvgMs = 0.1;
  r = DriveHistoryRow::fromDrive(nvme, kNow);
  EXPECT_EQ(r.percentageUsed, 2);
  EXPECT_EQ(r.mediaErrors, 0);
  EXPECT_EQ(r.powerOnHours, 1234);
  EXPECT_FALSE(r.reallocatedSectors);
  EXPECT_FALSE(r.temperature);  // 0 is "unknown"
  EXPECT_EQ(r.readSpeedMbps, 3300.0);
  EXPECT_EQ(r.randomLatencyMs, 0.1);

  // The on-demand speed test counts when the scan's benchmark did not run.
  DriveInfo tested;
  tested.speedResult = SpeedTestResult{.sequentialReadMbps = 510.0, .randomLatencyAvgMs = 0.2};
  r = DriveHistoryRow::fromDrive(tested, kNow);
  EXPECT_EQ(r.readSpeedMbps, 510.0);
  EXPECT_EQ(r.randomLatencyMs, 0.2);
}

TEST(HistoryStore, WritesAndReadsBack) {
  TempDir dir;
  const QString path = dir.filePath("data/history.sqlite");
  // Serials come from the drives: quotes and SQL in them are just text.
  const std::string odd = "X'); DROP TABLE drive_scan;--";
  DriveHistoryRow first = row("WD-1", kNow - days(1), 80.0);
  first.reallocatedSectors = 11;
  first.temperature = 36;
  first.source = "smartctl";
  first.readSpeedMbps = 180.5;
  const DriveHistoryRow second = row(odd, kNow - days(1), 99.0);
  DriveHistoryRow later = first;
  later.scannedAt = kNow;
  later.reallocatedSectors = 19;
  later.label = "E:";
  const BatteryHistoryRow battery{"SMP-1", kNow, 82.0, 41000, 50000, 612, HealthStatus::good};
  {
    HistoryStore store(HistoryStore::Mode::readWrite, path);
    ASSERT_TRUE(store.isOpen());
    ASSERT_TRUE(store.writeScan({first, second}, std::nullopt));
    ASSERT_TRUE(store.writeScan({later}, battery, {{"WD-1", {{"reallocatedSectors", 19}}}}));
    // Write-ahead log while open.
    EXPECT_TRUE(QFileInfo::exists(path + "-wal"));
  }
  HistoryStore store(HistoryStore::Mode::readOnly, path);
  ASSERT_TRUE(store.isOpen());
  EXPECT_EQ(store.driveSeries("WD-1"), (std::vector<DriveHistoryRow>{first, later}));
  EXPECT_EQ(store.driveSeries(odd), std::vector<DriveHistoryRow>{second});
  EXPECT_EQ(store.latestDriveRow("WD-1"), later);
  EXPECT_FALSE(store.latestDriveRow("nobody"));
  EXPECT_EQ(store.batterySeries(), std::vector<BatteryHistoryRow>{battery});
  EXPECT_EQ(store.alertedWorst("WD-1"),
            (std::map<std::string, double>{{"reallocatedSectors", 19}}));

  const std::vector<HistoryDrive> drives = store.drives();
  ASSERT_EQ(drives.size(), 2u);
  EXPECT_EQ(drives[0].serial, "WD-1");
  EXPECT_EQ(drives[0].label, "E:");
  EXPECT_EQ(drives[0].rows, 2);
  EXPECT_EQ(drives[1].serial, odd);

  // Reading never writes.
  EXPECT_FALSE(HistoryStore(HistoryStore::Mode::readOnly, path).writeScan({later}, std::nullopt));
}

TEST(HistoryStore, ReadingAMissingHistoryCreatesNothing) {
  TempDir dir;
  const QString path = dir.filePath("data/history.sqlite");
  HistoryStore store(HistoryStore::Mode::readOnly, path);
  EXPECT_FALSE(store.isOpen());
  EXPECT_TRUE(store.drives().empty());
  EXPECT_FALSE(QFileInfo::exists(dir.filePath("data")));
}

TEST(HistoryStore, ThinsToOneRowADayAfterThirtyDaysAndDropsPastFiveYears) {
  TempDir dir;
  HistoryStore store(HistoryStore::Mode::readWrite, dir.filePath("history.sqlite"));
  // Four scans a day (12:00, 08:00, 04:00, 00:00) for 40 days (health tells the scans apart), and
  // two rows at the 5-year edge.
  std::vector<DriveHistoryRow> rows;
  for (int day = 0; day < 40; ++day)
    for (int scan = 0; scan < 4; ++scan)
      rows.push_back(row("A", kNow - days(day) - hours(4 * scan), 100 - day - scan * 0.1));
  rows.push_back(row("A", kNow - HistoryStore::kKeepAtMost - days(1), 1));
  rows.push_back(row("A", kNow - HistoryStore::kKeepAtMost + days(1), 2));
  rows.push_back(row("gone", kNow - HistoryStore::kKeepAtMost - days(2), 3));
  for (const auto& r : rows) ASSERT_TRUE(store.writeScan({r}, std::nullopt));
  ASSERT_TRUE(store.writeScan({}, BatteryHistoryRow{"B", kNow - days(40), 90, 1, 2, 3}));
  ASSERT_TRUE(store.writeScan({}, BatteryHistoryRow{"B", kNow - days(40) - hours(1), 91, 1, 2, 3}));
  ASSERT_TRUE(store.writeScan({row("gone", kNow - HistoryStore::kKeepAtMost - days(2), 3)},
                              std::nullopt, {{"gone", {{"health", 3}}}}));

  ASSERT_TRUE(store.thin(kNow, true));
  const auto series = store.driveSeries("A");
  // Every scan of the last 30 days (day 30 at 12:00 sits exactly on the cut and stays), then one
  // row per UTC day: the day's last scan. The row past 5 years is gone, the one inside stays.
  int recent = 0;
  std::map<std::int64_t, std::vector<double>> oldByDay;
  for (const auto& r : series) {
    if (r.scannedAt >= kNow - HistoryStore::kKeepEveryScan) {
      ++recent;
    } else {
      oldByDay[std::chrono::floor<days>(r.scannedAt).time_since_epoch().count()].push_back(
          *r.healthPercent);
    }
  }
  EXPECT_EQ(recent, 30 * 4 + 1);
  EXPECT_EQ(oldByDay.size(), 11u);  // days 30..39 and the 5-year edge
  for (const auto& [day, health] : oldByDay) EXPECT_EQ(health.size(), 1u) << day;
  // Day 35's last scan is its 12:00 one (scan 0).
  EXPECT_EQ(oldByDay[std::chrono::floor<days>(kNow - days(35)).time_since_epoch().count()],
            std::vector<double>{65.0});
  EXPECT_EQ(series.front().healthPercent, 2.0);
  EXPECT_TRUE(store.driveSeries("gone").empty());
  EXPECT_TRUE(store.alertedWorst("gone").empty());
  ASSERT_EQ(store.batterySeries().size(), 1u);
  EXPECT_EQ(store.batterySeries()[0].capacityPercent, 90.0);

  // Thinning runs once a day: a second call the same day leaves a new old duplicate alone.
  ASSERT_TRUE(store.writeScan({row("A", kNow - days(35) - hours(1), 7)}, std::nullopt));
  const size_t before = store.driveSeries("A").size();
  ASSERT_TRUE(store.thin(kNow + hours(1)));
  EXPECT_EQ(store.driveSeries("A").size(), before);
  ASSERT_TRUE(store.thin(kNow + days(1)));
  EXPECT_LT(store.driveSeries("A").size(), before);
}

ScanResult oneDriveScan(Timestamp at, double health) {
  ScanResult scan;
  scan.scannedAt = at;
  DriveInfo drive;
  drive.serialNumber = "CLOCK-1";
  drive.model = "Model";
  drive.letter = "C:";
  drive.healthPercent = health;
  drive.status = healthStatusFromPercent(health);
  scan.drives = {drive};
  scan.battery.exists = true;
  scan.battery.capacityPercent = health;
  return scan;
}

size_t storedRows(const HistoryStore& store) {
  return store.driveSeries("CLOCK-1").size() + store.batterySeries().size();
}

// A clock set wrong (years or a month ahead, or back in 2001) for one scan or for weeks of them:
// every stored row stays, the scans are kept, and the scan recorded last is "latest" again once
// the clock is right.
TEST(HistoryStore, AClockSetWrongThinsNothing) {
  using years = std::chrono::years;
  const Timestamp kBack = Timestamp(std::chrono::seconds(978350400));  // 2001-01-01 12:00 UTC
  struct Case {
    const char* what;
    std::vector<Timestamp> wrong;
  };
  std::vector<Timestamp> weeksAhead;
  for (int day = 0; day < 21; ++day) weeksAhead.push_back(kNow + years(10) + days(day));
  const Case cases[] = {
      {"ten years ahead, then today", {kNow + years(10)}},
      {"a month ahead, then today", {kNow + days(31)}},
      {"ten years ahead for three weeks, then today", weeksAhead},
      {"back in 2001, then today", {kBack, kBack + hours(6)}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    HistoryStore store(HistoryStore::Mode::readWrite, dir.filePath("history.sqlite"));
    // 40 days of four scans a day, as the program records them (thinned as it goes).
    for (int day = 39; day >= 0; --day)
      for (int scan = 3; scan >= 0; --scan)
        recordScan(oneDriveScan(kNow - days(day) - hours(4 * scan), 50 + day), false, store);
    const size_t before = storedRows(store);
    // Thinned last at today's first scan (00:00): days 0 to 30 whole, days 31 to 39 one row each.
    ASSERT_EQ(store.driveSeries("CLOCK-1").size(), 31u * 4 + 9);

    for (const Timestamp at : c.wrong) recordScan(oneDriveScan(at, 10), false, store);
    recordScan(oneDriveScan(kNow + hours(1), 99), false, store);
    EXPECT_EQ(storedRows(store), before + 2 * (c.wrong.size() + 1));
    EXPECT_EQ(store.latestDriveRow("CLOCK-1")->healthPercent, 99.0);
    ASSERT_EQ(store.drives().size(), 1u);
    EXPECT_EQ(store.drives()[0].lastSeen, kNow + hours(1));
  }
}

// A machine that was off for seven years: once its scans have agreed with each other for the
// 30 days of every-scan history, their clock is taken as right and what is older than 5 years
// goes.
TEST(HistoryStore, AfterALongGapScansThatAgreeForAMonthThinAgain) {
  TempDir dir;
  HistoryStore store(HistoryStore::Mode::readWrite, dir.filePath("history.sqlite"));
  const Timestamp longAgo = kNow - std::chrono::years(7);
  for (int day = 0; day < 10; ++day)
    recordScan(oneDriveScan(longAgo + days(day), 80), false, store);
  for (int day = 0; day < 30; ++day) recordScan(oneDriveScan(kNow + days(day), 90), false, store);
  EXPECT_EQ(store.driveSeries("CLOCK-1").size(), 40u);
  recordScan(oneDriveScan(kNow + days(30), 90), false, store);
  const auto series = store.driveSeries("CLOCK-1");
  EXPECT_EQ(series.size(), 31u);
  EXPECT_EQ(series.front().scannedAt, kNow);
}

// A history SQLite calls damaged: a file that is no database, and a database with a garbled page.
TEST(HistoryStore, DamagedFileIsKeptAsideAndANewOneStarted) {
  TempDir dir;
  const QString path = dir.filePath("history.sqlite");
  {
    HistoryStore store(HistoryStore::Mode::readWrite, path);
    std::vector<DriveHistoryRow> rows;
    for (int i = 0; i < 400; ++i) rows.push_back(row("S" + std::to_string(i), kNow, 90));
    ASSERT_TRUE(store.writeScan(rows, std::nullopt));
  }
  QByteArray garbledPage = readFile(path);
  ASSERT_GT(garbledPage.size(), 3 * 4096);
  garbledPage.replace(4096, 8192, QByteArray(8192, '\xA5'));

  const QByteArray damaged[] = {QByteArray("this is not a database, just text\n").repeated(200),
                                garbledPage};
  const QString asideNames[] = {"history.sqlite.bad", "history.sqlite.bad.1"};
  for (int i = 0; i < 2; ++i) {
    SCOPED_TRACE(i);
    writeFile(path, damaged[i]);
    HistoryLog log;
    HistoryStore store(HistoryStore::Mode::readWrite, path);
    ASSERT_TRUE(store.isOpen());
    EXPECT_EQ(readFile(dir.filePath(asideNames[i])), damaged[i]);
    EXPECT_TRUE(store.drives().empty());
    EXPECT_TRUE(store.writeScan({row("new", kNow, 95)}, std::nullopt));
    EXPECT_EQ(store.driveSeries("new").size(), 1u);
    ASSERT_EQ(HistoryLog::lines().size(), 1);
    EXPECT_TRUE(HistoryLog::lines()[0].contains("kept as " + asideNames[i] + ", and a new one"))
        << HistoryLog::lines()[0].toStdString();
  }
}

// A sound SQLite file that is not our history would fail every scan with "no such column": it is
// set aside like a damaged one, and a reader says it cannot read it.
TEST(HistoryStore, AFileOfAnotherProgramIsSetAsideLikeADamagedOne) {
  struct Case {
    const char* what;
    QStringList sql;
  };
  const Case cases[] = {
      {"our table name, other columns",
       {"CREATE TABLE drive_scan (id INTEGER PRIMARY KEY, name TEXT)",
        "INSERT INTO drive_scan (name) VALUES ('holiday.jpg')"}},
      {"tables of its own", {"CREATE TABLE photos (id INTEGER PRIMARY KEY, path TEXT)"}},
      {"another program's mark", {"PRAGMA application_id = 1234", "CREATE TABLE meta (key TEXT)"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    const QString path = dir.filePath("history.sqlite");
    runSql(path, c.sql);
    const QByteArray foreign = readFile(path);

    HistoryLog log;
    {
      HistoryStore reader(HistoryStore::Mode::readOnly, path);
      EXPECT_FALSE(reader.isOpen());
      ASSERT_EQ(HistoryLog::lines().size(), 1);
      EXPECT_TRUE(HistoryLog::lines()[0].startsWith("Drive history not read: "));
    }
    EXPECT_EQ(readFile(path), foreign);

    {
      HistoryStore store(HistoryStore::Mode::readWrite, path);
      ASSERT_TRUE(store.isOpen());
      EXPECT_EQ(readFile(path + ".bad"), foreign);
      EXPECT_TRUE(store.writeScan({row("new", kNow, 95)}, std::nullopt));
      EXPECT_EQ(store.driveSeries("new").size(), 1u);
    }
    // The new file is ours from now on.
    HistoryStore again(HistoryStore::Mode::readWrite, path);
    EXPECT_EQ(again.driveSeries("new").size(), 1u);
    EXPECT_FALSE(QFileInfo::exists(path + ".bad.1"));
  }
}

// A history an earlier build wrote carries no mark: its tables are ours, so it is kept.
TEST(HistoryStore, AnUnmarkedHistoryOfOursIsKept) {
  TempDir dir;
  const QString path = dir.filePath("history.sqlite");
  {
    HistoryStore store(HistoryStore::Mode::readWrite, path);
    ASSERT_TRUE(store.writeScan({row("old", kNow, 91)}, std::nullopt));
  }
  runSql(path, {"PRAGMA application_id = 0"});
  HistoryLog log;
  HistoryStore store(HistoryStore::Mode::readWrite, path);
  EXPECT_EQ(store.driveSeries("old").size(), 1u);
  EXPECT_TRUE(HistoryLog::lines().isEmpty()) << HistoryLog::lines().join('\n').toStdString();
  EXPECT_FALSE(QFileInfo::exists(path + ".bad"));
}

TEST(HistoryStore, UnusableFolderCostsOneLogLineAndNoAlerts) {
  TempDir dir;
  // A file where the data folder should be: nothing can be created there, even by root.
  writeFile(dir.filePath("blocked"), "not a folder");
  std::vector<QString> paths = {dir.filePath("blocked/data/history.sqlite")};
  // A read-only folder stops only an ordinary user (POSIX rights: not on Windows).
#ifndef Q_OS_WIN
  if (geteuid() != 0) {
    const QString readOnly = dir.filePath("readonly");
    ASSERT_TRUE(QDir().mkpath(readOnly));
    QFile::setPermissions(readOnly, QFileDevice::ReadOwner | QFileDevice::ExeOwner);
    paths.push_back(readOnly + "/history.sqlite");
  }
#endif
  ScanResult scan;
  scan.scannedAt = kNow;
  DriveInfo drive;
  drive.serialNumber = "WD-1";
  scan.drives = {drive, drive};
  for (const QString& path : paths) {
    SCOPED_TRACE(path.toStdString());
    HistoryLog log;
    HistoryStore store(HistoryStore::Mode::readWrite, path);
    EXPECT_FALSE(store.isOpen());
    EXPECT_TRUE(recordScan(scan, true, store).empty());
    EXPECT_TRUE(recordScan(scan, true, store).empty());
    EXPECT_EQ(HistoryLog::lines().size(), 1) << HistoryLog::lines().join('\n').toStdString();
  }
}

}  // namespace
}  // namespace corvell
