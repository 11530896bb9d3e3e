// Every file the program keeps, written under the conditions that stop a write (a full disk, a
// read-only folder, a file it may not change): the old file stays whole, no temporary file is
// left, and the failure is said once.

#include "core/base/data_files.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFileInfo>
#include <functional>
#include <optional>

#include "core/base/scan_logger.h"
#include "core/model/assessment_report.h"
#include "core/service/updater_service.h"
#include "core/store/config.h"
#include "core/store/history_store.h"
#include "core/store/report_store.h"
#include "support/test_support.h"
#include "support/unwritable.h"

namespace corvell {
namespace {

using test::readFile;
using test::ScopedEnv;
using test::writeFile;

DriveAssessmentReport serialReport(const std::string& serial) {
  DriveAssessmentReport r;
  r.driveSerial = serial;
  r.driveModel = "Model " + serial;
  r.reasonCodes = {"health_null"};
  r.reportedAt = std::chrono::system_clock::now();
  return r;
}

DriveHistoryRow historyRow(const std::string& serial) {
  DriveHistoryRow r;
  r.serial = serial;
  r.model = "Model";
  r.label = "C:";
  r.scannedAt = std::chrono::system_clock::now();
  r.healthPercent = 97.0;
  r.status = HealthStatus::good;
  return r;
}

// One file the program writes: how to make its old version, and how the program writes it anew.
struct Writer {
  const char* file;
  std::function<void()> makeOld;
  std::function<void()> write;
  // Whether the writer itself says the failure (config.json raises it to its caller instead,
  // which says it: the settings screen in red, the machine key's store as a data problem).
  bool says = true;
};

std::vector<Writer> writers() {
  return {
      {"config.json",
       [] {
         CVConfig c;
         c.bhTag = "123456";
         c.save();
       },
       [] {
         CVConfig c = CVConfig::load();
         c.theme = "dark";
         EXPECT_THROW(c.save(), ConfigSaveError);
         EXPECT_THROW(CVConfig::update([](CVConfig& fresh) { fresh.theme = "dark"; }),
                      ConfigSaveError);
       },
       false},
      {"drive_reports.json",
       [] { ASSERT_FALSE(DriveAssessmentReportStore::saveReports({serialReport("OLD")})); },
       [] {
         DriveAssessmentReportStore::saveReports({serialReport("OLD"), serialReport("NEW")});
       }},
      {"update_state.json", [] { UpdaterService::saveUpdateState("3.0.56"); },
       [] { UpdaterService::saveUpdateState("3.0.57"); }},
      {"history.sqlite",
       [] {
         HistoryStore store;
         ASSERT_TRUE(store.writeScan({historyRow("OLD")}, std::nullopt));
       },
       [] {
         HistoryStore store;
         store.writeScan({historyRow("NEW")}, std::nullopt);
       }},
  };
}

enum class Condition { fullDisk, readOnlyFolder, immutableFile };

class UnwritableData : public ::testing::TestWithParam<Condition> {};

TEST_P(UnwritableData, TheOldFileStaysWholeAndTheFailureIsSaidOnce) {
  for (const Writer& writer : writers()) {
    SCOPED_TRACE(writer.file);
    // The immutable attribute needs a disk file system; the others a small tmpfs.
    const bool onDisk = GetParam() == Condition::immutableFile;
    test::TempDir disk;
    std::optional<test::SmallFilesystem> small;
    if (!onDisk) {
      small.emplace();
      if (!small->unavailable().isEmpty()) GTEST_SKIP() << small->unavailable().toStdString();
    }
    const QString folder = onDisk ? disk.path() : small->path();
    ScopedEnv dataDir("CORVELL_DATA_DIR", folder.toLocal8Bit());
    const QString path = QDir(folder).filePath(writer.file);
    writer.makeOld();
    ASSERT_TRUE(QFileInfo::exists(path));
    const QByteArray before = readFile(path);
    const QStringList filesBefore = QDir(folder).entryList(QDir::Files);

    std::optional<test::Immutable> immutable;
    switch (GetParam()) {
      case Condition::fullDisk:
        ASSERT_TRUE(small->fill());
        break;
      case Condition::readOnlyFolder:
        ASSERT_TRUE(small->makeReadOnly());
        break;
      case Condition::immutableFile:
        immutable.emplace(path);
        if (!immutable->unavailable().isEmpty())
          GTEST_SKIP() << immutable->unavailable().toStdString();
        break;
    }
    testing::clearDataProblems();
    writer.write();
    writer.write();

    EXPECT_EQ(readFile(path), before);
    QStringList filesAfter = QDir(folder).entryList(QDir::Files);
    filesAfter.removeAll("filler");
    // SQLite's own companions may come and go; nothing else may be left behind.
    filesAfter.removeAll(QStringLiteral("history.sqlite-wal"));
    filesAfter.removeAll(QStringLiteral("history.sqlite-shm"));
    QStringList expected = filesBefore;
    expected.removeAll(QStringLiteral("history.sqlite-wal"));
    expected.removeAll(QStringLiteral("history.sqlite-shm"));
    EXPECT_EQ(filesAfter, expected);

    if (!writer.says) continue;
    const std::vector<DataProblem> problems = dataProblems();
    ASSERT_EQ(problems.size(), 1u);
    EXPECT_EQ(problems[0].kind, DataProblem::Kind::write);
    EXPECT_TRUE(problems[0].text.contains(path)) << problems[0].text.toStdString();
    // The system's own reason, where the writer is ours (SQLite words its own).
    if (QString(writer.file) != "history.sqlite") {
      const QStringList reasons =
          GetParam() == Condition::fullDisk         ? QStringList{"No space left on device"}
          : GetParam() == Condition::readOnlyFolder ? QStringList{"Read-only file system"}
                                                    : QStringList{"Operation not permitted",
                                                                  "Permission denied"};
      bool named = false;
      for (const QString& reason : reasons) named = named || problems[0].text.contains(reason);
      EXPECT_TRUE(named) << problems[0].text.toStdString();
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Conditions, UnwritableData,
                         ::testing::Values(Condition::fullDisk, Condition::readOnlyFolder,
                                           Condition::immutableFile),
                         [](const auto& info) {
                           switch (info.param) {
                             case Condition::fullDisk: return std::string("FullDisk");
                             case Condition::readOnlyFolder: return std::string("ReadOnlyFolder");
                             case Condition::immutableFile: return std::string("ImmutableFile");
                           }
                           return std::string();
                         });

// The scan log is emptied at every scan by design; on a full disk its lines are lost, and that is
// said once, not once per line.
TEST(ScanLogWrites, AFullDiskIsSaidOnce) {
  test::SmallFilesystem fs;
  if (!fs.unavailable().isEmpty()) GTEST_SKIP() << fs.unavailable().toStdString();
  ScopedEnv dataDir("CORVELL_DATA_DIR", fs.path().toLocal8Bit());
  ScanLogger::resetForTesting();
  ScanLogger::log("before");
  ASSERT_TRUE(fs.fill());
  testing::clearDataProblems();
  // The log's last page still has room for a few lines; the disk has none for the next page.
  const QString line(200, QLatin1Char('x'));
  for (int i = 0; i < 100; ++i) ScanLogger::log(line);
  const auto problems = dataProblems();
  ASSERT_EQ(problems.size(), 1u);
  EXPECT_TRUE(problems[0].text.startsWith("Scan log not written: ")) << problems[0].text.toStdString();
  EXPECT_TRUE(problems[0].text.contains("No space left on device") ||
              problems[0].text.contains("only part of a line"))
      << problems[0].text.toStdString();
  ScanLogger::resetForTesting();
}

TEST(ReplaceFile, WritesWholeFilesAndKeepsTheirPermissions) {
  test::TempDir dir;
  const QString path = dir.filePath("sub/file.json");
  EXPECT_FALSE(replaceFile(path, "one"));
  EXPECT_EQ(readFile(path), "one");
  QFile::setPermissions(path, QFileDevice::ReadOwner | QFileDevice::WriteOwner);
  EXPECT_FALSE(replaceFile(path, "two"));
  EXPECT_EQ(readFile(path), "two");
#ifndef Q_OS_WIN  // Windows keeps no group or other bits: the file takes its folder's access list
  EXPECT_FALSE(QFileInfo(path).permissions() & (QFileDevice::ReadGroup | QFileDevice::ReadOther));
#endif
  EXPECT_EQ(QDir(dir.filePath("sub")).entryList(QDir::Files), QStringList{"file.json"});
}

}  // namespace
}  // namespace corvell
