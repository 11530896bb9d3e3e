/*
 * Checks how drive alerts are decided, recorded and switched off. The first test hands pairs of
 * history rows, and a map of figures already shown, straight to compareDriveRows with no database.
 * The next two run whole scans through recordScan into a HistoryStore on a temporary file, where
 * the outcome depends on what earlier scans left there, so their steps must stay in order. The
 * last test reads the on/off setting from a config.json in a data folder of its own.
 */
#include "core/store/drive_alerts.h"

#include <gtest/gtest.h>

#include <QSqlDatabase>
#include <QSqlQuery>

#include "core/base/data_files.h"
#include "core/store/config.h"
#include "support/test_support.h"

namespace corvell {
namespace {

using Messages = std::vector<std::string>;

// Status is derived from the health figure, so a case that changes health may change the status
// too: 90.5 gives good, 89.5 caution and 75 bad. The counters stay equal between two rows unless a
// case sets them.
DriveHistoryRow hdd(double health, std::optional<std::int64_t> reallocated = 11) {
  DriveHistoryRow r;
  r.serial = "WD-WCC6Y1234567";
  r.model = "WDC WD10EZEX-08WN4A0";
  r.label = "D:";
  r.healthPercent = health;
  r.status = healthStatusFromPercent(health);
  r.reallocatedSectors = reallocated;
  r.pendingSectors = 0;
  r.uncorrectableSectors = 0;
  return r;
}

Messages messages(const std::vector<DriveAlert>& alerts) {
  Messages out;
  for (const auto& a : alerts) out.push_back(a.message);
  return out;
}

TEST(CompareDriveRows, PreviousAndCurrentPairs) {
  // Health has to be cleared along with the status, or going from 95 to 70 would raise a health
  // alert and hide what the case is about.
  DriveHistoryRow unknownStatus = hdd(95);
  unknownStatus.status = HealthStatus::unknown;
  unknownStatus.healthPercent.reset();
  DriveHistoryRow worse = hdd(75, 19);
  worse.pendingSectors = 2;
  DriveHistoryRow nvmeBefore = hdd(97, std::nullopt);
  nvmeBefore.mediaErrors = 0;
  DriveHistoryRow nvmeAfter = nvmeBefore;
  nvmeAfter.mediaErrors = 3;
  DriveHistoryRow countersNowKnown = hdd(95, std::nullopt);
  DriveHistoryRow noHealth = hdd(95);
  noHealth.healthPercent.reset();

  struct Case {
    const char* name;
    std::optional<DriveHistoryRow> previous;
    DriveHistoryRow current;
    // The worst figure already shown for each cause, keyed by cause name; the status is held as a
    // number too.
    std::map<std::string, double> alerted;
    Messages expected;
  };
  // A health drop of 4 points is quiet and one of 5 is told. From 90.5 to 89.5 is only 1 point but
  // crosses from good to caution, so the status alone is reported. With 19 sectors already shown,
  // 19 is quiet and 25 is told, and the message still counts from the previous row's 11.
  const Case cases[] = {
      {"no previous row", std::nullopt, hdd(50, 500), {}, {}},
      {"unchanged", hdd(95), hdd(95), {}, {}},
      {"health down 4", hdd(95), hdd(91), {}, {}},
      {"health down 5", hdd(95), hdd(90), {}, {"Health fell from 95.0% to 90.0%"}},
      {"health back up", hdd(85), hdd(95), {}, {}},
      {"status worse", hdd(90.5), hdd(89.5), {}, {"Status went from good to caution"}},
      {"from unknown is no worse", unknownStatus, hdd(70), {}, {}},
      {"to unknown is no worse", hdd(95), unknownStatus, {}, {}},
      {"health no longer known", hdd(95), noHealth, {}, {}},
      {"sectors up", hdd(95), hdd(95, 19), {}, {"Reallocated sectors rose from 11 to 19"}},
      {"sectors down", hdd(95, 19), hdd(95, 11), {}, {}},
      {"counter newly read", countersNowKnown, hdd(95, 4), {}, {}},
      {"media errors", nvmeBefore, nvmeAfter, {}, {"Media errors rose from 0 to 3"}},
      {"several causes, one alert each",
       hdd(95),
       worse,
       {},
       {"Status went from good to bad", "Health fell from 95.0% to 75.0%",
        "Reallocated sectors rose from 11 to 19", "Pending sectors rose from 0 to 2"}},
      // Already shown: the same change, or one no worse than it, stays quiet.
      {"rise already shown", hdd(95, 11), hdd(95, 19), {{"reallocatedSectors", 19}}, {}},
      {"rise past what was shown",
       hdd(95, 11),
       hdd(95, 25),
       {{"reallocatedSectors", 19}},
       {"Reallocated sectors rose from 11 to 25"}},
      {"drop already shown", hdd(95), hdd(88), {{"health", 88}, {"status", 2}}, {}},
      {"status shown, health drop new",
       hdd(95),
       hdd(85),
       {{"status", 2}},
       {"Health fell from 95.0% to 85.0%"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto alerts = compareDriveRows(c.previous, c.current, c.alerted);
    EXPECT_EQ(messages(alerts), c.expected);
    for (const auto& a : alerts) {
      EXPECT_EQ(a.serial, "WD-WCC6Y1234567");
      EXPECT_EQ(a.text(), "D: WDC WD10EZEX-08WN4A0: " + a.message);
    }
  }
  // A label of "-" is left out of the text, along with the space that would follow it.
  DriveAlert noLetter;
  noLetter.label = "-";
  noLetter.model = "CT500MX500SSD1";
  noLetter.message = "m";
  EXPECT_EQ(noLetter.text(), "CT500MX500SSD1: m");
}

// Health stays at 80 and the status at caution in every scan, so the reallocated count is the one
// figure that can cause an alert. Scans are a day apart, which gives the history a clear order.
ScanResult scanWith(std::int64_t reallocated, int day) {
  ScanResult scan;
  scan.scannedAt = Timestamp(std::chrono::hours(24 * (20000 + day)));
  DriveInfo drive;
  drive.serialNumber = "WD-WCC6Y1234567";
  drive.model = "WDC WD10EZEX-08WN4A0";
  drive.letter = "D:";
  drive.healthPercent = 80;
  drive.status = HealthStatus::caution;
  drive.smartCounters.reallocatedSectors = reallocated;
  DriveInfo noSerial = drive;
  noSerial.serialNumber = "";
  noSerial.letter = "E:";
  noSerial.model = "Generic USB Disk";
  noSerial.smartCounters = {};
  scan.drives = {drive, noSerial};
  scan.battery.exists = true;
  scan.battery.capacityPercent = 82;
  return scan;
}

TEST(RecordScan, TheSameChangeNeverAlertsTwice) {
  test::TempDir dir;
  HistoryStore store(HistoryStore::Mode::readWrite, dir.filePath("history.sqlite"));
  struct Step {
    std::int64_t reallocated;
    bool alertsOn;
    Messages expected;
  };
  const Step steps[] = {
      {11, true, {}},  // first sight: nothing to compare with
      {19, true, {"D: WDC WD10EZEX-08WN4A0: Reallocated sectors rose from 11 to 19"}},
      {19, true, {}},
      {11, true, {}},   // a counter reading lower once (a bridge glitch) ...
      {19, true, {}},   // ... and back: the same change, already shown
      {25, false, {}},  // alerts off: written, not alerted
      {30, true, {"D: WDC WD10EZEX-08WN4A0: Reallocated sectors rose from 25 to 30"}},
  };
  int day = 0;
  for (const Step& s : steps) {
    SCOPED_TRACE(day);
    Messages texts;
    // The day moves on with each scan, so a step is compared with the row the step before it
    // wrote. The final 30 is measured against the 25 stored while alerts were off, not the 19 last
    // shown.
    for (const auto& a : recordScan(scanWith(s.reallocated, day++), s.alertsOn, store))
      texts.push_back(a.text());
    EXPECT_EQ(texts, s.expected);
  }
  // Every scan is kept, the drive without a serial under its model and size (the key the window
  // and --history use too); the battery row comes along.
  const auto series = store.driveSeries("WD-WCC6Y1234567");
  ASSERT_EQ(series.size(), std::size(steps));
  EXPECT_EQ(series.back().reallocatedSectors, 30);
  EXPECT_EQ(store.drives().size(), 2u);
  EXPECT_EQ(store.driveSeries("no serial: Generic USB Disk, 0 bytes").size(), std::size(steps));
  EXPECT_EQ(store.batterySeries().size(), std::size(steps));
}

// A history that can be read but takes no new row (the disk filled up; here SQLite refuses every
// insert): the drive that got worse is told all the same, and that the history could not be
// written is said once.
TEST(RecordScan, AlertsAreToldWhenTheHistoryCannotBeWritten) {
  test::TempDir dir;
  // Problems are gathered for the whole process, so those left by other tests would upset the
  // count of one below.
  testing::clearDataProblems();
  const QString path = dir.filePath("history.sqlite");
  {
    HistoryStore store(HistoryStore::Mode::readWrite, path);
    recordScan(scanWith(11, 0), true, store);
  }
  {
    const QString name = QStringLiteral("refuse-inserts");
    QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), name);
    db.setDatabaseName(path);
    ASSERT_TRUE(db.open());
    QSqlQuery q(db);
    // The trigger is saved in the database file, so it also stops inserts from the store opened
    // later, while the row with 11 can still be read.
    ASSERT_TRUE(
        q.exec("CREATE TRIGGER refuse BEFORE INSERT ON drive_scan"
               " BEGIN SELECT RAISE(ABORT, 'database or disk is full'); END"));
    q.finish();
    db.close();
  }
  QSqlDatabase::removeDatabase(QStringLiteral("refuse-inserts"));

  HistoryStore store(HistoryStore::Mode::readWrite, path);
  ASSERT_TRUE(store.isOpen());
  for (int day = 1; day <= 2; ++day) {
    SCOPED_TRACE(day);
    // Not remembered, so the same change is told again at the next scan.
    EXPECT_EQ(messages(recordScan(scanWith(19, day), true, store)),
              Messages{"Reallocated sectors rose from 11 to 19"});
  }
  EXPECT_EQ(store.driveSeries("WD-WCC6Y1234567").size(), 1u);
  const auto problems = dataProblems();
  ASSERT_EQ(problems.size(), 1u);
  EXPECT_EQ(problems[0].kind, DataProblem::Kind::write);
  EXPECT_TRUE(problems[0].text.startsWith("Drive history not stored: cannot write"))
      << problems[0].text.toStdString();
  EXPECT_TRUE(problems[0].text.contains("database or disk is full"));
}

TEST(AlertsSetting, ReadFromConfigJson) {
  test::TempDir dir;
  // Sends the config lookup to the temporary folder, so the user's own settings are neither read
  // nor overwritten.
  test::ScopedEnv data("CORVELL_DATA_DIR", dir.path().toLocal8Bit());
  const QString path = dir.filePath("config.json");
  EXPECT_TRUE(alertsEnabledSetting());  // no file
  const std::pair<const char*, bool> cases[] = {
      {R"({"alertsEnabled": false})", false},
      {R"({"alertsEnabled": true})", true},
      {R"({"bhTag": "1"})", true},
      {R"({"alertsEnabled": "no"})", true},  // unreadable settings load as the defaults
      {"not json", true},
  };
  // Each text replaces the last one in the same file, so the expected values hold only if the
  // setting is read afresh on every call.
  for (const auto& [text, expected] : cases) {
    test::writeFile(path, text);
    EXPECT_EQ(alertsEnabledSetting(), expected) << text;
  }
  // The file still holds "not json" here, so load returns the defaults and save has to replace
  // that text with a readable file.
  CVConfig config = CVConfig::load();
  config.alertsEnabled = false;
  config.save();
  EXPECT_FALSE(alertsEnabledSetting());
}

}  // namespace
}  // namespace corvell
