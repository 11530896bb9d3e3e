// The console scan keeps the drive history: a drive whose counters rise between two scans alerts
// once, and --history prints what was stored.

#include <gtest/gtest.h>

#include <QDir>
#include <QProcess>
#include <QRegularExpression>
#include <nlohmann/json.hpp>

#include "support/fixture_machine.h"
#include "support/unwritable.h"
#include "tools/scan_run.h"

namespace corvell {
namespace {

using nlohmann::json;
using test::FakeTools;
using test::FixtureMachine;
using test::runScan;
using test::ScanRun;

QStringList alertLines(const QString& text) {
  return text.split('\n').filter(QRegularExpression("^Alert: "));
}

TEST(CorvellScanHistory, RisingCountersAlertOnceAndTheHistoryShowsThem) {
  // The hard disk D: answers from a file the test rewrites between scans.
  test::TempDir answers;
  const QString answer = answers.filePath("sdc.json");
  QByteArray sdc = test::fixture("smartctl/hdd_reallocated.json");
  test::writeFile(answer, sdc);
  FixtureMachine machine([&answer](FakeTools& tools) {
    tools.on("smartctl", {"-j", "--all", "/dev/sdc", "-d", "sat"})
        .run("cat '" + answer.toUtf8() + "'\nexit 8\n");
  });

  ScanRun run = runScan({"--scanner", "windows"});
  ASSERT_EQ(run.exitCode, 0) << run.err.toStdString();
  EXPECT_TRUE(alertLines(run.out).isEmpty()) << run.out.toStdString();
  EXPECT_TRUE(QFile::exists(QDir(machine.dataDir()).filePath("history.sqlite")));

  sdc.replace(R"("raw": {"value": 11, "string": "11"})", R"("raw": {"value": 19, "string": "19"})");
  test::writeFile(answer, sdc);
  run = runScan({"--scanner", "windows"});
  ASSERT_EQ(run.exitCode, 0) << run.err.toStdString();
  EXPECT_EQ(alertLines(run.out),
            QStringList{"Alert: D: WDC WD10EZEX-08WN4A0: Reallocated sectors rose from 11 to 19"})
      << run.out.toStdString();

  // With --json standard output stays the scan's JSON; the same change does not alert again.
  run = runScan({"--scanner", "windows", "--json"});
  ASSERT_EQ(run.exitCode, 0) << run.err.toStdString();
  EXPECT_NO_THROW(json::parse(run.out.toStdString()));
  EXPECT_TRUE(alertLines(run.err).isEmpty()) << run.err.toStdString();

  // The stored series of that drive, as JSON and as a table.
  run = runScan({"--history", "WD-WCC6Y1234567", "--json"});
  ASSERT_EQ(run.exitCode, 0) << run.err.toStdString();
  const json history = json::parse(run.out.toStdString());
  ASSERT_EQ(history["drives"].size(), 1u);
  EXPECT_FALSE(history.contains("battery"));
  const json& drive = history["drives"][0];
  EXPECT_EQ(drive["model"], "WDC WD10EZEX-08WN4A0");
  EXPECT_EQ(drive["label"], "D:");
  std::vector<int> reallocated;
  for (const auto& row : drive["rows"]) reallocated.push_back(row["reallocatedSectors"]);
  EXPECT_EQ(reallocated, (std::vector<int>{11, 19, 19}));
  EXPECT_EQ(drive["rows"][0]["status"], "bad");

  run = runScan({"--history"});
  ASSERT_EQ(run.exitCode, 0) << run.err.toStdString();
  EXPECT_TRUE(run.out.contains("Drive D: WDC WD10EZEX-08WN4A0 (serial WD-WCC6Y1234567), 3 scans\n"))
      << run.out.toStdString();
  // Two rows with the risen count, under the table's heading.
  EXPECT_EQ(run.out.count(QString::fromUtf8(
                "bad      36\u00B0C  19       2        0       -      -     31024   ")),
            2)
      << run.out.toStdString();
  EXPECT_TRUE(run.out.contains("Battery")) << run.out.toStdString();
}

// A data folder this user cannot write (bound read-only: root ignores mode bits): the stored
// history still reads, and a scan says once for each file what it could not write.
TEST(CorvellScanHistory, AReadOnlyDataFolderStillShowsItsHistory) {
  FixtureMachine machine;
  for (int scan = 0; scan < 2; ++scan) {
    const ScanRun run = runScan({"--scanner", "windows"});
    ASSERT_EQ(run.exitCode, 0) << run.err.toStdString();
  }
  const test::ReadOnlyBind readOnly(machine.dataDir());
  if (!readOnly.unavailable().isEmpty()) GTEST_SKIP() << readOnly.unavailable().toStdString();

  ScanRun run = runScan({"--history", "WD-WCC6Y1234567"});
  EXPECT_EQ(run.exitCode, 0) << run.err.toStdString();
  EXPECT_TRUE(run.out.contains("(serial WD-WCC6Y1234567), 2 scans\n")) << run.out.toStdString();
  EXPECT_TRUE(run.out.contains("Remaining life: ")) << run.out.toStdString();
  EXPECT_TRUE(run.err.isEmpty()) << run.err.toStdString();

  // The scan's report still charts what was stored before.
  test::TempDir out;
  const QString report = out.filePath("report.html");
  run = runScan({"--scanner", "windows", "--report", report});
  EXPECT_EQ(run.exitCode, 1) << run.err.toStdString();
  for (const char* what : {"[History] ", "[Log] Scan log not written"})
    EXPECT_EQ(run.err.count(QString::fromUtf8(what)), 1) << what << "\n" << run.err.toStdString();
  QFile html(report);
  ASSERT_TRUE(html.open(QIODevice::ReadOnly));
  EXPECT_TRUE(html.readAll().contains("<polyline"));
}

TEST(CorvellScanHistory, NothingStoredYet) {
  FixtureMachine machine;
  ScanRun run = runScan({"--history"});
  EXPECT_EQ(run.exitCode, 0);
  EXPECT_EQ(run.out, "No history stored yet.\n");
  run = runScan({"--history=NOPE", "--json"});
  EXPECT_EQ(run.exitCode, 0);
  EXPECT_EQ(json::parse(run.out.toStdString()), json::parse(R"({"drives": []})"));
  // Reading creates nothing, and starts no tool.
  EXPECT_FALSE(QFile::exists(QDir(machine.dataDir()).filePath("history.sqlite")));
  EXPECT_TRUE(machine.tools().calls("smartctl").isEmpty());
  EXPECT_TRUE(machine.tools().calls("powershell.exe").isEmpty());
}

}  // namespace
}  // namespace corvell
