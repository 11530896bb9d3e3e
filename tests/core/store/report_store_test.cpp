#include "core/store/report_store.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QDir>
#include <chrono>

#include "core/base/app_paths.h"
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

TEST_F(ReportStoreTest, DataFolderThatCannotBeCreatedFailsLoadingButNotSaving) {
  writeFile(dir.filePath("plain-file"), "x");
  test::ScopedEnv blocked("CORVELL_DATA_DIR", dir.filePath("plain-file/data").toUtf8());
  EXPECT_THROW(DriveAssessmentReportStore::loadReports(), std::runtime_error);
  EXPECT_THROW(DriveAssessmentReportStore::appendReport(sampleReport()), std::runtime_error);
  EXPECT_NO_THROW(DriveAssessmentReportStore::saveReports({sampleReport()}));
}

}  // namespace
}  // namespace corvell
