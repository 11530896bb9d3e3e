/*
 * Runs whole drive scans against a scripted machine and checks the drives, the assessment reports,
 * the diagnostic steps and the scan log that come out. The scan returns the first three together,
 * while the log is captured separately and read afterwards. One test passes the reports on through
 * the cycle's saver and reads them back from the store. The later tests change a single tool's
 * answer to show how far a scan gets without its disk listing, without smartctl, or with one
 * unreadable drive. The machine has to be set up before the scan starts, since the scan runs its
 * tools.
 */
#include "platform/windows/windows_scanner.h"

#include <gtest/gtest.h>
#include <qcoro/qcorotask.h>

#include <QFile>
#include <algorithm>
#include <map>

#include "core/cycle/scan_cycle.h"
#include "core/model/assessment_report.h"
#include "core/store/report_store.h"
#include "platform/windows/scan_log_capture.h"
#include "support/fixture_machine.h"

namespace corvell {
namespace {

using test::FixtureMachine;
using test::scanLogMessages;
using test::ScopedTimeScale;

using Strings = std::vector<std::string>;

// Keeps the scan's order, so comparing the result checks the sorting as well as which drives are
// there.
std::vector<std::string> letters(const std::vector<DriveInfo>& drives) {
  std::vector<std::string> out;
  for (const auto& d : drives) out.push_back(d.letter);
  return out;
}

// Returns a reference into the caller's vector, which must outlive it. A missing letter records a
// failure but lets the test go on with an empty drive; that one is static so the reference stays
// valid.
const DriveInfo& byLetter(const std::vector<DriveInfo>& drives, const std::string& letter) {
  static const DriveInfo none;
  for (const auto& d : drives)
    if (d.letter == letter) return d;
  ADD_FAILURE() << "no drive " << letter;
  return none;
}

// A later report with the same serial overwrites the earlier one, so the map is smaller than the
// list when serials repeat.
std::map<std::string, Strings> reasonsBySerial(const std::vector<DriveAssessmentReport>& reports) {
  std::map<std::string, Strings> out;
  for (const auto& r : reports) out[r.driveSerial] = r.reasonCodes;
  return out;
}

// Compares whole lines, not substrings.
bool contains(const Strings& lines, const std::string& line) {
  return std::find(lines.begin(), lines.end(), line) != lines.end();
}

class WindowsScannerTest : public ::testing::Test {
 protected:
  // Declared before the scanner so that it is built first and destroyed last: the scripted machine
  // is there for the scanner's whole life.
  FixtureMachine machine_;
  WindowsPlatformScanner scanner_;
};

TEST_F(WindowsScannerTest, ScansTheFixtureMachine) {
  const DriveScan scan = QCoro::waitFor(scanner_.scanDrives());
  const std::vector<DriveInfo>& drives = scan.drives;
  EXPECT_EQ(scan.machineName, FixtureMachine::kName);

  // The USB stick is gone; the disk without a volume sorts first.
  EXPECT_EQ(letters(drives), (Strings{"-", "C:", "D:", "E:", "F:"}));

  const DriveInfo& nvme = byLetter(drives, "C:");
  EXPECT_EQ(nvme.model, "Samsung SSD 980 PRO 1TB");
  EXPECT_EQ(nvme.type, DriveType::nvme);
  EXPECT_EQ(nvme.healthSource, HealthSource::smartctl);
  EXPECT_EQ(nvme.healthPercent, 98.0);
  EXPECT_EQ(nvme.status, HealthStatus::good);
  EXPECT_EQ(nvme.temperature, 41);
  EXPECT_EQ(nvme.pcieGen, 4);
  EXPECT_EQ(nvme.physicalDiskNumber, 0);

  // A hard disk behind a USB bridge has to be told apart from a flash stick, because the stick is
  // dropped from the result and this drive must stay.
  const DriveInfo& bridge = byLetter(drives, "E:");
  EXPECT_EQ(bridge.type, DriveType::hdd);  // learnt from smartctl
  EXPECT_EQ(bridge.healthSource, HealthSource::smartctl);
  EXPECT_TRUE(bridge.isUsbBridge);
  EXPECT_FALSE(bridge.isUsbFlash);
  EXPECT_EQ(bridge.temperature, 34);

  // The verdict here rests on smartctl's attributes; when smartctl is unavailable the same drive
  // comes out only as caution.
  const DriveInfo& hdd = byLetter(drives, "D:");
  EXPECT_EQ(hdd.type, DriveType::hdd);
  EXPECT_EQ(hdd.healthSource, HealthSource::smartctl);
  EXPECT_EQ(hdd.status, HealthStatus::bad);
  EXPECT_TRUE(std::find(hdd.issues.begin(), hdd.issues.end(), "Reallocated sectors: 11") !=
              hdd.issues.end())
      << ::testing::PrintToString(hdd.issues);
  EXPECT_TRUE(hdd.isTooFull);  // 90 % used

  // Its health is what the wear leaves: 7 % worn gives 100 - 7 = 93. smartctl is run for this
  // drive too, but the counters supply the answer.
  const DriveInfo& counters = byLetter(drives, "F:");
  EXPECT_EQ(counters.healthSource, HealthSource::reliabilityCounters);
  EXPECT_EQ(counters.healthPercent, 93.0);
  EXPECT_EQ(counters.status, HealthStatus::good);
  EXPECT_EQ(counters.temperature, 38);
  EXPECT_EQ(counters.pcieGen, 3);

  // The predictor gives a verdict without a number, so the status is good while the percentage
  // stays empty. That is also why its report carries both health_estimated and health_null.
  const DriveInfo& bare = byLetter(drives, "-");
  EXPECT_EQ(bare.type, DriveType::sataSsd);
  EXPECT_EQ(bare.healthSource, HealthSource::osPredictor);
  EXPECT_EQ(bare.healthPercent, std::nullopt);
  EXPECT_EQ(bare.status, HealthStatus::good);
  EXPECT_TRUE(bare.healthEstimated);
  EXPECT_FALSE(bare.hasPartition);

  // Reports for the doubtful drives only; none for the stick or the well-read NVMe drive.
  const auto reasons = reasonsBySerial(scan.reports);
  // Equal sizes show that no two reports share a serial, as the map would have merged them.
  EXPECT_EQ(scan.reports.size(), reasons.size());
  EXPECT_FALSE(reasons.count("S5GXNX0T312345A"));
  EXPECT_FALSE(reasons.count("WD-WCC6Y1234567"));  // read in full: bad, but not doubtful
  EXPECT_FALSE(reasons.count("4C530001230517115031"));
  // at() throws when the serial has no report, so a missing report fails the test here.
  EXPECT_EQ(reasons.at("BTNH93410ABC512A"), Strings{"weak_smart_attrs"});
  EXPECT_EQ(reasons.at("2113E5A1B2C3"),
            (Strings{"health_estimated", "health_null", "weak_smart_attrs"}));
  EXPECT_EQ(reasons.at("WX12D3456789"), Strings{"bridge_retry"});
  for (const auto& r : scan.reports) {
    EXPECT_EQ(r.machineName, FixtureMachine::kName);
    EXPECT_EQ(r.appVersion, "");  // stamped when the cycle stores them
    if (r.driveSerial != "WX12D3456789") continue;
    // The protocol tried first, then the one whose retry gave usable data.
    EXPECT_EQ(r.bridgeProtocol, "scsi");
    EXPECT_EQ(r.bridgeRetryProtocol, "sntjmicron");
    EXPECT_EQ(r.busType, "USB");
    EXPECT_EQ(r.interfaceType, "HDD");
  }

  EXPECT_TRUE(scan.diagnostics.smartctlAvailable);
  EXPECT_EQ(scan.diagnostics.error, std::nullopt);
  // Comparing the whole list pins the order too. Six disks are read but five returned: disks 4 and
  // 5 both lack a letter, and one of them is the stick, which is dropped only after smartctl has
  // run for it.
  EXPECT_EQ(scan.diagnostics.steps,
            (Strings{"Querying physical disks via PowerShell...", "Got 6 disks from WMI",
                     "smartctl available: true", "Reading CrystalDiskInfo data...",
                     "CDI entries loaded: 0", "smartctl --scan found 3 device(s)",
                     "Running smartctl for disk 0 (C:)...", "Running smartctl for disk 1 (E:)...",
                     "Running smartctl for disk 2 (D:)...", "Running smartctl for disk 3 (F:)...",
                     "Running smartctl for disk 4 (-)...", "Running smartctl for disk 5 (-)..."}));

  const Strings log = scanLogMessages();
  // front() and back() are undefined on an empty vector, so stop here if nothing was logged.
  ASSERT_FALSE(log.empty());
  EXPECT_EQ(log.front(), "Scanning drives...");
  EXPECT_EQ(log.back(), "Scan complete. 5 drives found.");
  EXPECT_TRUE(contains(log,
                       "smartctl retry with -d sntjmicron produced usable SMART data — "
                       "accepting"));
  EXPECT_TRUE(contains(log,
                       "StorageReliabilityCounter: wear=7.0% => health=93.0%, temp=38, "
                       "source=storage_reliability_counter (real wear, not estimated)"));
  EXPECT_TRUE(contains(log, "Physical-disk predictor floor: Healthy -> good (estimated, no %)"));
  EXPECT_TRUE(contains(log,
                       "Drive -: SanDisk Cruzer Blade, unknown, 14.6 GB, health=Unknown%, "
                       "hasPartition=false, hasFileSystem=false"));
  // smartctl's device list is read once per scan, not once per drive.
  int scans = 0;
  // Matches the full argument list, so the runs for single drives are not counted.
  for (const auto& call : machine_.tools().calls("smartctl"))
    if (call.args == QStringList{"--scan", "-j"}) ++scans;
  EXPECT_EQ(scans, 1);
}

TEST_F(WindowsScannerTest, TheCycleStampsTheReportsAndReplacesThemPerSerial) {
  const DriveScan scan = QCoro::waitFor(scanner_.scanDrives());
  // With no reports, the size comparison and the loop below would pass without checking anything.
  ASSERT_FALSE(scan.reports.empty());
  SystemInfo system;
  system.osName = "Microsoft Windows 11 Pro";
  for (int cycle = 0; cycle < 2; ++cycle) {  // the same reports again, in place
    // A new saver each round means the replacing has to happen in the store, not in a saver's
    // memory. It starts with an empty SystemInfo, so the OS name found later can only come from
    // the settled one.
    CycleReportSaver saver(SystemInfo{}, /*uploadAfterSave=*/false);
    saver.drivesArrived(scan.reports);
    saver.systemInfoSettled(system);
    EXPECT_EQ(saver.error(), std::nullopt);
  }

  const auto stored = DriveAssessmentReportStore::loadReports();
  // Both rounds handed in the same reports: with three of them, six are saved and three must
  // remain.
  ASSERT_EQ(stored.size(), scan.reports.size());
  for (const auto& r : stored) {
    EXPECT_EQ(r.osName, "Microsoft Windows 11 Pro");
    EXPECT_EQ(r.appVersion, "3.0.55");
  }
}

TEST(WindowsScanner, NoDisksWhenTheListingTimesOutTwice) {
  // Shrinks waits to 1/2000, so 60 s would last 30 ms; the hanging listing has to run out its
  // timeout on both attempts.
  ScopedTimeScale fast(0.0005);
  FixtureMachine machine([](test::FakeTools& tools) {
    tools.onGlob("powershell.exe", FixtureMachine::physicalDisksGlob()).hang();
  });
  WindowsPlatformScanner scanner;
  const DriveScan scan = QCoro::waitFor(scanner.scanDrives());
  EXPECT_TRUE(scan.drives.empty());
  // The steps end at the empty listing: smartctl is not even asked for its version, and the log
  // lacks the usual completion line.
  EXPECT_EQ(scan.diagnostics.steps,
            (Strings{"Querying physical disks via PowerShell...", "Got 0 disks from WMI"}));
  const Strings log = scanLogMessages();
  EXPECT_TRUE(contains(log, "No physical disks found"));
  EXPECT_FALSE(contains(log, "Scan complete. 0 drives found."));
  EXPECT_TRUE(scan.reports.empty());
  EXPECT_TRUE(machine.tools().calls("smartctl").isEmpty());
}

TEST(WindowsScanner, WithoutSmartctlTheWindowsSourcesAnswer) {
  // A failing version check is enough to count smartctl as unavailable, although the program
  // itself is present.
  FixtureMachine machine(
      [](test::FakeTools& tools) { tools.on("smartctl", {"--version"}).exit(1); });
  WindowsPlatformScanner scanner;
  const DriveScan scan = QCoro::waitFor(scanner.scanDrives());
  const std::vector<DriveInfo>& drives = scan.drives;

  EXPECT_FALSE(scan.diagnostics.smartctlAvailable);
  EXPECT_TRUE(contains(scan.diagnostics.steps, "smartctl available: false"));
  EXPECT_FALSE(contains(scan.diagnostics.steps, "Running smartctl for disk 0 (C:)..."));
  EXPECT_EQ(machine.tools().calls("smartctl").size(), 1);  // --version only
  // The USB bridge has no Windows fallback: the OS verdict stands in; the NVMe drive has no
  // counters either.
  EXPECT_EQ(letters(drives), (Strings{"-", "C:", "D:", "E:", "F:"}));
  EXPECT_EQ(byLetter(drives, "C:").healthSource, HealthSource::osPredictor);
  EXPECT_EQ(byLetter(drives, "D:").status, HealthStatus::caution);  // Windows says "Warning"
  EXPECT_EQ(byLetter(drives, "F:").healthSource, HealthSource::reliabilityCounters);
}

TEST(WindowsScanner, OneFailingDriveFailsTheScan) {
  // A malformed attribute row makes the health rules raise for disk 2.
  FixtureMachine machine([](test::FakeTools& tools) {
    // Disk 2 is D:. The id is the text "five" where a number is expected, so the JSON is well
    // formed and the error comes only when the value is converted.
    tools.on("smartctl", {"-j", "--all", "/dev/sdc", "-d", "sat"})
        .out(R"({"device": {"type": "sat"}, "rotation_rate": 7200,)"
             R"( "ata_smart_attributes": {"table": [{"id": "five", "value": 1}]}})");
  });
  WindowsPlatformScanner scanner;
  const DriveScan scan = QCoro::waitFor(scanner.scanDrives());

  // One drive's error empties the whole drive list, though reports already made for other drives
  // are kept.
  EXPECT_TRUE(scan.drives.empty());
  ASSERT_TRUE(scan.diagnostics.error);
  const std::string error = *scan.diagnostics.error;
  // rfind with position 0 tests for a prefix, leaving the rest of the JSON library's wording open.
  EXPECT_EQ(error.rfind("Error scanning drives: [json.exception.type_error.302]", 0), 0u) << error;
  const Strings log = scanLogMessages();
  EXPECT_TRUE(contains(log, "ERROR: " + error));
  // What C++ keeps of the failure's origin: the error's type.
  EXPECT_TRUE(std::any_of(log.begin(), log.end(), [](const std::string& m) {
    return m.rfind("Stack trace:\n", 0) == 0 && m.find("type_error") != std::string::npos;
  })) << ::testing::PrintToString(log);
  // Unlike an empty disk listing, a failed scan still logs its completion line, with a count of
  // zero.
  EXPECT_EQ(log.back(), "Scan complete. 0 drives found.");
  // The other drives finished first and left their reports.
  EXPECT_EQ(reasonsBySerial(scan.reports).count("2113E5A1B2C3"), 1u);
}

}  // namespace
}  // namespace corvell
