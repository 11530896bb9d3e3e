#include "core/store/report_store.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QDateTime>
#include <QDir>
#include <QLockFile>
#include <QProcess>
#include <chrono>
#include <set>

#include "core/base/app_paths.h"
#include "core/base/data_files.h"
#include "support/sample_report.h"
#include "support/test_support.h"

namespace corvell {
namespace {

using nlohmann::ordered_json;
using namespace std::chrono;
using test::kReportedAt;
using test::nearNow;
using test::readFile;
using test::sampleReport;
using test::writeFile;

class ReportStoreTest : public ::testing::Test {
 protected:
  test::TempDir dir;
  test::ScopedEnv dataDir{"CORVELL_DATA_DIR", dir.filePath("data").toUtf8()};
  QString storeFile() const { return dataFilePath("drive_reports.json"); }
  std::vector<std::string> storedSerials() {
    std::vector<std::string> serials;
    for (const auto& r : DriveAssessmentReportStore::loadReports())
      serials.push_back(r.driveSerial);
    return serials;
  }
};

TEST_F(ReportStoreTest, MissingFileLoadsEmptyAndSaveWritesIndentedArray) {
  EXPECT_TRUE(DriveAssessmentReportStore::loadReports().empty());
  const auto a = sampleReport("A");
  const auto b = sampleReport("B");
  DriveAssessmentReportStore::saveReports({a, b});
  const QByteArray text = readFile(storeFile());
  EXPECT_EQ(text.toStdString(), ordered_json({a.toJson(), b.toJson()}).dump(2));
  EXPECT_EQ(DriveAssessmentReportStore::loadReports(), (std::vector{a, b}));
}

TEST_F(ReportStoreTest, OddFilesLoadAsTheyShould) {
  const std::string valid = sampleReport("V").toJson().dump();
  struct Case {
    std::string content;
    std::vector<std::string> serials;
  };
  const Case cases[] = {
      {"[]", {}},
      {"  \n\t", {}},
      {"{}", {}},
      {"[" + valid + ", 5, \"x\", null]", {"V"}},
      {R"([{"driveSerial":"W","capacityBytes":"500"}])", {}},
      {"[" + valid + R"(, {"driveSerial":"W","capacityBytes":"500"}])", {}},
      {"[" + valid, {}},
      // Nested far deeper than the program ever writes: printing it would overflow the stack.
      {"[" + valid + R"(, {"driveSerial":"W","attrsPresent":[)" + std::string(200000, '[') +
           std::string(200000, ']') + "]}]",
       {}},
  };
  for (const auto& c : cases) {
    writeFile(storeFile(), QByteArray::fromStdString(c.content));
    EXPECT_EQ(storedSerials(), c.serials) << c.content.substr(0, 120);
  }
}

TEST_F(ReportStoreTest, ObjectWithoutReportedAtLoadsWithCurrentTime) {
  writeFile(storeFile(), R"([{"driveSerial":"X","reasonCodes":["health_null"]}])");
  const auto reports = DriveAssessmentReportStore::loadReports();
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_TRUE(nearNow(reports[0].reportedAt));
}

TEST_F(ReportStoreTest, AppendReplacesSameSerialAndMovesItLast) {
  DriveAssessmentReportStore::appendReport(sampleReport("A"));
  DriveAssessmentReportStore::appendReport(sampleReport("B"));
  auto newer = sampleReport("A");
  newer.reportedAt += 1h;
  DriveAssessmentReportStore::appendReport(newer);
  EXPECT_EQ(storedSerials(), (std::vector<std::string>{"B", "A"}));
  EXPECT_EQ(DriveAssessmentReportStore::loadReports().back(), newer);
}

// One write per scan: a scan's reports stored at once leave the file exactly as storing them one
// by one did, a later report of the same serial winning; no reports write nothing.
TEST_F(ReportStoreTest, AppendingAScansReportsAtOnceWritesWhatAppendingEachDid) {
  auto newer = sampleReport("A");
  newer.reportedAt += 1h;
  const std::vector<DriveAssessmentReport> scan = {sampleReport("B"), sampleReport("A"),
                                                   sampleReport("C"), newer};
  DriveAssessmentReportStore::appendReports({});
  EXPECT_FALSE(QFile::exists(storeFile()));

  DriveAssessmentReportStore::saveReports({sampleReport("A"), sampleReport("D")});
  for (const auto& report : scan) DriveAssessmentReportStore::appendReport(report);
  const QByteArray oneByOne = readFile(storeFile());

  DriveAssessmentReportStore::saveReports({sampleReport("A"), sampleReport("D")});
  DriveAssessmentReportStore::appendReports(scan);
  EXPECT_EQ(readFile(storeFile()), oneByOne);
  EXPECT_EQ(storedSerials(), (std::vector<std::string>{"D", "B", "C", "A"}));
}

TEST_F(ReportStoreTest, RemoveNeedsSameSerialAndSameInstant) {
  DriveAssessmentReportStore::saveReports({sampleReport("A"), sampleReport("B")});
  auto other = sampleReport("A");
  other.reportedAt += 1ms;
  EXPECT_FALSE(DriveAssessmentReportStore::removeReport(other));
  EXPECT_EQ(storedSerials(), (std::vector<std::string>{"A", "B"}));

  // Nanoseconds the file cannot hold do not stop a fresh report from matching its stored copy.
  auto fresh = sampleReport("A");
  fresh.reportedAt += duration_cast<system_clock::duration>(nanoseconds(700));
  EXPECT_TRUE(DriveAssessmentReportStore::removeReport(fresh));
  EXPECT_EQ(storedSerials(), (std::vector<std::string>{"B"}));
}

TEST_F(ReportStoreTest, UnreadableStoreIsKeptAsideBeforeItIsReplaced) {
  const QByteArray broken = QByteArray::fromStdString(
      "[" + sampleReport("OLD").toJson().dump() + R"(, {"driveSerial":"W","capacityBytes":"1"}])");
  writeFile(storeFile(), broken);
  DriveAssessmentReportStore::appendReport(sampleReport("NEW"));
  EXPECT_EQ(storedSerials(), (std::vector<std::string>{"NEW"}));
  EXPECT_EQ(readFile(storeFile() + ".bad"), broken);

  // A second broken store does not overwrite the first one set aside.
  writeFile(storeFile(), "{\"not\": \"a list\"}");
  DriveAssessmentReportStore::removeReport(sampleReport("NEW"));
  EXPECT_EQ(readFile(storeFile() + ".bad"), broken);
  EXPECT_EQ(readFile(storeFile() + ".bad.1"), "{\"not\": \"a list\"}");
  EXPECT_EQ(readFile(storeFile()), "[]");

  // A readable store is simply replaced.
  DriveAssessmentReportStore::appendReport(sampleReport("C"));
  EXPECT_FALSE(QFile::exists(storeFile() + ".bad.2"));
}

// Elements this build does not know (a later build's, a hand edit) stay where they are when a
// report is added or removed.
TEST_F(ReportStoreTest, ElementsThatAreNotReportsAreKeptInTheirPlace) {
  const ordered_json a = sampleReport("A").toJson();
  writeFile(storeFile(), QByteArray::fromStdString("[5, " + a.dump() +
                                                   R"(, "note", null, [1, {"x": 2}], true])"));
  DriveAssessmentReportStore::appendReport(sampleReport("B"));
  DriveAssessmentReportStore::removeReport(sampleReport("A"));
  const ordered_json expected = ordered_json::parse(R"([5, "note", null, [1, {"x": 2}], true, )" +
                                                    sampleReport("B").toJson().dump() + "]");
  EXPECT_EQ(ordered_json::parse(readFile(storeFile()).toStdString()), expected);
  EXPECT_EQ(storedSerials(), (std::vector<std::string>{"B"}));
  EXPECT_FALSE(QFile::exists(storeFile() + ".bad"));
}

// A store that is there but cannot be opened is an error, not an empty store: nothing is sent,
// and nothing is written over it.
TEST_F(ReportStoreTest, AStoreThatCannotBeOpenedIsLeftAsItIs) {
  testing::clearDataProblems();
  // Something that exists and no one, root included, can open as a file.
  ASSERT_TRUE(QDir().mkpath(storeFile()));
  writeFile(storeFile() + "/inside", "kept");
  EXPECT_THROW(DriveAssessmentReportStore::loadReports(), std::runtime_error);
  EXPECT_THROW(DriveAssessmentReportStore::appendReport(sampleReport("NEW")), std::runtime_error);
  EXPECT_THROW(DriveAssessmentReportStore::removeReport(sampleReport("NEW")), std::runtime_error);
  EXPECT_EQ(readFile(storeFile() + "/inside"), "kept");
  EXPECT_FALSE(QFile::exists(storeFile() + ".bad"));
  const auto problems = dataProblems();
  ASSERT_EQ(problems.size(), 1u);
  EXPECT_TRUE(problems[0].text.startsWith("Assessment reports not stored: cannot read " +
                                          QDir::toNativeSeparators(storeFile())))
      << problems[0].text.toStdString();
}

// Another program holding the store's lock past the wait: nothing is written, and the reason
// says so in plain words.
TEST_F(ReportStoreTest, ALockHeldElsewhereIsWaitedForThenRefusedPlainly) {
  testing::clearDataProblems();
  test::ScopedTimeScale fast(0.01);
  DriveAssessmentReportStore::saveReports({sampleReport("A")});
  const QByteArray before = readFile(storeFile());
  QLockFile other(storeFile() + ".lock");
  ASSERT_TRUE(other.tryLock(0));
  EXPECT_THROW(DriveAssessmentReportStore::appendReport(sampleReport("B")), std::runtime_error);
  EXPECT_EQ(readFile(storeFile()), before);
  const auto problems = dataProblems();
  ASSERT_EQ(problems.size(), 1u);
  EXPECT_EQ(problems[0].text,
            "Assessment reports not stored: drive_reports.json is being changed by another "
            "Corvell program (it did not let go of drive_reports.json.lock within 5 s) (the file "
            "there is unchanged)");
  other.unlock();
  DriveAssessmentReportStore::appendReport(sampleReport("B"));
  EXPECT_EQ(storedSerials(), (std::vector<std::string>{"A", "B"}));

  // A lock file left empty by a program killed the moment it made it is not waited for.
  writeFile(storeFile() + ".lock", "");
  QFile lockFile(storeFile() + ".lock");
  ASSERT_TRUE(lockFile.open(QIODevice::ReadWrite));
  ASSERT_TRUE(lockFile.setFileTime(QDateTime::currentDateTime().addSecs(-2),
                                   QFileDevice::FileModificationTime));
  lockFile.close();
  DriveAssessmentReportStore::appendReport(sampleReport("C"));
  EXPECT_EQ(storedSerials(), (std::vector<std::string>{"A", "B", "C"}));
  EXPECT_FALSE(QFile::exists(storeFile() + ".lock"));
}

// The window and a console scan store their reports at the same moments, 200 times each: every
// report of both ends up in the store, next to the ones stored before.
TEST_F(ReportStoreTest, TheWindowAndAConsoleScanRacingLoseNoReport) {
  constexpr int kRounds = 200;
  DriveAssessmentReportStore::saveReports(
      {sampleReport("OLD-1"), sampleReport("OLD-2"), sampleReport("OLD-3")});
  const size_t before = DriveAssessmentReportStore::loadReports().size();

  QProcess window, console;
  const QStringList windowArgs{"window", QString::number(kRounds), "W"};
  const QStringList consoleArgs{"console", QString::number(kRounds), "C"};
  window.start(QStringLiteral(CORVELL_REPORT_RACE_EXE), windowArgs);
  console.start(QStringLiteral(CORVELL_REPORT_RACE_EXE), consoleArgs);
  ASSERT_TRUE(window.waitForFinished(120000));
  ASSERT_TRUE(console.waitForFinished(120000));
  EXPECT_EQ(window.exitCode(), 0) << window.readAllStandardError().toStdString();
  EXPECT_EQ(console.exitCode(), 0) << console.readAllStandardError().toStdString();

  const std::vector<std::string> serials = storedSerials();
  EXPECT_EQ(before, 3u);
  EXPECT_EQ(serials.size(), before + 2 * kRounds);
  const std::set<std::string> distinct(serials.begin(), serials.end());
  EXPECT_EQ(distinct.size(), serials.size());
  for (int i = 0; i < kRounds; ++i) {
    EXPECT_TRUE(distinct.contains("W-" + std::to_string(i))) << i;
    EXPECT_TRUE(distinct.contains("C-" + std::to_string(i))) << i;
  }
  for (const char* old : {"OLD-1", "OLD-2", "OLD-3"}) EXPECT_TRUE(distinct.contains(old));
}

TEST_F(ReportStoreTest, DataFolderThatCannotBeCreatedFailsLoadingButNotSaving) {
  writeFile(dir.filePath("plain-file"), "x");
  test::ScopedEnv blocked("CORVELL_DATA_DIR", dir.filePath("plain-file/data").toUtf8());
  EXPECT_THROW(DriveAssessmentReportStore::loadReports(), std::runtime_error);
  EXPECT_THROW(DriveAssessmentReportStore::appendReport(sampleReport()), std::runtime_error);
  EXPECT_NO_THROW(DriveAssessmentReportStore::saveReports({sampleReport()}));
}

}  // namespace
}  // namespace corvell
