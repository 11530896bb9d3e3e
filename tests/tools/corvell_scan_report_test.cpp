// corvell-scan --report FILE.html: the health report written after the scan, from the made-up
// machine the stand-in tools describe.

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include "support/fixture_machine.h"
#include "tools/scan_run.h"

namespace corvell {
namespace {

using test::FixtureMachine;
using test::runScan;
using test::ScanRun;

TEST(CorvellScanReport, WritesOneSelfContainedFileAfterTheScan) {
  FixtureMachine machine;
  test::writeFile(
      QDir(machine.dataDir()).filePath("config.json"),
      R"({"email":"ann@example.com","phone":"555 0100","bhTag":"48213","wkey":"k-secret"})");
  const QString path = QDir(machine.tempDir()).filePath("out/health report.html");

  ScanRun run = runScan({"--scanner", "windows", "--report", path});
  ASSERT_EQ(run.exitCode, 0) << run.err.toStdString();
  EXPECT_TRUE(run.out.contains("Health report: " + QDir::toNativeSeparators(path) + "\n"))
      << run.out.toStdString();
  const QString html = QString::fromUtf8(test::readFile(path));
  EXPECT_TRUE(html.startsWith("<!DOCTYPE html>"));
  for (const char* model : {"WDC WD10EZEX-08WN4A0", "Samsung SSD 980"})
    EXPECT_TRUE(html.contains(model)) << model;
  EXPECT_FALSE(html.contains("<script", Qt::CaseInsensitive));
  EXPECT_FALSE(html.contains("http", Qt::CaseInsensitive));
  // Nothing secret, and no contact details unless asked for.
  EXPECT_FALSE(html.contains("k-secret"));
  EXPECT_FALSE(html.contains("ann@example.com"));

  // Asked for: the contact details are in; with --json standard output is still the JSON.
  run = runScan({"--scanner", "windows", "--json", "--report", path, "--report-contact"});
  ASSERT_EQ(run.exitCode, 0) << run.err.toStdString();
  EXPECT_TRUE(run.out.trimmed().startsWith("{"));
  EXPECT_TRUE(run.err.contains("Health report: "));
  EXPECT_TRUE(QString::fromUtf8(test::readFile(path)).contains("ann@example.com"));
  EXPECT_FALSE(QString::fromUtf8(test::readFile(path)).contains("k-secret"));
}

TEST(CorvellScanReport, AReportThatCannotBeWrittenIsSaidAndCounted) {
  FixtureMachine machine;
  // Its folder is a file: nothing can be created under it.
  const QString blocker = QDir(machine.tempDir()).filePath("blocker");
  test::writeFile(blocker, "x");
  ScanRun run = runScan({"--scanner", "windows", "--report", blocker + "/report.html"});
  EXPECT_EQ(run.exitCode, 1);
  EXPECT_TRUE(run.err.contains("[Report] Health report not written: ")) << run.err.toStdString();

  EXPECT_EQ(runScan({"--report-contact"}).exitCode, 2);
  EXPECT_EQ(runScan({"--report"}).exitCode, 2);
}

}  // namespace
}  // namespace corvell
