// The home screen's view-model against a scripted in-process scanner and the account and report
// services on a loopback server.

#include "gui/models/home_model.h"

#include <gtest/gtest.h>

#include <QDir>
#include <memory>

#include "core/base/benchmark_gate.h"
#include "core/cycle/scan_cycle.h"
#include "core/model/assessment_report.h"
#include "core/service/account_filing.h"
#include "core/store/history_store.h"
#include "core/store/report_store.h"
#include "gui/models/qstring_print.h"
#include "support/wait_until.h"
#include "support/account_service.h"
#include "support/scripted_scanner.h"
#include "support/test_support.h"
#include "support/unwritable.h"

namespace corvell {
namespace {

using test::FakeAccountService;
using test::latch;
using test::LatchPtr;
using test::Script;
using test::ScriptedScanner;
using test::waitUntil;
using Strings = std::vector<std::string>;

// Runs the home view-model through whole scan cycles and checks its state, the files it stores and
// the requests the loopback service receives. The fixture shares one script with the scanners that
// makeModel's factory creates, so a test can change answers between cycles and hold a chosen call
// at a latch. A cycle collects drives, battery and system information, benchmarks, then files the
// results; tests wait for its end by counting backgroundFinished. Filing, report upload and the
// benchmark gate can outlast a model, so the fixture waits for them before its service and data
// folder go away.
const QString kUpdatedOneAndBattery =
    QString::fromUtf8("\u2601\uFE0F Updated 1 drive + battery to your Brenholt account");

// The scan reports 98% health while the scripted benchmark gives 77%, so a test can tell which of
// the two figures it sees.
DriveInfo drive(const std::string& letter, const std::string& model = "Disk") {
  DriveInfo d;
  d.letter = letter;
  d.model = model;
  d.hasPartition = true;
  d.hasFileSystem = true;
  d.capacityBytes = 1000;
  d.freeBytes = 500;
  d.healthPercent = 98.0;
  return d;
}

// The name matters: the history test stores its earlier row under the same battery name, so that
// row and the new scans form one series.
BatteryInfo battery(double percent) {
  BatteryInfo b;
  b.exists = true;
  b.capacityPercent = percent;
  b.batteryName = "DELL 4V6JJ11";
  b.laptopModel = "Latitude 7420";
  return b;
}

// The operating system name is left unset, because the cycle has to fill it in from the system
// information before storing the report.
DriveAssessmentReport report(const std::string& serial) {
  DriveAssessmentReport r;
  r.driveModel = "Disk";
  r.driveSerial = serial;
  r.interfaceType = "HDD";
  r.machineName = "FRONT-DESK-7";
  return r;
}

SystemInfo systemInfo(const std::string& os) {
  SystemInfo s;
  s.osName = os;
  s.buildVersion = "23H2";
  return s;
}

// Members are built in order and destroyed in reverse: the data folder exists before the variable
// that points to it, and that variable is restored before the folder is removed. The service and
// script also outlive the destructor body, which still needs them.
class HomeModelTest : public ::testing::Test {
 protected:
  HomeModelTest() {
    // The tag makes filing produce a status, and the stored machine name differs from the scan's
    // "SCRIPTED", so tests can tell where a name came from.
    writeConfig(R"({"bhTag": "123456", "email": "pat@example.com", "wkey": "k1",
                    "machineName": "FRONT-DESK-7"})");
    // The outer list holds one answer per drive scan and the inner list holds its drives. A single
    // answer also serves later scans.
    script_->driveAnswers = {{drive("C:")}};
    script_->battery = battery(82.0);
    script_->systemInfo = systemInfo("Windows 11 Pro");
  }

  ~HomeModelTest() override {
    // Nothing of a cycle may be left running into the next test.
    for (auto* gates : {&script_->drivesGates, &script_->batteryGates, &script_->systemGates,
                        &script_->benchmarkGates}) {
      // A failed ASSERT leaves a test early with its gates still shut. Opening them lets the held
      // calls answer; otherwise the wait below could not succeed.
      for (const LatchPtr& gate : *gates) gate->open();
    }
    // These counters and the benchmark gate are shared by the whole process, so work left over
    // here would show up in the next test's checks.
    EXPECT_TRUE(waitUntil([this] {
      return script_->allAnswered() && !BenchmarkGate::instance().busy() &&
             !reportUploadRunning() && accountFilingsRunning() == 0;
    }));
  }

  // Replaces the whole file, so a key missing from the given text is gone, not kept from the
  // constructor's version.
  void writeConfig(const QByteArray& json) {
    test::writeFile(QDir(data_.path()).filePath("config.json"), json);
  }

  // The factory holds its own share of the script, so calls still waiting after the model is
  // deleted have a live script to answer from.
  std::unique_ptr<HomeViewModel> makeModel() {
    std::shared_ptr<Script> script = script_;
    auto model = std::make_unique<HomeViewModel>(
        [script] { return std::make_shared<ScriptedScanner>(script); });
    // The counter belongs to the fixture and not to the model, so it adds up over all models a
    // test makes here.
    QObject::connect(model.get(), &HomeViewModel::backgroundFinished, [this] { ++finished_; });
    return model;
  }

  // Runs one cycle to the end of its background part.
  void runCycle(HomeViewModel& model) {
    // A request made during a scan is ignored, so the model must be idle on entry. A failed ASSERT
    // returns only from this helper, and the calling test carries on.
    ASSERT_FALSE(model.state().scanning);
    // The count is taken before the start, as earlier cycles have already raised it; comparing
    // with a fixed number would pass too soon.
    const int before = finished_;
    model.runScan();
    ASSERT_TRUE(waitUntil([&] { return finished_ > before; }));
  }

  // Shrinks scaled waits to a hundredth, so retries and delays inside a cycle do not slow the
  // tests.
  test::ScopedTimeScale fast_{0.01};
  test::TempDir data_;
  test::ScopedEnv dataEnv_{"CORVELL_DATA_DIR", data_.path().toLocal8Bit()};
  FakeAccountService service_;
  std::shared_ptr<Script> script_ = std::make_shared<Script>();
  int finished_ = 0;
};

// Follows one undisturbed cycle. The benchmark's 77 must replace the scan's 98 both in the shown
// drives and in the last result, and the account calls must come in order: machine, drive record,
// then the four battery calls.
TEST_F(HomeModelTest, ACycleShowsDrivesBatteryAndTheFilingOutcome) {
  script_->reports = {report("SER1")};
  auto model = makeModel();
  runCycle(*model);
  const HomeState& s = model->state();
  EXPECT_FALSE(s.scanning);
  EXPECT_TRUE(s.drivesLoaded && s.batteryLoaded && s.systemInfoLoaded);
  EXPECT_FALSE(s.benchmarking);
  ASSERT_EQ(s.drives.size(), 1u);
  EXPECT_EQ(s.drives[0].healthPercent, 77.0);  // the benchmark's figure
  EXPECT_EQ(s.battery.capacityPercent, 82.0);
  ASSERT_TRUE(s.lastResult);
  EXPECT_EQ(s.lastResult->drives[0].healthPercent, 77.0);
  EXPECT_EQ(s.lastResult->machineName, "SCRIPTED");  // the scan's name
  EXPECT_TRUE(s.lastScanTime);
  EXPECT_EQ(s.uploadStatus, kUpdatedOneAndBattery);
  EXPECT_FALSE(s.uploadStatusIsFailure);
  EXPECT_EQ(service_.accountCalls(),
            (Strings{"saveComputer", "saveComputerRecord", "saveBattery", "saveBatteryRecord",
                     "saveLaptopModel", "saveBatteryModel"}));
  // The scan's report was stored, then sent.
  ASSERT_TRUE(waitUntil([] { return !reportUploadRunning(); }));
  // The upload may still run after backgroundFinished, so the posts are counted only once it has
  // ended.
  EXPECT_EQ(service_.reportPosts(), 1);
}

// On Linux nothing sets COMPUTERNAME and config.json holds no name until one is stored: the
// machine is filed under the name its drive scan gave, not as "Unknown".
TEST_F(HomeModelTest, WithoutAStoredNameTheMachineIsFiledUnderTheScansName) {
  writeConfig(R"({"bhTag": "123456", "email": "pat@example.com", "wkey": "k1"})");
  // Removes the variable even where the host sets it, so that the host's own name cannot take the
  // place of the scan's.
  const test::ScopedEnv noName("COMPUTERNAME", std::nullopt);
  auto model = makeModel();
  runCycle(*model);
  ASSERT_TRUE(model->state().lastResult);
  EXPECT_EQ(model->state().lastResult->machineName, "SCRIPTED");
  // Without this flag the test would pass when no saveComputer call was made at all, since the
  // loop would check nothing.
  bool filed = false;
  for (const auto& call : service_.calls()) {
    if (!call.path.ends_with("/saveComputer")) continue;
    filed = true;
    EXPECT_EQ(call.data["machineName"], "SCRIPTED");
  }
  EXPECT_TRUE(filed);
}

TEST_F(HomeModelTest, TheBatteryHistoryHasTheStoredRowsAndEveryRecordedScan) {
  // Cut to whole milliseconds so that the exact comparison after a trip through the store does not
  // depend on finer digits. One day back puts the row ahead of the scan's own.
  const Timestamp before =
      std::chrono::floor<std::chrono::milliseconds>(std::chrono::system_clock::now()) -
      std::chrono::hours(24);
  {
    // The inner block closes this store before the model starts its cycle. The empty first
    // argument means that no drive rows are written.
    HistoryStore store;
    BatteryHistoryRow old;
    old.battery = "DELL 4V6JJ11";
    old.scannedAt = before;
    old.capacityPercent = 90;
    ASSERT_TRUE(store.writeScan({}, old));
  }
  auto model = makeModel();
  std::vector<size_t> shown;  // the series each rebuild would draw
  QObject::connect(model.get(), &HomeViewModel::changed, [&] {
    // Rebuilds before the battery is loaded are skipped, so the first entry is the series drawn
    // when the card first appears.
    if (model->state().batteryLoaded) shown.push_back(model->state().batteryHistory.size());
  });
  runCycle(*model);
  // The stored row as soon as the battery is shown; this scan's row once it is recorded.
  ASSERT_FALSE(shown.empty());
  EXPECT_EQ(shown.front(), 1u);
  const std::vector<TrendPoint>& points = model->state().batteryHistory;
  ASSERT_EQ(points.size(), 2u);
  EXPECT_EQ(points[0], (TrendPoint{before, 90}));
  EXPECT_EQ(points[1].value, 82.0);

  script_->battery = battery(81.0);
  runCycle(*model);
  // A further cycle adds one point and keeps the older ones: 90, 82, then 81.
  ASSERT_EQ(model->state().batteryHistory.size(), 3u);
  EXPECT_EQ(model->state().batteryHistory.back().value, 81.0);
}

// The latch keeps the first cycle scanning while two more requests arrive. Both are dropped and
// neither is remembered for later, unlike a device change.
TEST_F(HomeModelTest, SecondRequestWhileScanningIsIgnored) {
  const LatchPtr drives = latch();
  script_->drivesGates = {drives};
  auto model = makeModel();
  model->runScan();
  EXPECT_TRUE(model->state().scanning);
  model->runScan();
  model->runScan();
  EXPECT_EQ(model->cycleNumber(), 1);
  EXPECT_EQ(script_->scanDrivesCalls, 1);
  EXPECT_FALSE(model->rescanPending());
  drives->open();
  ASSERT_TRUE(waitUntil([&] { return finished_ == 1; }));
  runCycle(*model);  // the next request after the first cycle runs
  EXPECT_EQ(model->cycleNumber(), 2);
}

// An empty answer is asked for again, up to three scans in one cycle, before the list is accepted
// as empty. Then there is nothing to benchmark and no account call is made, not even for the
// battery.
TEST_F(HomeModelTest, ThreeEmptyAnswersShowTheEmptyStateAndFileNothing) {
  script_->driveAnswers = {{}};
  script_->diagnosticsError = "Error scanning drives: PowerShell is blocked";
  auto model = makeModel();
  runCycle(*model);
  const HomeState& s = model->state();
  EXPECT_EQ(script_->scanDrivesCalls, 3);
  EXPECT_TRUE(s.drivesLoaded);
  EXPECT_TRUE(s.drives.empty());
  EXPECT_EQ(s.uploadStatus, "No drives detected");
  EXPECT_TRUE(s.uploadStatusIsFailure);  // red: nothing found is not good news
  EXPECT_EQ(s.emptyListReason, "The drive scan returned an empty drive list.");
  EXPECT_EQ(s.diagnosticsError, "Error scanning drives: PowerShell is blocked");
  // The scans did answer, only without drives, so this is not a scan error; the scanner's own
  // message is kept apart in diagnosticsError.
  EXPECT_FALSE(s.scanError);
  EXPECT_TRUE(service_.accountCalls().empty());
  EXPECT_EQ(script_->benchmarkRuns, 0);
}

// Reports are stored once both the drive scan and the system query have ended, in either order. If
// the system query fails, the last known system information is used instead of holding the reports
// back.
TEST_F(HomeModelTest, ReportsAreStoredOnceWhateverArrivesLast) {
  struct Case {
    const char* name;
    bool systemFirst;
    bool systemFails;
    const char* storedOs;
  };
  // The reports stay in the store: nothing takes them.
  const test::ScopedEnv noUpload(
      "CORVELL_REPORT_URL", QByteArray("http://127.0.0.1:") + QByteArray::number(test::refusedPort()));
  script_->reports = {report("SER1")};
  for (const Case& c : {Case{"system before drives", true, false, "Windows 11 Pro"},
                        Case{"system after drives", false, false, "Windows 11 Pro"},
                        Case{"system fails after drives", false, true, "Earlier OS"}}) {
    SCOPED_TRACE(c.name);
    // The first cycle leaves "Earlier OS" as the last known system, so the stored name shows
    // whether the second cycle used a fresh answer or fell back.
    script_->systemInfo = systemInfo("Earlier OS");
    auto model = makeModel();
    runCycle(*model);  // the last known system information
    const QString store = QDir(data_.path()).filePath(DriveAssessmentReportStore::kFileName);
    // Removing the file limits the checks below to the second cycle. That the removal succeeds
    // also shows that the first cycle stored its reports.
    ASSERT_TRUE(QFile::remove(store));

    const LatchPtr drives = latch();
    const LatchPtr system = latch();
    script_->drivesGates = {drives};
    script_->systemGates = {system};
    // An absent answer stands for a system query that failed.
    script_->systemInfo = c.systemFails ? std::nullopt : std::optional(systemInfo("Windows 11 Pro"));
    model->runScan();
    (c.systemFirst ? system : drives)->open();
    // One call is still held at its latch, so all but one of the started calls can finish. Only
    // then does a missing file show that storing waits for the held one.
    ASSERT_TRUE(waitUntil([&] { return script_->finishedCalls >= script_->startedCalls() - 1; }));
    EXPECT_FALSE(QFile::exists(store));
    const int before = finished_;
    (c.systemFirst ? drives : system)->open();
    ASSERT_TRUE(waitUntil([&] { return finished_ > before; }));
    const std::vector<DriveAssessmentReport> stored = DriveAssessmentReportStore::loadReports();
    ASSERT_EQ(stored.size(), 1u);
    EXPECT_EQ(stored[0].osName, c.storedOs);
    script_->systemInfo = systemInfo("Windows 11 Pro");
  }
}

TEST_F(HomeModelTest, AReportStoreFailureStillShowsTheDrives) {
  script_->reports = {report("SER1")};
  // Locks the folder after the constructor has written config.json into it. The lock is a local,
  // so it is released before the fixture removes the folder.
  test::Immutable locked(data_.path());
  if (!locked.unavailable().isEmpty()) GTEST_SKIP() << locked.unavailable().toStdString();
  auto model = makeModel();
  runCycle(*model);
  EXPECT_FALSE(QFile::exists(QDir(data_.path()).filePath(DriveAssessmentReportStore::kFileName)));
  EXPECT_FALSE(model->state().scanError);
  EXPECT_EQ(model->state().drives.size(), 1u);
  // The account filing does not depend on the report store, so its outcome is the same as in a
  // normal cycle.
  EXPECT_EQ(model->state().uploadStatus, kUpdatedOneAndBattery);
}

// The factory hands back no scanner, which ends the scan with an error. The cards must still count
// as loaded, or they would go on showing that they are loading.
TEST_F(HomeModelTest, AScannerThatThrowsGivesTheFailureView) {
  auto model = std::make_unique<HomeViewModel>([] { return std::shared_ptr<PlatformScanner>(); });
  model->runScan();
  // This model is not built by makeModel, so finished_ does not count its cycles and the scanning
  // flag is watched instead.
  ASSERT_TRUE(waitUntil([&] { return !model->state().scanning; }));
  EXPECT_EQ(model->state().scanError, "Hardware scan failed.");
  EXPECT_EQ(model->state().diagnosticsError, "Hardware scan failed.");
  EXPECT_TRUE(model->state().drivesLoaded && model->state().batteryLoaded);
}

TEST_F(HomeModelTest, FilingOutcomes) {
  using nlohmann::ordered_json;
  struct Case {
    const char* name;
    // Receives the drive letter and the attempt number, so a row can refuse a drive once and
    // accept its retry.
    std::function<ordered_json(const std::string&, int)> answer;
    bool serverDown;
    QByteArray config;
    // Absent means no status is shown at all, as when no tag is configured; that is not a failure.
    std::optional<QString> status;
    bool failure;
  };
  const QByteArray tagged = R"({"bhTag": "123456", "wkey": "k1", "machineName": "M"})";
  // C: is accepted on attempt 2 and D: never, so the status counts one drive as updated and names
  // only D: as not filed.
  const auto refusedOnce = [](const std::string& letter, int attempt) {
    return ordered_json{{"success", letter == "C:" && attempt == 2}};
  };
  const auto refused = [](const std::string&, int) { return ordered_json{{"success", false}}; };
  const Case cases[] = {
      {"C: after its retry, D: refused twice", refusedOnce, false, tagged,
       kUpdatedOneAndBattery +
           QString::fromUtf8("; not filed: drive D: \u2014 will retry next scan"),
       true},
      {"all refused", refused, false, tagged,
       QString::fromUtf8("\u2601\uFE0F Sync pending \u2014 not filed: drive C: and drive D: "
                         "\u2014 will retry next scan"),
       true},
      {"server down",
       {},
       true,
       tagged,
       QString::fromUtf8("\u2601\uFE0F Upload failed \u2014 will retry next scan"),
       true},
      {"no tag", {}, false, R"({"wkey": "k1", "machineName": "M"})", std::nullopt, false},
      {"empty tag",
       {},
       false,
       R"({"bhTag": "", "email": "", "wkey": "k1", "machineName": "M"})",
       std::nullopt,
       false},
  };
  script_->driveAnswers = {{drive("C:"), drive("D:")}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new service for each row starts with an empty call list, so the checks at the end see this
    // row's requests only.
    FakeAccountService service;
    service.onDriveRecord(c.answer);
    // Holds the override for this row only; it is undone at the end of the pass, so the next row
    // can reach its service again.
    std::optional<test::ScopedEnv> down;
    if (c.serverDown) {
      down.emplace("CORVELL_KELO_RECORDS_URL",
                   QByteArray("http://127.0.0.1:") + QByteArray::number(test::refusedPort()));
    }
    writeConfig(c.config);
    auto model = makeModel();
    runCycle(*model);
    EXPECT_EQ(model->state().uploadStatus, c.status);
    EXPECT_EQ(model->state().uploadStatusIsFailure, c.failure);
    for (const auto& call : service.calls()) {
      // An empty tag or e-mail is not configured: never sent, never a user name.
      if (call.data.is_object() && call.data.contains("bhTag")) {
        EXPECT_EQ(call.data["bhTag"], "123456");
      }
      if (call.data.is_object() && call.data.contains("username")) {
        // No row configures a usable e-mail, so a user name that is sent has to be the machine
        // name "M".
        EXPECT_EQ(call.data["username"], "M");
      }
    }
  }
}

// The first cycle leaves 82 as the known battery value and the second is given 64, held at a
// latch. Filing must wait for 64 and not send the older figure.
TEST_F(HomeModelTest, FilingWaitsForThisCyclesBattery) {
  auto model = makeModel();
  runCycle(*model);  // battery 82 known from before
  const LatchPtr lateBattery = latch();
  script_->batteryGates = {lateBattery};
  script_->battery = battery(64.0);
  model->runScan();
  // Waits until the second benchmark is over and only the battery call is outstanding, the point
  // where filing would start if it did not wait.
  ASSERT_TRUE(waitUntil([&] {
    return script_->benchmarkRuns == 2 && !model->state().benchmarking &&
           script_->finishedCalls == script_->startedCalls() - 1;
  }));
  // The first result carries the old battery; nothing of this cycle is filed yet.
  EXPECT_EQ(model->state().lastResult->battery.capacityPercent, 82.0);
  const Strings before = service_.accountCalls();
  // The single saveComputer call is the first cycle's, so the second has not begun to file.
  EXPECT_EQ(std::count(before.begin(), before.end(), "saveComputer"), 1);
  lateBattery->open();
  ASSERT_TRUE(waitUntil([&] { return finished_ == 2; }));
  const auto calls = service_.calls();
  // Searches from the end, because the first cycle already sent a saveBattery call with 82.
  const auto lastBattery = std::find_if(calls.rbegin(), calls.rend(), [](const auto& c) {
    return c.path == "/index.php/api/saveBattery";
  });
  ASSERT_NE(lastBattery, calls.rend());
  EXPECT_EQ(lastBattery->data["batteryDetail"]["batteryHealth"], 64.0);
  EXPECT_EQ(model->state().lastResult->battery.capacityPercent, 64.0);
}

// A refresh is accepted once the scan part is over, even while the benchmark still runs. The
// second cycle then queues at the benchmark gate, and the first may finish its work but must not
// overwrite the newer drives.
TEST_F(HomeModelTest, RefreshDuringABenchmarkNeverRunsTwoAndKeepsTheNewerResult) {
  const LatchPtr firstBenchmark = latch();
  script_->benchmarkGates = {firstBenchmark};
  // The two cycles return the same drive letter, so the model name is what tells their results
  // apart.
  script_->driveAnswers = {{drive("C:", "old")}, {drive("C:", "new")}};
  auto model = makeModel();
  model->runScan();
  ASSERT_TRUE(waitUntil([&] { return script_->benchmarksRunning == 1; }));

  model->runScan();  // refresh while the first cycle benchmarks
  // The second cycle shows its drives and waits its turn for the benchmark.
  ASSERT_TRUE(waitUntil([&] { return BenchmarkGate::instance().waiting() == 1; }));
  EXPECT_EQ(model->cycleNumber(), 2);
  EXPECT_EQ(model->state().drives[0].model, "new");
  EXPECT_TRUE(model->state().benchmarking);

  firstBenchmark->open();
  ASSERT_TRUE(waitUntil([&] { return finished_ == 2; }));
  EXPECT_EQ(script_->benchmarkRuns, 2);
  EXPECT_EQ(script_->maxBenchmarksRunning, 1);
  // The first cycle finished and filed its own drive, but shows nothing of it.
  EXPECT_EQ(model->state().drives[0].model, "new");
  EXPECT_EQ(model->state().lastResult->drives[0].model, "new");
  EXPECT_FALSE(model->state().benchmarking);
  int filed = 0;
  for (const auto& call : service_.calls())
    if (call.path == "/index.php/api/saveComputerRecord") ++filed;
  // Each cycle has one drive, so two records mean that the overtaken cycle was filed as well.
  EXPECT_EQ(filed, 2);
}

// Device changes during a scan are remembered as a single pending rescan: two changes give one
// extra cycle, not two.
TEST_F(HomeModelTest, ADeviceChangeDuringAScanRunsOnceMore) {
  const LatchPtr drives = latch();
  script_->drivesGates = {drives};
  auto model = makeModel();
  model->runScan();
  model->onDeviceChange();
  model->onDeviceChange();
  EXPECT_TRUE(model->rescanPending());
  drives->open();
  ASSERT_TRUE(waitUntil([&] { return model->cycleNumber() == 2 && !model->state().scanning; }));
  // Lets the work settle before counting again, so that an unwanted third cycle would have had
  // time to start.
  ASSERT_TRUE(waitUntil([&] { return script_->allAnswered() && !BenchmarkGate::instance().busy(); }));
  EXPECT_EQ(model->cycleNumber(), 2);
  EXPECT_EQ(script_->scanDrivesCalls, 2);

  model->setAttached(false);
  model->onDeviceChange();  // a screen out of the stack does not scan
  EXPECT_EQ(model->cycleNumber(), 2);
}

// The model stays alive but is detached while its drive scan is held. The late answer ends the
// scanning state, yet no drives are written and nothing is filed.
TEST_F(HomeModelTest, DetachedScreenIsNotWritten) {
  const LatchPtr drives = latch();
  script_->drivesGates = {drives};
  auto model = makeModel();
  model->runScan();
  model->setAttached(false);
  drives->open();
  ASSERT_TRUE(waitUntil([&] { return !model->state().scanning; }));
  EXPECT_FALSE(model->state().drivesLoaded);
  EXPECT_TRUE(model->state().drives.empty());
  // The empty call list means something only after the scanner calls and filings have ended;
  // checked earlier, it could miss a late request.
  ASSERT_TRUE(waitUntil([&] { return script_->allAnswered() && accountFilingsRunning() == 0; }));
  EXPECT_TRUE(service_.accountCalls().empty());
}

TEST_F(HomeModelTest, DeletedMidScan) {
  const LatchPtr drives = latch();
  const LatchPtr system = latch();
  script_->drivesGates = {drives};
  script_->systemGates = {system};
  auto model = makeModel();
  model->runScan();
  // Both calls are still held when the model goes, so opening the latches afterwards makes them
  // answer with no model left to receive them.
  model.reset();
  drives->open();
  system->open();
  ASSERT_TRUE(waitUntil([&] { return script_->allAnswered(); }));
  // Nothing of the cycle goes on: no benchmark, no filing.
  EXPECT_EQ(script_->benchmarkRuns, 0);
  EXPECT_TRUE(service_.accountCalls().empty());
}

// Deleting the model after filing has begun must not cut the filing short, in contrast to deletion
// during the scan.
TEST_F(HomeModelTest, DeletedMidFiling) {
  // The delay keeps the filing under way long enough for the model to be deleted in the middle of
  // it.
  service_.delayRecords(std::chrono::milliseconds(100));
  auto model = makeModel();
  model->runScan();
  ASSERT_TRUE(waitUntil([&] { return !service_.accountCalls().empty(); }));
  // The wait that follows expects six calls, a full filing for one drive and a battery: the
  // machine, one drive record and four battery calls.
  model.reset();
  // The filing finishes on its own and closes its client.
  ASSERT_TRUE(waitUntil([&] { return service_.accountCalls().size() == 6; }));
  ASSERT_TRUE(waitUntil([&] { return script_->allAnswered(); }));
  // Let the last reply's completion run with no model left.
  waitUntil([] { return false; }, std::chrono::milliseconds(200));
}

}  // namespace
}  // namespace corvell
