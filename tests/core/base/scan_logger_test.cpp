/*
 * Checks where the scan log goes, what its lines look like and when a bench line may join it. The
 * fixture points the program folder and the temp folder at temporary directories, and resets the
 * logger around each test because the chosen file is otherwise remembered for the whole process.
 * The tests then write through ScanLogger, BenchLogger or ScanDiagnostics and read the file back
 * from disk.
 */
#include "core/base/scan_logger.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>

#include "support/test_support.h"

namespace corvell {
namespace {

using test::readFile;
using test::ScopedEnv;
using test::ScopedExecutableDir;
using test::TempDir;
using test::writeFile;

// Matches a stamp such as "[2025-03-07T13:05:09.123] ", with three more digits when there are
// microseconds. It has no anchors, so it can be joined into patterns for several lines.
const QString kStamp = QStringLiteral(R"(\[\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}(\d{3})?\] )");

class ScanLoggerTest : public ::testing::Test {
 protected:
  void SetUp() override { ScanLogger::resetForTesting(); }
  void TearDown() override { ScanLogger::resetForTesting(); }

  QString logPath() const { return QDir(exeDir_.path()).filePath("data/scan_log.txt"); }

  // The folders must be declared before the two overrides: these take their paths when built, and
  // are undone before the folders are removed.
  TempDir exeDir_;
  TempDir tmp_;
  ScopedExecutableDir exe_{exeDir_.path()};
  test::ScopedTempPath tmpdir_{tmp_.path()};
};

TEST_F(ScanLoggerTest, WritesStampedLinesIntoDataFolderAndClears) {
  EXPECT_EQ(ScanLogger::ensureFile(), logPath());
  ScanLogger::log("Listing disks");
  ScanLogger::log(QString::fromUtf8("Trace:\n  at frame 1\n  at frame \xC3\xA9"));
  BenchLogger::log("Read speed 512.3 MB/s");

  const QString text = QString::fromUtf8(readFile(logPath()));
  // Anchored at both ends, so any extra line fails the match. A message of several lines gets one
  // stamp, at its start; the bench line adds its "[Bench]" mark after the stamp.
  const QRegularExpression whole("^" + kStamp + "Listing disks\n" + kStamp +
                                 "Trace:\n  at frame 1\n  at frame \xC3\xA9\n" + kStamp +
                                 R"(\[Bench\] Read speed 512\.3 MB/s\n$)");
  EXPECT_TRUE(whole.match(text).hasMatch()) << text.toStdString();

  // Clearing empties the file but does not delete it, and later lines still go to the same place.
  ScanLogger::clear();
  EXPECT_TRUE(QFileInfo::exists(logPath()));
  EXPECT_EQ(readFile(logPath()), QByteArray());
  ScanLogger::log("after");
  EXPECT_TRUE(QRegularExpression("^" + kStamp + "after\n$")
                  .match(QString::fromUtf8(readFile(logPath())))
                  .hasMatch());
}

TEST_F(ScanLoggerTest, UnwritableDataFolderFallsBackToTempAndBenchStaysSilent) {
  // A file where the data folder should be: the folder cannot be created (even as root).
  writeFile(QDir(exeDir_.path()).filePath("data"), "not a folder");
  const QString fallback = tmp_.filePath("corvell_scan_log.txt");
  EXPECT_EQ(ScanLogger::ensureFile(), fallback);
  ScanLogger::log("hello");
  // The fallback file already exists at this point, yet the bench line must not reach it: the
  // pattern below allows the "hello" line alone.
  BenchLogger::log("never written");
  const QString text = QString::fromUtf8(readFile(fallback));
  EXPECT_TRUE(QRegularExpression("^" + kStamp + "hello\n$").match(text).hasMatch())
      << text.toStdString();

  // The choice holds for the life of the process, even once the folder becomes usable.
  QFile::remove(QDir(exeDir_.path()).filePath("data"));
  ScanLogger::log("again");
  EXPECT_EQ(ScanLogger::ensureFile(), fallback);
  EXPECT_FALSE(QFileInfo::exists(logPath()));
}

// A bench line joins a log that a scan has begun. With none there it is dropped, and not even the
// data folder is made.
TEST_F(ScanLoggerTest, BenchNeverCreatesTheLog) {
  BenchLogger::log("Read speed");
  EXPECT_FALSE(QFileInfo::exists(logPath()));
  EXPECT_FALSE(QFileInfo::exists(QDir(exeDir_.path()).filePath("data")));
}

TEST_F(ScanLoggerTest, DataFolderFromEnvironment) {
  TempDir elsewhere;
  // The variable names the data folder itself, so no "data" is added to it. "support" does not
  // exist yet and has to be created by the first log call.
  ScopedEnv env("CORVELL_DATA_DIR", elsewhere.filePath("support").toLocal8Bit());
  ScanLogger::log("redirected");
  BenchLogger::log("bench too");
  const QString text = QString::fromUtf8(readFile(elsewhere.filePath("support/scan_log.txt")));
  EXPECT_TRUE(text.contains("] redirected\n"));
  EXPECT_TRUE(text.contains("] [Bench] bench too\n"));
  EXPECT_FALSE(QFileInfo::exists(logPath()));
}

TEST_F(ScanLoggerTest, DiagnosticsKeepStepsAndTheLatestErrorAndLogThem) {
  ScanDiagnostics diag;
  EXPECT_TRUE(diag.steps.empty());
  EXPECT_EQ(diag.error, std::nullopt);

  diag.diagStep("Listing disks");
  diag.diagError("first failure");
  diag.diagStep("Checking smartctl");
  // Steps pile up, but a new error replaces the one before it in the object. The log file still
  // keeps both.
  diag.diagError("second failure");
  diag.setNotice("SMART data needs root");
  EXPECT_EQ(diag.steps, (std::vector<std::string>{"Listing disks", "Checking smartctl"}));
  EXPECT_EQ(diag.error, "second failure");
  EXPECT_EQ(diag.notice, "SMART data needs root");

  // Skipping empty parts drops the piece after the last line break, which leaves one line per
  // call, in call order: two steps, two errors and the notice. Only errors get a prefix.
  const QStringList lines = QString::fromUtf8(readFile(logPath())).split('\n', Qt::SkipEmptyParts);
  ASSERT_EQ(lines.size(), 5);
  EXPECT_TRUE(lines[0].endsWith("] Listing disks"));
  EXPECT_TRUE(lines[1].endsWith("] ERROR: first failure"));
  EXPECT_TRUE(lines[2].endsWith("] Checking smartctl"));
  EXPECT_TRUE(lines[3].endsWith("] ERROR: second failure"));
  EXPECT_TRUE(lines[4].endsWith("] SMART data needs root"));
}

}  // namespace
}  // namespace corvell
