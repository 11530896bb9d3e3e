// The console scan, run as support staff run it (the built program against the stand-in
// machine), and its scan cycle in-process where time has to be shrunk.

#include <gtest/gtest.h>
#include <qcoro/qcorotask.h>

#include <QDir>
#include <QProcess>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>

#include "core/base/data_files.h"
#include "core/cycle/scan_cycle.h"
#include "core/model/assessment_report.h"
#include "platform/windows/windows_scanner.h"
#include "support/account_service.h"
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
using test::ScopedEnv;
using test::ScopedTimeScale;
using Strings = std::vector<std::string>;

// Returns a reference into the given list, so that list must outlive it. An unknown letter fails
// the test and yields a static null, which is still valid after the return.
const json& driveAt(const json& drives, const std::string& letter) {
  for (const auto& d : drives)
    if (d["letter"] == letter) return d;
  static const json none;
  ADD_FAILURE() << "no drive " << letter;
  return none;
}

// One run covers the whole chain: what is printed as JSON, and what the same scan leaves behind in
// the data folder.
TEST(CorvellScan, JsonOnTheFixtureMachine) {
  FixtureMachine machine;
  const ScanRun run = runScan({"--scanner", "windows", "--json"});
  ASSERT_EQ(run.exitCode, 0) << run.err.toStdString();

  // Standard output is the scan's JSON and nothing else.
  const json result = json::parse(run.out.toStdString());
  EXPECT_EQ(result["machineName"], FixtureMachine::kName);
  EXPECT_TRUE(result["bhTag"].is_null());

  std::vector<std::string> letters;
  for (const auto& d : result["drives"]) letters.push_back(d["letter"]);
  // The order counts too: the drive without a letter is shown as "-" and comes first.
  EXPECT_EQ(letters, (Strings{"-", "C:", "D:", "E:", "F:"}));

  // The health is a JSON value and not a double, so that nullptr can stand for "unknown", which is
  // different from 0 percent.
  struct Verdict {
    const char* letter;
    json health;
    const char* status;
    const char* source;
  };
  // The status is not read off the percentage alone: the first drive is good with no figure at
  // all, as its source gives only a verdict.
  const Verdict verdicts[] = {
      {"-", nullptr, "good", "os_physicaldisk_predictor"},
      {"C:", 98.0, "good", "smartctl"},
      {"D:", 73.7, "bad", "smartctl"},
      {"E:", 100.0, "good", "smartctl"},
      {"F:", 93.0, "good", "storage_reliability_counter"},
  };
  for (const Verdict& v : verdicts) {
    SCOPED_TRACE(v.letter);
    const json& d = driveAt(result["drives"], v.letter);
    // A null has to be handled apart, because get<double>() throws on it.
    if (v.health.is_null()) {
      EXPECT_TRUE(d["healthPercent"].is_null());
    } else {
      // The percentages are floating-point results, so they are compared within a tiny tolerance.
      EXPECT_NEAR(d["healthPercent"].get<double>(), v.health.get<double>(), 1e-9);
    }
    EXPECT_EQ(d["status"], v.status);
    EXPECT_EQ(d["healthSource"], v.source);
  }
  EXPECT_EQ(driveAt(result["drives"], "C:")["pcieGen"], 4);
  EXPECT_EQ(driveAt(result["drives"], "E:")["isUsbBridge"], true);

  const json& battery = result["battery"];
  EXPECT_EQ(battery["exists"], true);
  // 41000 of 50000 mWh, the figures the readable summary prints, make 82 percent.
  EXPECT_EQ(battery["capacityPercent"], 82.0);
  EXPECT_EQ(battery["status"], "good");
  EXPECT_EQ(battery["cycleCount"], 612);
  EXPECT_EQ(battery["issues"], json::array({"High cycle count (612)"}));
  EXPECT_EQ(battery["batteryName"], "DELL 4V6JJ11");
  EXPECT_EQ(battery["laptopModel"], "Latitude 7420");

  EXPECT_EQ(result["systemInfo"]["osName"], "Microsoft Windows 11 Pro");
  EXPECT_EQ(result["systemInfo"]["buildVersion"], "23H2");

  // The reports are stamped and stored in the data folder named by CORVELL_DATA_DIR.
  const QString store = QDir(machine.dataDir()).filePath("drive_reports.json");
  const json stored = json::parse(test::readFile(store).toStdString());
  std::map<std::string, json> bySerial;
  // Keyed by serial, so two reports for one drive would collapse into one entry and the count
  // below would not show them apart.
  for (const auto& r : stored) bySerial[r["driveSerial"]] = r;
  // Five drives are listed but three have a stored report; the upload case further down counts the
  // same 3 as pending.
  EXPECT_EQ(bySerial.size(), 3u);
  EXPECT_EQ(bySerial.at("WX12D3456789")["reasonCodes"], json::array({"bridge_retry"}));
  for (const auto& [serial, r] : bySerial) {
    EXPECT_EQ(r["osName"], "Microsoft Windows 11 Pro") << serial;
    EXPECT_EQ(r["appVersion"], "3.0.55") << serial;
  }
  EXPECT_TRUE(QFile::exists(QDir(machine.dataDir()).filePath("scan_log.txt")));
}

// The same machine as text. The first lines are compared in order and in full; the battery line
// may stand anywhere after them, and the machine line has to be the last.
TEST(CorvellScan, ReadableSummary) {
  FixtureMachine machine;
  // The name is the one the drive scan asked Windows for, not the environment's.
  ScopedEnv noName("COMPUTERNAME", std::nullopt);
  const ScanRun run = runScan({"--scanner", "windows"});
  ASSERT_EQ(run.exitCode, 0) << run.err.toStdString();
  // Without SkipEmptyParts the final newline would leave an empty last entry, and the check of
  // lines.last() would see that instead of the machine line.
  const QStringList lines = run.out.split('\n', Qt::SkipEmptyParts);
  const QStringList expectedStart = {
      "Drives: 5",
      "  -  CT500MX500SSD1 | sataSsd | health Unknown | good | rated from Windows' own health "
      "verdict | temperature unknown",
      "      - Drive reports Healthy (OS predictor). Detailed wear data unavailable for this "
      "controller.",
      QString::fromUtf8("  C:  Samsung SSD 980 PRO 1TB | nvme | health 98.0% | good | rated from "
                        "the drive's SMART data (smartctl) | 41°C"),
      QString::fromUtf8("  D:  WDC WD10EZEX-08WN4A0 | hdd | health 73.7% | bad | rated from the "
                        "drive's SMART data (smartctl) | 36°C"),
      "      - Reallocated sectors: 11",
  };
  // Stops here with the whole output when it is too short, before the lines are compared one by
  // one.
  ASSERT_GE(lines.size(), expectedStart.size()) << run.out.toStdString();
  EXPECT_EQ(lines.mid(0, expectedStart.size()), expectedStart);
  EXPECT_TRUE(lines.contains(
      "Battery: 82.0% | good | 612 cycles | 41000 of 50000 mWh | DELL 4V6JJ11 (SMP) | laptop "
      "Latitude 7420"))
      << run.out.toStdString();
  EXPECT_TRUE(lines.contains("      - High cycle count (612)"));
  EXPECT_EQ(lines.last(),
            "Machine: FRONT-DESK-7 | Intel(R) Core(TM) i7-1185G7 @ 3.00GHz | 3000 MHz | 16 GB RAM | "
            "Microsoft Windows 11 Pro (23H2)");
}

TEST(CorvellScan, BenchmarkAfterTheScan) {
  test::TempDir answers;
  const QString answer = answers.filePath("disk0.json");
  // The three zone speeds average (3400 + 3300 + 3200) / 3 = 3300, the same as the stated overall
  // speed, and the latency of 0.1 is printed as 0.100 ms.
  test::writeFile(answer,
                  R"({"zoneSequentialMbps":[3400.0,3300.0,3200.0],"zoneRandomLatencyMs":[0.1,0.1,)"
                  R"(0.1],"overallAvgLatencyMs":0.1,"overallP95LatencyMs":0.2,)"
                  R"("overallAvgSpeedMbps":3300.0,"success":true,"error":null})");
  FixtureMachine machine([&answer](FakeTools& tools) {
    // Counting from -NoProfile as 1, the value after -OutPath is argument 11. The shell needs the
    // braces, since $11 would mean $1 followed by a 1.
    tools
        .onGlob("powershell.exe",
                "-NoProfile -ExecutionPolicy Bypass -File *.ps1 -DiskNumber 0 -CapacityBytes * "
                "-OutPath *.json")
        .run("cp '" + answer.toUtf8() + "' \"${11}\"\n");
  });
  const ScanRun run = runScan({"--scanner", "windows", "--json", "--benchmark"});
  ASSERT_EQ(run.exitCode, 0) << run.err.toStdString();
  const json result = json::parse(run.out.toStdString());
  EXPECT_EQ(driveAt(result["drives"], "C:")["speedAvgMbps"], 3300.0);
  EXPECT_TRUE(driveAt(result["drives"], "D:")["speedAvgMbps"].is_null());

  // The internal SSDs, one after another in list order; the others (and the USB disk) are left
  // alone. The stand-in answers only disk 0; the others' failures cost only their figures.
  QStringList benchmarked;
  // The scan's own queries go through powershell.exe too; they have no -DiskNumber and are passed
  // over.
  for (const auto& call : machine.tools().calls("powershell.exe")) {
    const qsizetype at = call.args.indexOf("-DiskNumber");
    if (at >= 0) benchmarked << call.args.value(at + 1);
  }
  // Disks 4, 0 and 3 are the drives "-", C: and F: in list order. D: is a hard disk and E: sits
  // behind a USB bridge, so neither appears.
  EXPECT_EQ(benchmarked, (QStringList{"4", "0", "3"}));
  // Each benchmarked drive is said, with its figures or why there are none (with --json on
  // standard error, beside the JSON).
  EXPECT_TRUE(run.err.contains("Benchmark: C: 3300.0 MB/s read, 0.100 ms latency\n"))
      << run.err.toStdString();
  EXPECT_TRUE(run.err.contains("Benchmark: no result for F: (see the scan log)\n"))
      << run.err.toStdString();
}

TEST(CorvellScan, UsageErrorsStartNothing) {
  FakeTools tools;
  for (const QStringList& args : {QStringList{"--bogus"}, QStringList{"--scanner", "macos"},
                                  QStringList{"--json", "--scanner"}}) {
    const ScanRun run = runScan(args);
    EXPECT_EQ(run.exitCode, 2) << args.join(' ').toStdString();
    EXPECT_TRUE(run.out.isEmpty());
    EXPECT_TRUE(run.err.contains("Usage: corvell-scan"));
  }
  // Arguments have to be judged before any tool starts, otherwise a mistyped command would already
  // have queried the machine.
  EXPECT_TRUE(tools.calls("powershell.exe").isEmpty());
  EXPECT_TRUE(tools.calls("smartctl").isEmpty());
}

// Runs one scan cycle to its end in this process and collects its progress lines. QCoro::waitFor
// keeps an event loop turning until the coroutine is done, so the tests get a plain result. The
// vector is written to during the call and has to outlive it.
ScanCycle cycleOn(std::shared_ptr<PlatformScanner> scanner, std::vector<std::string>* progress) {
  return QCoro::waitFor(runScanCycle(std::move(scanner), false,
                                     [progress](const std::string& l) { progress->push_back(l); }));
}

// The pauses shrink to a quarter second; the tools' own limits stay far above what the stand-ins
// need.
constexpr double kFast = 0.05;

TEST(ScanCycle, ThreeDriveScansWhileTheListIsEmpty) {
  // At 0.05 a pause of 5 seconds lasts 0.25 seconds.
  ScopedTimeScale fast(kFast);
  FixtureMachine machine([](FakeTools& tools) {
    tools.onGlob("powershell.exe", FixtureMachine::physicalDisksGlob()).out("");
  });
  std::vector<std::string> progress;
  const ScanCycle cycle = cycleOn(std::make_shared<WindowsPlatformScanner>(), &progress);

  EXPECT_TRUE(cycle.result.drives.empty());
  // Three scans give two messages: each announces a further try, and after the third empty list
  // there is none to announce.
  EXPECT_EQ(progress, (Strings{"CV3: Scan returned 0 drives, retrying (1/3)...",
                               "CV3: Scan returned 0 drives, retrying (2/3)..."}));
  // Counts the disk listings among all recorded PowerShell calls, to show that the retries really
  // asked again and did not just print a line.
  int listings = 0;
  for (const auto& call : machine.tools().calls("powershell.exe"))
    if (call.args.value(2).contains("Get-PhysicalDisk | Select-Object")) ++listings;
  EXPECT_EQ(listings, 3);
  // Battery and machine are still described.
  EXPECT_TRUE(cycle.result.battery.exists);
  EXPECT_EQ(cycle.result.systemInfo.buildVersion, "23H2");
  // An empty list that was properly answered is not an error, unlike the failed scan in the next
  // test.
  EXPECT_FALSE(cycle.scanError);
  // The expected line with its newline is 22 characters long.
  EXPECT_EQ(scanSummaryText(cycle).substr(0, 22), "Drives: none detected\n");
}

TEST(ScanCycle, ScanErrorIsKeptAndShown) {
  ScopedTimeScale fast(kFast);
  // The attribute id is a string where a number belongs. This one unreadable answer, for a single
  // disk, leaves the whole drive list empty.
  FixtureMachine machine([](FakeTools& tools) {
    tools.on("smartctl", {"-j", "--all", "/dev/sdc", "-d", "sat"})
        .out(R"({"device": {"type": "sat"}, "ata_smart_attributes": {"table": [{"id": "x"}]}})");
  });
  std::vector<std::string> progress;
  const ScanCycle cycle = cycleOn(std::make_shared<WindowsPlatformScanner>(), &progress);
  EXPECT_TRUE(cycle.result.drives.empty());
  // A scan that failed is retried like an empty one, hence the same two messages.
  EXPECT_EQ(progress.size(), 2u);
  ASSERT_TRUE(cycle.scanError);
  // rfind() with position 0 looks only at the start, so this tests for a prefix.
  EXPECT_EQ(cycle.scanError->rfind("Error scanning drives: ", 0), 0u);
  EXPECT_NE(scanSummaryText(cycle).find("\n  Scan error: Error scanning drives: "),
            std::string::npos);
}

TEST(ScanCycle, ReportsThatCannotBeStoredAreSaidOnce) {
  FixtureMachine machine;
  // A file where the data folder should be: nothing can be stored there.
  const QString blocked = QDir(machine.tempDir()).filePath("blocked");
  test::writeFile(blocked, "not a folder");
  // Declared after the machine, so this value replaces the machine's data folder and is undone
  // before the machine goes.
  ScopedEnv dataDir("CORVELL_DATA_DIR", QDir(blocked).filePath("data").toLocal8Bit());
  // The list of problems is shared by the whole process, so an entry from an earlier test would
  // spoil the count below.
  testing::clearDataProblems();
  std::vector<std::string> progress;
  const ScanCycle cycle = cycleOn(std::make_shared<WindowsPlatformScanner>(), &progress);
  // A store that cannot be written costs the reports, not the scan: all five drives are still
  // listed.
  EXPECT_EQ(cycle.result.drives.size(), 5u);
  ASSERT_TRUE(cycle.reportsError);
  // Three reports, one sentence.
  int said = 0;
  for (const DataProblem& p : dataProblems())
    said += p.text.startsWith("Assessment reports not stored: ") ? 1 : 0;
  EXPECT_EQ(said, 1);
}

// Without the Windows tools the scan error names the program that could not be started.
TEST(ScanCycle, MissingWindowsToolsAreNamed) {
  ScopedTimeScale fast(kFast);
  // One empty folder serves twice: as the only entry on PATH, where no tool can be found, and as
  // the data folder.
  test::TempDir empty;
  test::ScopedPathOnly noTools(empty.path());
  ScopedEnv dataDir("CORVELL_DATA_DIR", empty.path().toLocal8Bit());
  std::vector<std::string> progress;
  const ScanCycle cycle = cycleOn(std::make_shared<WindowsPlatformScanner>(), &progress);
  EXPECT_TRUE(cycle.result.drives.empty());
  ASSERT_TRUE(cycle.scanError);
  EXPECT_NE(cycle.scanError->find("powershell.exe could not be started: not found on PATH"),
            std::string::npos)
      << *cycle.scanError;
}

// The console's exit codes, each with what it says, fed the conditions that cause them.
TEST(CorvellScan, ExitCodesSayWhatHappened) {
  EXPECT_EQ(runScan({"--version"}).out,
            "corvell-scan 3.0.55\nupdates: off (this build has no update key)\n");
  // The spaces around each digit match the column of codes in the help text and not a digit
  // elsewhere in it.
  const ScanRun help = runScan({"--help"});
  for (const char* code : {"  0  ", "  1  ", "  2  ", "  3  ", "  4  "})
    EXPECT_TRUE(help.out.contains(QString::fromLatin1(code))) << code;

  // Both cases end with the same exit code, so the system's own error text is what tells them
  // apart.
  struct Case {
    const char* what;
    int exitCode;
    const char* said;  // on standard error
  };
  for (const Case& c : {Case{"full disk", 1, "No space left on device"},
                        Case{"read-only folder", 1, "Read-only file system"}}) {
    SCOPED_TRACE(c.what);
    FixtureMachine machine;
    test::SmallFilesystem fs;
    if (!fs.unavailable().isEmpty()) GTEST_SKIP() << fs.unavailable().toStdString();
    ScopedEnv dataDir("CORVELL_DATA_DIR", fs.path().toLocal8Bit());
    const QString store = QDir(fs.path()).filePath("drive_reports.json");
    // Has to be written before the file system is filled or made read-only. It is also the content
    // that must survive the failed write, as checked below.
    test::writeFile(store, "[]\n");
    ASSERT_TRUE(QString(c.what) == "full disk" ? fs.fill() : fs.makeReadOnly());
    const ScanRun run = runScan({"--scanner", "windows"});
    EXPECT_EQ(run.exitCode, c.exitCode) << run.err.toStdString();
    EXPECT_TRUE(run.err.contains("[Reports] Assessment reports not stored: cannot write " + store))
        << run.err.toStdString();
    EXPECT_TRUE(run.err.contains(c.said)) << run.err.toStdString();
    // Several reports fail to be stored, but the user is told once.
    EXPECT_EQ(run.err.count("Assessment reports not stored"), 1);
    EXPECT_EQ(test::readFile(store), "[]\n");
    // The scan result is printed in full even though the exit code reports a failure.
    EXPECT_TRUE(run.out.startsWith("Drives: 5\n"));
  }

  {
    SCOPED_TRACE("--upload with the services down");
    FixtureMachine machine;
    // All four service addresses point at one local port that refuses connections, so both the
    // report upload and the account filing fail without any traffic leaving the machine.
    const QByteArray refused =
        QStringLiteral("http://127.0.0.1:%1").arg(test::refusedPort()).toLocal8Bit();
    ScopedEnv report("CORVELL_REPORT_URL", refused);
    ScopedEnv api("CORVELL_KELO_API_URL", refused);
    ScopedEnv records("CORVELL_KELO_RECORDS_URL", refused);
    ScopedEnv site("CORVELL_KELO_SITE_URL", refused);
    // The tag has to be configured for the filing to be tried at all; otherwise the run would only
    // say that none is set, which the last check of this block rules out.
    test::writeFile(QDir(machine.dataDir()).filePath("config.json"), R"({"bhTag": "123456"})");
    const ScanRun run = runScan({"--scanner", "windows", "--upload"});
    // Code 3 keeps a failed upload apart from the 1 used when something could not be written
    // locally.
    EXPECT_EQ(run.exitCode, 3) << run.err.toStdString();
    EXPECT_TRUE(
        run.out.contains("Report upload failed: the server refused the connection: try "
                         "again later (ConnectionRefusedError); 3 report(s) stay pending"))
        << run.out.toStdString();
    EXPECT_TRUE(run.out.contains("Account filing failed: the account service did not answer "
                                 "(network failure)"))
        << run.out.toStdString();
    EXPECT_FALSE(run.out.contains("no BH Tag configured"));
  }

  // A part of the filing the service does not take is named, and the code says it.
  for (const bool batteryFails : {false, true}) {
    SCOPED_TRACE(batteryFails ? "--upload, the battery not taken" : "--upload, all taken");
    FixtureMachine machine;
    test::FakeAccountService service;
    service.acceptReports();
    // Only the battery call is refused, so the drives are filed and the run is a partial success.
    if (batteryFails) service.failCall("saveBattery");
    test::writeFile(QDir(machine.dataDir()).filePath("config.json"),
                    R"({"bhTag": "123456", "wkey": "k1", "machineName": "M"})");
    const ScanRun run = runScan({"--scanner", "windows", "--upload"});
    EXPECT_EQ(run.exitCode, batteryFails ? 3 : 0) << run.out.toStdString();
    // Comparing with batteryFails checks both directions: the sentence must appear when the
    // battery is refused and must be absent when all is taken.
    EXPECT_EQ(run.out.contains("not filed: the battery \u2014 will retry next scan"), batteryFails)
        << run.out.toStdString();
    // Neither text contains the other, because "drives" is followed by "to" in one and by "+
    // battery" in the other, so the wrong message cannot match.
    EXPECT_TRUE(run.out.contains(batteryFails
                                     ? "Updated 5 drives to your Brenholt account"
                                     : "Updated 5 drives + battery to your Brenholt account"))
        << run.out.toStdString();
  }
}

// Queries the scan stopped waiting for (volume listings after an empty disk list) are ended when
// the answer is out, not left running behind it.
TEST(CorvellScan, LeavesNoQueryRunning) {
  // The empty disk list makes the volume listings pointless, and hang() keeps them from ending by
  // themselves. If one is gone afterwards, the program has ended it.
  FixtureMachine machine([](FakeTools& tools) {
    tools.onGlob("powershell.exe", FixtureMachine::physicalDisksGlob()).out("");
    tools.onGlob("powershell.exe", "*Win32_LogicalDisk*").hang();
  });
  const ScanRun run = runScan({"--scanner", "windows"});
  EXPECT_EQ(run.exitCode, 0) << run.err.toStdString();
  EXPECT_TRUE(run.out.contains("\nDrives: none detected\n")) << run.out.toStdString();
  int listings = 0;
  for (const auto& call : machine.tools().calls("powershell.exe")) {
    if (!call.args.join(' ').contains("Win32_LogicalDisk")) continue;
    ++listings;
    // Without a recorded process id the next check would prove nothing, so the test stops here.
    ASSERT_NE(call.pid, 0);
    EXPECT_FALSE(test::processRuns(call.pid)) << call.pid;
  }
  // One volume listing for each of the three scans. The count also makes sure that the loop above
  // had processes to check.
  EXPECT_EQ(listings, 3);
}

// A stand-in root that is not there is an error (exit 4), in the JSON too, not an empty machine.
TEST(CorvellScan, AMissingSysrootIsAnError) {
  // The data folder exists, while the root named below is never created inside it, so the root is
  // the only thing wrong.
  test::TempDir data;
  ScopedEnv dataDir("CORVELL_DATA_DIR", data.path().toLocal8Bit());
  ScopedEnv root("CORVELL_SYSROOT", data.filePath("no-such-machine").toLocal8Bit());
  // With --upload too: nothing is filed, and the run says so (beside the JSON) rather than
  // nothing.
  const ScanRun run = runScan({"--scanner", "linux", "--json", "--upload"});
  // The scan error decides the exit code here, although --upload was asked for and filed nothing.
  EXPECT_EQ(run.exitCode, 4) << run.err.toStdString();
  EXPECT_TRUE(run.err.contains("Account filing: nothing filed, as the scan found no drive\n"))
      << run.err.toStdString();
  const json result = json::parse(run.out.toStdString());
  EXPECT_TRUE(result["drives"].empty());
  EXPECT_EQ(result["scanError"],
            "CORVELL_SYSROOT names " + data.filePath("no-such-machine").toStdString() +
                ", which is not a folder");
}

}  // namespace
}  // namespace corvell

namespace corvell {
namespace {

// This machine, for real, with the real smartctl when it is installed: whatever the disks answer
// (often "permission denied" or no SMART at all in a container), the scan completes, lists the
// disks with their real sizes and says why SMART data is missing.
TEST(CorvellScan, LinuxScannerOnThisMachine) {
  // The expected sizes are read straight from sysfs, independently of the scanner under test.
  std::map<std::string, std::int64_t> sizes;  // device node -> bytes
  for (const QFileInfo& block : QDir("/sys/block").entryInfoList(QDir::Dirs | QDir::NoDotAndDotDot | QDir::System)) {
    // The entries in /sys/block are links; loop, RAM and device-mapper disks resolve to the
    // virtual branch and are no physical disks.
    if (block.canonicalFilePath().startsWith("/sys/devices/virtual/")) continue;
    if (!QFileInfo::exists(block.filePath() + "/device")) continue;
    // The kernel gives this size in units of 512 bytes whatever the disk's own sector size:
    // 1953525168 units are 1000204886016 bytes. Text that is no number becomes 0 and is dropped
    // like a drive without a medium.
    const qint64 sectors = test::readFile(block.filePath() + "/size").trimmed().toLongLong();
    if (sectors > 0) sizes["/dev/" + block.fileName().toStdString()] = sectors * 512;
  }
  if (sizes.empty()) GTEST_SKIP() << "no physical disk visible";
  test::TempDir data;
  ScopedEnv dataDir("CORVELL_DATA_DIR", data.path().toLocal8Bit());
  const ScanRun run = runScan({"--scanner", "linux", "--json"});
  ASSERT_EQ(run.exitCode, 0) << run.err.toStdString();
  const json result = json::parse(run.out.toStdString());
  ASSERT_FALSE(result["drives"].empty()) << run.out.toStdString();
  for (const json& drive : result["drives"]) {
    bool known = false;
    // A listed drive passes when any disk found above has exactly its size; the device node is not
    // compared.
    for (const auto& [node, bytes] : sizes) known = known || drive["capacityBytes"] == bytes;
    EXPECT_TRUE(known) << drive.dump();
    // Missing SMART data is accepted on a real machine, but only with an issue that gives the
    // reason after the fixed prefix.
    if (drive["healthSource"] == "unavailable") {
      bool explained = false;
      for (const json& issue : drive["issues"])
        explained = explained || issue.get<std::string>().rfind("No SMART data: ", 0) == 0;
      EXPECT_TRUE(explained) << drive.dump();
    }
  }
  EXPECT_FALSE(result["systemInfo"]["osName"].get<std::string>().empty());
}

}  // namespace
}  // namespace corvell
