// The data-written column: added after the first release, so an older history gains it in place.

#include <gtest/gtest.h>

#include <QFileInfo>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QStringList>

#include "core/store/history_store.h"
#include "support/test_support.h"

namespace corvell {
namespace {

using test::TempDir;

// Later than every row of the older file, whose scanned_at values are in milliseconds, so the row
// written with it comes last in the series.
const Timestamp kColumnNow = Timestamp(std::chrono::seconds(1797336000));

// The drive table as the first release created it, with three rows and the program's mark.
void writeOlderHistory(const QString& path) {
  // Connection names are shared by the whole process, so the path is part of the name to keep
  // files apart.
  const QString name = QStringLiteral("older-") + path;
  {
    QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), name);
    db.setDatabaseName(path);
    ASSERT_TRUE(db.open());
    QSqlQuery q(db);
    // Tables come before the rows that fill them. drive_scan lacks the data_written column on
    // purpose, and application_id is kept in the database file itself, so the mark is still there
    // when the store opens it.
    const QStringList statements = {
        "CREATE TABLE drive_scan (id INTEGER PRIMARY KEY, serial TEXT NOT NULL, model TEXT NOT "
        "NULL, label TEXT NOT NULL, scanned_at INTEGER NOT NULL, health REAL, status TEXT NOT "
        "NULL, source TEXT, temperature INTEGER, reallocated INTEGER, pending INTEGER, "
        "uncorrectable INTEGER, media_errors INTEGER, percentage_used INTEGER, power_on_hours "
        "INTEGER, read_mbps REAL, random_latency_ms REAL)",
        "CREATE TABLE battery_scan (id INTEGER PRIMARY KEY, battery TEXT NOT NULL, scanned_at "
        "INTEGER NOT NULL, capacity_percent REAL NOT NULL, full_mwh INTEGER NOT NULL, design_mwh "
        "INTEGER NOT NULL, cycles INTEGER NOT NULL, status TEXT NOT NULL)",
        "CREATE TABLE drive_alert (serial TEXT NOT NULL, cause TEXT NOT NULL, worst REAL NOT "
        "NULL, alerted_at INTEGER NOT NULL, PRIMARY KEY (serial, cause))",
        "CREATE TABLE meta (key TEXT PRIMARY KEY, value TEXT NOT NULL)",
        "INSERT INTO drive_scan (serial, model, label, scanned_at, health, status, "
        "percentage_used) VALUES ('S1', 'M', 'C:', 1797000000000, 97, 'good', 3),"
        " ('S1', 'M', 'C:', 1797100000000, 96, 'good', 4),"
        " ('S2', 'H', 'D:', 1797200000000, 80, 'caution', NULL)",
        "INSERT INTO battery_scan (battery, scanned_at, capacity_percent, full_mwh, design_mwh,"
        " cycles, status) VALUES ('B', 1797200000000, 82, 41000, 50000, 300, 'good')",
        "PRAGMA application_id = 1129722696",
    };
    for (const QString& s : statements) ASSERT_TRUE(q.exec(s)) << s.toStdString();
  }
  // The inner block has ended, so the QSqlDatabase and QSqlQuery are gone; Qt warns that a
  // connection is still in use if it is removed while they exist.
  QSqlDatabase::removeDatabase(name);
}

bool fileHasColumn(const QString& path, const QString& column) {
  const QString name = QStringLiteral("look-") + path;
  bool found = false;
  {
    QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), name);
    db.setDatabaseName(path);
    db.open();
    QSqlQuery q(db);
    q.exec(QStringLiteral("PRAGMA table_info(drive_scan)"));
    while (q.next()) found = found || q.value(1).toString() == column;
  }
  QSqlDatabase::removeDatabase(name);
  return found;
}

TEST(HistoryColumn, AnOlderHistoryGainsTheColumnInPlaceKeepingEveryRow) {
  TempDir dir;
  const QString path = dir.filePath("history.sqlite");
  writeOlderHistory(path);

  // A reader leaves the file as it is and reads the new figure as absent.
  {
    const HistoryStore reader(HistoryStore::Mode::readOnly, path);
    ASSERT_TRUE(reader.isOpen());
    const std::vector<DriveHistoryRow> rows = reader.driveSeries("S1");
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[1].percentageUsed, 4);
    EXPECT_FALSE(rows[1].dataWrittenBytes);
  }
  EXPECT_FALSE(fileHasColumn(path, "data_written"));

  // A writer adds the column; every row stays, nothing is set aside.
  DriveHistoryRow next;
  next.serial = "S1";
  next.model = "M";
  next.label = "C:";
  next.scannedAt = kColumnNow;
  next.percentageUsed = 5;
  // More than 32 bits can hold, so a figure cut short on the way in or out would show up below.
  next.dataWrittenBytes = 4'500'000'000'000;
  {
    HistoryStore store(HistoryStore::Mode::readWrite, path);
    ASSERT_TRUE(store.isOpen());
    ASSERT_TRUE(store.writeScan({next}, std::nullopt));
  }
  EXPECT_TRUE(fileHasColumn(path, "data_written"));
  // A .bad file would mean the older history was taken for a foreign or damaged one and replaced.
  EXPECT_FALSE(QFileInfo::exists(path + ".bad"));
  const HistoryStore store(HistoryStore::Mode::readOnly, path);
  const std::vector<DriveHistoryRow> rows = store.driveSeries("S1");
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_EQ(rows[0].percentageUsed, 3);
  // Rows from before the column read as absent, not as 0 bytes written.
  EXPECT_FALSE(rows[0].dataWrittenBytes);
  // Compares the whole row, so fields left unset in next must also come back unset.
  EXPECT_EQ(rows[2], next);
  EXPECT_EQ(store.driveSeries("S2").size(), 1u);
  EXPECT_EQ(store.batterySeries().size(), 1u);
  EXPECT_EQ(rows[2].toJson()["dataWrittenBytes"], 4'500'000'000'000);

  // Opening it again (the other program, the next scan) changes nothing more.
  HistoryStore again(HistoryStore::Mode::readWrite, path);
  // The read-only store above is still open at this point, so the file is opened for writing
  // beside a reader.
  EXPECT_TRUE(again.isOpen());
  EXPECT_EQ(again.driveSeries("S1").size(), 3u);
}

}  // namespace
}  // namespace corvell
