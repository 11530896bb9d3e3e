// Not in the Windows run: a thousand kills of a helper process take far too long under Wine; the save steps are the same code as on Linux.
// The program's own files survive being killed mid-save: a helper process saves one file in a
// loop and is killed with SIGKILL at random moments; after every kill the file holds the last
// finished save or the one in flight, whole, and loads without loss. The history database keeps
// every scan whose commit was reported, and the one in flight entirely or not at all.

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <chrono>
#include <random>
#include <string>
#include <thread>

#include "core/base/json_text.h"
#include "core/model/assessment_report.h"
#include "core/service/updater_service.h"
#include "core/store/config.h"
#include "core/store/history_store.h"
#include "core/store/report_store.h"
#include "save_loop_content.h"
#include "support/test_support.h"

namespace corvell {
namespace {

struct KillCase {
  const char* mode;
  int kills;
};

void PrintTo(const KillCase& c, std::ostream* os) {
  *os << c.mode << " x" << c.kills;
}

// The last generation the helper reported finished; -1 when none. Other lines (the takeover's
// own "[Config] " line) are skipped.
long lastFinished(const QByteArray& out) {
  const QList<QByteArray> lines = out.left(out.lastIndexOf('\n')).split('\n');
  for (auto line = lines.rbegin(); line != lines.rend(); ++line) {
    bool ok = false;
    const long g = line->toLong(&ok);
    if (ok) return g;
  }
  return -1;
}

// A generation number the helper wrote into a text ("gen-12" -> 12), or -1.
long generationIn(const std::string& text, const std::string& prefix) {
  if (text.rfind(prefix, 0) != 0) return -1;
  const auto number = parseDecimalInteger(text.substr(prefix.size()));
  return number ? static_cast<long>(*number) : -1;
}

// The battery's rows, then each drive's, in the history file at `path`; empty when unreadable.
std::vector<long> historyCounts(const QString& path) {
  std::vector<long> counts;
  {
    QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("count"));
    db.setDatabaseName(path);
    db.setConnectOptions(QStringLiteral("QSQLITE_OPEN_READONLY"));
    if (db.open()) {
      QSqlQuery q(db);
      if (q.exec(QStringLiteral("SELECT COUNT(*) FROM battery_scan")) && q.next()) {
        counts.push_back(q.value(0).toLongLong());
        if (q.exec(QStringLiteral("SELECT COUNT(*) FROM drive_scan GROUP BY serial ORDER BY serial"))) {
          while (q.next()) counts.push_back(q.value(0).toLongLong());
        }
      }
    }
  }
  QSqlDatabase::removeDatabase(QStringLiteral("count"));
  return counts;
}

class CrashSafety : public ::testing::TestWithParam<KillCase> {
 protected:
  test::TempDir home_;
  test::TempDir data_;
  test::ScopedEnv homeEnv_{"HOME", home_.path().toUtf8()};
  test::ScopedEnv dataEnv_{"CORVELL_DATA_DIR", data_.path().toUtf8()};
  QString legacyV2_ = home_.filePath(QStringLiteral("corvell.json"));
  QByteArray legacyV3Bytes_ =
      QByteArray::fromStdString(save_loop::configFor(7777).toJson().dump(2));
  // Scans in the history after the previous kill; every run of the helper adds to them.
  long historyScans_ = 0;

  void SetUp() override {
    const std::string mode = GetParam().mode;
    if (mode == "takeover-v3") {
      ASSERT_TRUE(QDir(home_.path()).mkpath(QStringLiteral(".config/corvell-v3")));
      test::writeFile(home_.filePath(QStringLiteral(".config/corvell-v3/config.json")),
                      legacyV3Bytes_);
    } else if (mode == "takeover-v2") {
      test::writeFile(legacyV2_, R"({"data":{"bhTag":"424242","user_email":"a@example.com",)"
                                 R"("computerName":"OLD-PC","id_computer":9}})");
    }
  }

  // What is on disk after a kill; `last` finished, `last + 1` may have been in flight.
  void expectWhole(long last) {
    const std::string mode = GetParam().mode;
    const QString config = data_.filePath(QStringLiteral("config.json"));
    if (mode == "config") {
      const CVConfig loaded = CVConfig::load();
      const long g = generationIn(loaded.machineName.value_or("").toStdString(), "gen-");
      ASSERT_TRUE(g == last || g == last + 1) << "generation " << g << " after " << last;
      const CVConfig expected = save_loop::configFor(g);
      EXPECT_EQ(loaded.email, expected.email);
      EXPECT_EQ(loaded.scanIntervalHours, g);
      EXPECT_EQ(loaded.laptopModel, expected.laptopModel);
    } else if (mode == "reports") {
      const auto reports = DriveAssessmentReportStore::loadReports();
      ASSERT_EQ(reports.size(), 20u);
      const long g = generationIn(reports.front().driveModel, "gen-");
      ASSERT_TRUE(g == last || g == last + 1) << "generation " << g << " after " << last;
      for (const auto& r : reports) {
        EXPECT_EQ(r.capacityBytes, g);
        EXPECT_EQ(r.machineName, save_loop::padding(g));
      }
      for (const QString& bad : QDir(data_.path()).entryList({QStringLiteral("*.bad*")})) {
        const QByteArray bytes = test::readFile(data_.filePath(bad));
        ADD_FAILURE() << "set aside: " << bad.toStdString() << ", " << bytes.size()
                      << " bytes, ending \"" << bytes.right(80).toStdString() << "\"";
      }
    } else if (mode == "state") {
      const auto state = UpdaterService::loadUpdateState();
      ASSERT_TRUE(state.has_value());
      const long g = generationIn(state->lastAttemptedVersion, "9.0.");
      const bool inFlightOrLast = state->lastAttemptedVersion == save_loop::versionFor(last) ||
                                  state->lastAttemptedVersion == save_loop::versionFor(last + 1);
      EXPECT_TRUE(inFlightOrLast) << "generation " << g << " after " << last;
    } else if (mode == "history") {
      const QString path = data_.filePath(QString::fromLatin1(HistoryStore::kFileName));
      {
        // Opened as the program opens it: a file SQLite calls damaged would be set aside here.
        const HistoryStore store;
        ASSERT_TRUE(store.isOpen());
        for (int k = 0; k < save_loop::kHistoryDrives; ++k) {
          const auto newest = store.latestDriveRow(save_loop::historySerial(k));
          ASSERT_TRUE(newest && newest->reallocatedSectors) << save_loop::historySerial(k);
          EXPECT_EQ(newest->model, "gen-" + std::to_string(*newest->reallocatedSectors));
        }
      }
      EXPECT_TRUE(QDir(data_.path()).entryList({QStringLiteral("*.bad*")}).isEmpty());
      // Counted in SQL: the rows grow with every kill, and the test need not read them all.
      const std::vector<long> counts = historyCounts(path);
      ASSERT_EQ(counts.size(), 1u + save_loop::kHistoryDrives);
      const long scans = counts[0];
      // Every reported commit is there; the scan in flight is there whole or not at all.
      ASSERT_TRUE(scans == historyScans_ + last + 1 || scans == historyScans_ + last + 2)
          << scans << " scans stored, " << historyScans_ << " + " << last + 1 << " committed";
      for (size_t k = 1; k < counts.size(); ++k) EXPECT_EQ(counts[k], scans) << "drive " << k;
      historyScans_ = scans;
    } else if (mode == "takeover-v3") {
      // Not there yet is the old state: the next start takes the older file over again.
      if (QFile::exists(config)) {
        EXPECT_EQ(test::readFile(config), legacyV3Bytes_);
      }
    } else if (mode == "takeover-v2") {
      if (QFile::exists(config)) {
        const CVConfig taken =
            CVConfig::fromJson(parseBoundedJson(test::readFile(config).toStdString()));
        EXPECT_EQ(taken.bhTag, QStringLiteral("424242"));
        EXPECT_EQ(taken.machineName, QStringLiteral("OLD-PC"));
      }
    }
  }
};

TEST_P(CrashSafety, EveryKillLeavesTheOldOrTheNewFileWhole) {
  const KillCase c = GetParam();
  std::mt19937 random(std::hash<std::string>{}(c.mode));
  // Kills land anywhere in the first few dozen saves, including inside the first one.
  std::uniform_int_distribution<int> delayMicros(0, 15000);
  int survived = 0;
  for (int kill = 0; kill < c.kills; ++kill) {
    QProcess helper;
    QStringList args{QString::fromLatin1(c.mode)};
    if (std::string(c.mode) == "takeover-v2") args << legacyV2_;
    helper.start(QStringLiteral(CORVELL_SAVE_LOOP_EXE), args);
    ASSERT_TRUE(helper.waitForStarted(10000));
    ASSERT_TRUE(helper.waitForReadyRead(30000)) << helper.readAllStandardError().toStdString();
    std::this_thread::sleep_for(std::chrono::microseconds(delayMicros(random)));
    helper.kill();
    ASSERT_TRUE(helper.waitForFinished(10000));
    ASSERT_EQ(helper.exitStatus(), QProcess::CrashExit) << "the helper stopped on its own";
    const long last = lastFinished(helper.readAllStandardOutput());
    // The takeover is one step that may not have finished once; every other loop has.
    if (std::string(c.mode).rfind("takeover", 0) != 0) {
      ASSERT_GE(last, 0);
    }
    expectWhole(last);
    if (HasFailure()) {
      ADD_FAILURE() << "kill " << kill + 1 << " of " << c.kills << " left a broken " << c.mode
                    << " file; the helper said: " << helper.readAllStandardError().toStdString();
      return;
    }
    ++survived;
  }
  RecordProperty("kills_survived", survived);
  EXPECT_EQ(survived, c.kills);
}

// 1,000 kills in all.
INSTANTIATE_TEST_SUITE_P(SavedFiles, CrashSafety,
                         ::testing::Values(KillCase{"config", 200}, KillCase{"reports", 200},
                                           KillCase{"state", 200}, KillCase{"history", 150},
                                           KillCase{"takeover-v3", 125},
                                           KillCase{"takeover-v2", 125}),
                         [](const auto& info) {
                           std::string name = info.param.mode;
                           std::erase(name, '-');
                           return name;
                         });

}  // namespace
}  // namespace corvell
