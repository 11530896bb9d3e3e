// The technical, settings and setup screens' view-models against real files, a loopback
// account service and update bucket, and stand-in PowerShell answers.

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <qcoro/qcorotask.h>
#include <qcoro/qcorotimer.h>

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QTest>
#include <chrono>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "core/service/updater_service.h"
#include "core/store/config.h"
#include "core/store/drive_alerts.h"
#include "core/store/history_report.h"
#include "core/store/history_store.h"
#include "gui/models/card_texts.h"
#include "gui/models/notification_queue.h"
#include "gui/models/settings_model.h"
#include "gui/models/setup_model.h"
#include "gui/models/technical_model.h"
#include "gui/models/theme_mode.h"
#include "gui/os/autostart.h"
#include "platform/windows/windows_machine_queries.h"
#include "support/await_outcome.h"
#include "support/fake_tools.h"
#include "support/scripted_installer.h"
#include "support/test_support.h"
#include "support/update_signer.h"
#include "support/unwritable.h"

namespace corvell {
namespace {

using namespace std::chrono_literals;
using test::ScopedEnv;
using test::TempDir;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

// ---------------------------------------------------------------------------------------------
// Technical details

DriveInfo ssd(std::string letter, std::optional<int> disk = 1) {
  // Builds a drive that passes canRunSpeedTest, so a test needs to change just the field it is
  // about. Passing std::nullopt for `disk` gives a drive whose physical disk number is unknown.
  DriveInfo d;
  d.letter = std::move(letter);
  d.model = "Fixture SSD";
  d.type = DriveType::sataSsd;
  d.hasPartition = true;
  d.hasFileSystem = true;
  d.capacityBytes = 512LL << 30;
  d.physicalDiskNumber = disk;
  return d;
}

// The figures are powers of 1024 under the labels GB and TB, yet the unit changes at 1000 instead
// of 1024. So 1000 * gib is divided once more by 1024 and reads 0.98 TB, while one byte less still
// reads in GB.
TEST(TechnicalTexts, SizesSwitchToTerabytesAtAThousandGigabytes) {
  const std::int64_t gib = 1LL << 30;
  const struct {
    std::int64_t bytes;
    const char* text;
  } cases[] = {
      {0, "0.00 GB"},
      {static_cast<std::int64_t>(999.99 * gib), "999.99 GB"},
      {1000 * gib - 1, "1000.00 GB"},  // rounds up to the boundary, still below it
      {1000 * gib, "0.98 TB"},
      {2048 * gib, "2.00 TB"},
  };
  for (const auto& c : cases) EXPECT_EQ(formatBytesText(c.bytes), QString::fromUtf8(c.text)) << c.bytes;
}

TEST(TechnicalTexts, SpeedTestIsOfferedOnlyForLetteredInternalSsdsWithAFileSystem) {
  // Applies one change to a drive that qualifies, so a refusal below can come from that change
  // alone.
  const auto with = [](auto change) {
    DriveInfo d = ssd("C:");
    change(d);
    return d;
  };
  EXPECT_TRUE(canRunSpeedTest(ssd("C:")));
  EXPECT_TRUE(canRunSpeedTest(with([](DriveInfo& d) { d.type = DriveType::nvme; })));
  // An empty letter, a hyphen and an em dash all mean that the drive has no letter, so a plain
  // check for an empty string is not enough.
  EXPECT_FALSE(canRunSpeedTest(ssd("")));
  EXPECT_FALSE(canRunSpeedTest(ssd("-")));
  EXPECT_FALSE(canRunSpeedTest(ssd("\u2014")));
  EXPECT_FALSE(canRunSpeedTest(with([](DriveInfo& d) { d.type = DriveType::hdd; })));
  EXPECT_FALSE(canRunSpeedTest(with([](DriveInfo& d) { d.type = DriveType::unknown; })));
  EXPECT_FALSE(canRunSpeedTest(with([](DriveInfo& d) { d.hasFileSystem = false; })));
}

TEST(TechnicalTexts, RowsFollowTheScreensOrderAndForms) {
  DriveInfo d = ssd("D:");
  d.serialNumber = "S123";
  d.temperature = 41;
  d.freeBytes = 100LL << 30;
  d.usedPercent = 80.45;
  std::vector<QString> labels;
  for (const auto& row : driveRows(d)) labels.push_back(row.label);
  // The value checks below go by position in this list: 5 is Temperature, 7 Free, 8 Used and 9
  // SMART Health. A row added or moved shifts those indices too.
  EXPECT_THAT(labels, ElementsAre("Type", "Model", "Serial", "Partition", "Filesystem", "Temperature",
                                  "Capacity", "Free", "Used", "SMART Health"));
  const auto rows = driveRows(d);
  EXPECT_EQ(rows[0].value, "SATASSD");
  EXPECT_EQ(rows[5].value, QString::fromUtf8("41\u00B0C"));
  EXPECT_EQ(rows[8].value, "80.5%");
  EXPECT_EQ(rows[9].value, "Unknown");
  d.healthPercent = 97.25;
  // 97.25 is exact in binary, so this is a true tie: it has to round up to 97.3, where rounding
  // half to even would give 97.2.
  EXPECT_EQ(driveRows(d)[9].value, "97.3%");

  // CDI rows need a life figure; missing entries read as a dash rather than failing.
  EXPECT_FALSE(cdiRows(d));
  d.cdiComparison = CdiComparison{.healthStatus = 1, .lifePercent = 95};
  const auto cdi = cdiRows(d);
  ASSERT_TRUE(cdi);
  EXPECT_EQ((*cdi)[0].value, "Good");  // CrystalDiskInfo's status code, in words
  EXPECT_EQ((*cdi)[1].value, "95");
  EXPECT_EQ((*cdi)[2].value, "-");
  EXPECT_EQ((*cdi)[4].value, "-");

  // A drive without a volume has no free space to show, rather than 0 GB.
  d.hasPartition = d.hasFileSystem = false;
  // Only the two flags change: freeBytes still holds 100 GiB and usedPercent 80.45. The rows
  // therefore have to go by the flags and not by whether the figures are filled in.
  EXPECT_EQ(driveRows(d)[7].value, "No volume on this drive");
  EXPECT_EQ(driveRows(d)[8].value, "-");
}

// What the console says and the window shows agree: a drive that reported no temperature and
// could not be rated reads "Unknown" (not 0°C, not "Unknown%"), and has no "Estimated" badge or
// note, while a rating that is an estimate keeps them.
TEST(TechnicalTexts, UnknownFiguresReadUnknownAndOnlyARatingCanBeEstimated) {
  // A temperature of 0 means not reported, as a plain int has no empty state, while health is
  // optional. `estimated` is the flag stored on the drive and `badge` what the user sees: in the
  // first case the flag is set, yet no badge appears because there is neither a health figure nor
  // a known status.
  struct Case {
    const char* name;
    int temperature;
    std::optional<double> health;
    HealthStatus status;
    bool estimated;
    const char* temperatureText;
    const char* healthText;
    bool badge;
  };
  const std::vector<Case> cases = {
      {"nothing known (a virtio disk)", 0, std::nullopt, HealthStatus::unknown, true, "Unknown",
       "Unknown", false},
      {"the OS verdict only", 0, std::nullopt, HealthStatus::good, true, "Unknown", "Unknown", true},
      {"estimated rating", 38, 92.0, HealthStatus::good, true, "38\u00B0C", "92.0%", true},
      {"measured rating", 41, 97.25, HealthStatus::good, false, "41\u00B0C", "97.3%", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    DriveInfo d = ssd("/");
    d.temperature = c.temperature;
    d.healthPercent = c.health;
    d.status = c.status;
    d.healthEstimated = c.estimated;
    const auto rows = driveRows(d);
    EXPECT_EQ(rows[5].value, QString::fromUtf8(c.temperatureText));
    EXPECT_EQ(rows[9].value, c.healthText);
    // The drive's own answer and the card's are checked against the same value, so the two cannot
    // drift apart unnoticed.
    EXPECT_EQ(d.hasHealthEstimate(), c.badge);
    EXPECT_EQ(driveCardTexts(d, false).estimated, c.badge);
  }
}

// On Linux the free space is the file systems': the share in use and the card's free share are
// taken against them, as df takes them. This machine: a 256 GiB disk whose file system holds
// 19.9 GB used and 82.8 GB available to users (the rest reserved).
TEST(DriveSpace, FreeAndUsedComeFromTheSameFileSystems) {
  DriveInfo linuxDisk = ssd("/");
  linuxDisk.capacityBytes = 274877906944;
  linuxDisk.freeBytes = 82828136448;
  linuxDisk.volumeBytes = 82828136448 + 19917144064;
  // 82828136448 / (82828136448 + 19917144064) is 0.806, hence 81%. Taken against the disk's
  // capacity of 274877906944 the same free space would read 30%, so volumeBytes has to win over
  // capacityBytes when it is set.
  EXPECT_EQ(driveCardTexts(linuxDisk, false).subtitle, "81% free");
  EXPECT_FALSE(driveCardTexts(linuxDisk, false).spaceWarning);
  // Windows: the disk against its volume's free space, as before.
  DriveInfo windowsDisk = ssd("C:");
  // volumeBytes stays unset here, so the share falls back to the capacity: 100 of 1000 is 10%.
  windowsDisk.capacityBytes = 1000;
  windowsDisk.freeBytes = 100;
  EXPECT_EQ(driveCardTexts(windowsDisk, false).subtitle, "10% free");
}

TEST(TechnicalSmart, ATableFromARealSampleAndRawJsonOtherwise) {
  DriveInfo d = ssd("C:");
  // A drive without SMART data gives neither a table nor raw text, which keeps "no data" apart
  // from "data without a table".
  EXPECT_TRUE(smartView(d).attributes.empty());
  EXPECT_FALSE(smartView(d).rawJson);

  const Json sample = Json::parse(test::fixture("smartctl/sata_ssd.json").toStdString());
  d.rawSmartData = sample;
  // The raw data stays set beside the parsed rows, so this also checks that the table takes
  // precedence: rawJson must be empty once there are attributes.
  d.smartAttributes = test::attributeRows(sample);
  const SmartView table = smartView(d);
  EXPECT_EQ(table.attributes.size(), sample["ata_smart_attributes"]["table"].size());
  EXPECT_FALSE(table.rawJson);

  // NVMe data has no attribute table: the data is shown as it came.
  d.smartAttributes.clear();
  // The second sample has the expected key but a string where the table belongs, so code that
  // indexes into it without checking its type would fail. Both samples must come out as the same
  // JSON indented by two spaces.
  for (const Json& odd : {Json::parse(test::fixture("smartctl/nvme.json").toStdString()),
                          Json{{"ata_smart_attributes", {{"table", "not a table"}}}}}) {
    d.rawSmartData = odd;
    const SmartView raw = smartView(d);
    EXPECT_TRUE(raw.attributes.empty());
    ASSERT_TRUE(raw.rawJson);
    EXPECT_EQ(raw.rawJson->toStdString(), odd.dump(2));
  }

  // Bytes that are not UTF-8 become replacement characters instead of an exception.
  d.rawSmartData = Json{{"model_name", std::string("Disk \xff\xfe")}};
  // The bytes 0xFF and 0xFE occur nowhere in valid UTF-8, so they can reach the screen's text only
  // as U+FFFD.
  const SmartView broken = smartView(d);
  ASSERT_TRUE(broken.rawJson);
  EXPECT_TRUE(broken.rawJson->contains(QChar(0xFFFD)));
}

// Plays the benchmark. The sleep suspends the coroutine, so runSpeedTest returns to its caller
// while the test still counts as running. The parameters are taken by value: the coroutine frame
// then owns them across the suspension, where a reference could outlive what it points to.
QCoro::Task<std::optional<SpeedTestResult>> afterTicks(std::optional<SpeedTestResult> result, bool raise) {
  co_await QCoro::sleepFor(5ms);
  if (raise) throw std::runtime_error("PowerShell cannot be started");
  co_return result;
}

TEST(TechnicalSpeedTest, FailuresReadAsTheUserSeesThemAndTheButtonComesBack) {
  ScanResult scan;
  scan.drives = {ssd("C:", std::nullopt), ssd("D:")};
  bool raise = false;
  std::optional<SpeedTestResult> answer;
  // `answer` and `raise` are captured by reference and read when a run starts, so setting `raise`
  // further down changes the next run of the same model.
  TechnicalViewModel model(scan, [&](int, std::int64_t) { return afterTicks(answer, raise); });

  QCoro::waitFor(model.runSpeedTest(0));
  // Drive 0 was built without a physical disk number. The benchmark takes a plain int, which
  // cannot say "unknown", so the view-model has to report this itself.
  EXPECT_EQ(model.card(0).speedTestError,
            "Speed test failed: Exception: Physical disk number unknown for this drive");
  EXPECT_FALSE(model.card(0).speedTestRunning);

  // `answer` is still empty here: a benchmark that finishes without a result counts as a failure
  // and gets a text of its own, in the same form as a thrown exception.
  QCoro::waitFor(model.runSpeedTest(1));
  EXPECT_EQ(model.card(1).speedTestError, "Speed test failed: Exception: Benchmark returned no data");
  raise = true;
  QCoro::waitFor(model.runSpeedTest(1));
  EXPECT_EQ(model.card(1).speedTestError, "Speed test failed: Exception: PowerShell cannot be started");
  EXPECT_FALSE(model.card(1).speedTestRunning);
  EXPECT_FALSE(model.drives()[1].speedResult);
}

TEST(TechnicalSpeedTest, AResultFillsTheCardItStartedFromAndOnlyTheSpeedFields) {
  ScanResult scan;
  // The two drives are identical, so only the index can tell them apart. An update that looked the
  // drive up by letter or model would land on card 0 and fail the checks below.
  DriveInfo twin = ssd("C:");
  twin.healthPercent = 88;
  twin.issues = {"kept"};
  scan.drives = {twin, twin};
  SpeedTestResult result;
  result.sequentialReadMbps = 512.3;
  // A speed health of 0 is a real verdict and must be stored as 0.0. Code that took zero for "no
  // figure" would leave the field empty.
  result.speedHealthPercent = 0;
  result.overallAvgLatencyMs = 0.4;
  result.zoneSequentialMbps = {500, 510};
  int calls = 0;
  TechnicalViewModel model(scan, [&](int, std::int64_t) {
    ++calls;
    return afterTicks(result, false);
  });
  std::vector<int> changed;
  QObject::connect(&model, &TechnicalViewModel::cardChanged, [&](int i) { changed.push_back(i); });

  // A QCoro task starts at the call and runs to its first suspension, so the running flag is
  // already set on the next line, before any event loop turns.
  auto first = model.runSpeedTest(1);
  EXPECT_TRUE(model.card(1).speedTestRunning);
  // A second press while it runs does nothing.
  QCoro::waitFor(model.runSpeedTest(1));
  QCoro::waitFor(std::move(first));
  EXPECT_EQ(calls, 1);
  // One signal when the test starts and one when it ends, both for card 1. The ignored second
  // press sends none, or there would be more than two entries.
  EXPECT_THAT(changed, ElementsAre(1, 1));
  EXPECT_FALSE(model.drives()[0].speedResult);
  const DriveInfo& updated = model.drives()[1];
  EXPECT_EQ(updated.speedResult, result);
  EXPECT_EQ(updated.speedHealthPercent, 0.0);
  EXPECT_EQ(updated.latencyAvgMs, 0.4);
  EXPECT_EQ(updated.zoneSpeedMbps, result.zoneSequentialMbps);
  // The health figure and the issues come from the scan. A result that replaced the whole
  // DriveInfo, instead of filling in its speed fields, would lose them here.
  EXPECT_EQ(updated.healthPercent, 88);
  EXPECT_THAT(updated.issues, ElementsAre("kept"));
  EXPECT_FALSE(model.card(1).speedTestError);
}

TEST(TechnicalSpeedTest, ATestEndingAfterTheScreenWentTouchesNothing) {
  ScanResult scan;
  scan.drives = {ssd("C:")};
  auto model = std::make_unique<TechnicalViewModel>(scan, [](int, std::int64_t) {
    return afterTicks(SpeedTestResult{}, false);
  });
  // The task is suspended in the benchmark's 5 ms sleep when the model is destroyed. It resumes
  // without a view-model behind it and has to notice that before it writes a card or emits a
  // signal.
  auto running = model->runSpeedTest(0);
  model.reset();
  QCoro::waitFor(std::move(running));  // under the sanitizers: no use after free
}

// The history the screen draws: written by the store, read once by the view-model.
TEST(TechnicalHistory, SeriesByDriveSerialAndByBattery) {
  TempDir dir;
  const QString path = dir.filePath("history.sqlite");
  // Whole milliseconds: the store keeps no finer time.
  const Timestamp t0 = std::chrono::floor<std::chrono::milliseconds>(std::chrono::system_clock::now()) - 72h;
  // Fills in just the fields the trend reads; `health` is optional because a scan may store a
  // drive without a figure.
  const auto row = [](std::string serial, Timestamp at, std::optional<double> health) {
    DriveHistoryRow r;
    r.serial = std::move(serial);
    r.scannedAt = at;
    r.healthPercent = health;
    return r;
  };
  const auto battery = [](std::string name, Timestamp at, double capacity) {
    BatteryHistoryRow b;
    b.battery = std::move(name);
    b.scannedAt = at;
    b.capacityPercent = capacity;
    return b;
  };
  {
    // The inner block closes the writing store before the view-model opens the same file.
    HistoryStore store(HistoryStore::Mode::readWrite, path);
    // S-OTHER and OLD PACK have rows at the same moment as S-A, so a read that left out the serial
    // or the battery name would show up as an extra point of 50 or 95.
    ASSERT_TRUE(store.writeScan({row("S-A", t0, 98), row("S-OTHER", t0, 50)},
                                battery("OLD PACK", t0, 95)));
    ASSERT_TRUE(store.writeScan({row("S-A", t0 + 24h, std::nullopt)}, battery("PACK", t0 + 24h, 81)));
    ASSERT_TRUE(store.writeScan({row("S-A", t0 + 48h, 91)}, battery("PACK", t0 + 48h, 79.5)));
  }
  ScanResult scan;
  DriveInfo withRows = ssd("C:"), noSerial = ssd("D:"), noRows = ssd("E:");
  withRows.serialNumber = "S-A";
  noRows.serialNumber = "S-NEW";
  scan.drives = {withRows, noSerial, noRows};
  scan.battery.exists = true;
  scan.battery.batteryName = "PACK";

  // No speed test runs here, so the benchmark is left empty. The history file is passed
  // explicitly, which keeps the test off the default location.
  const TechnicalViewModel model(scan, {}, nullptr, path);
  // Rows without a health figure have no point; the old battery's rows are not this one's.
  EXPECT_EQ(model.healthHistory(0), (std::vector<TrendPoint>{{t0, 98}, {t0 + 48h, 91}}));
  EXPECT_TRUE(model.healthHistory(1).empty());
  EXPECT_TRUE(model.healthHistory(2).empty());
  EXPECT_EQ(model.batteryHistory(), (std::vector<TrendPoint>{{t0 + 24h, 81}, {t0 + 48h, 79.5}}));
  // readBatteryTrend reads the same file by itself; it has to agree with the series the model
  // holds.
  EXPECT_EQ(readBatteryTrend(scan.battery, path), model.batteryHistory());
}

// The window reads a drive's history under the key the scans record it under, the one the
// console's --history lists: also for a drive without a serial number, and a drive with scans but
// no health figure says so instead of "No history yet".
TEST(TechnicalHistory, TheWindowAndTheConsoleKeyADriveAlike) {
  TempDir dir;
  const QString path = dir.filePath("history.sqlite");
  DriveInfo virtio = ssd("/");
  virtio.model = "Unknown Drive";
  virtio.capacityBytes = 274877906944;
  virtio.type = DriveType::unknown;
  // The copy has to be taken before the serial is set. That leaves two drives alike in model and
  // size, one with a serial and one that needs the fallback key.
  DriveInfo noSerial = virtio;
  virtio.serialNumber = "9766330124191105";
  ScanResult scan;
  scan.drives = {virtio, noSerial};
  const Timestamp t0 =
      std::chrono::floor<std::chrono::milliseconds>(std::chrono::system_clock::now()) - 3h;
  // Three scans an hour apart, each through a store of its own as separate runs would do it.
  // healthPercent is never set, so there are rows to count but no points to draw.
  for (int i = 0; i < 3; ++i) {
    scan.scannedAt = t0 + std::chrono::hours(i);
    HistoryStore store(HistoryStore::Mode::readWrite, path);
    recordScan(scan, false, store);
  }
  const TechnicalViewModel model(scan, {}, nullptr, path);
  for (std::size_t i = 0; i < 2; ++i) {
    // historyScans counts stored rows and healthHistory just those with a figure. The pair 3 and
    // empty is what selects the first text below; 0 gives "No history yet".
    EXPECT_EQ(model.historyScans(i), 3u) << i;
    EXPECT_TRUE(model.healthHistory(i).empty()) << i;
  }
  EXPECT_EQ(historyWithoutChartText(3), "3 scans stored, none with a health figure to chart");
  EXPECT_EQ(historyWithoutChartText(0), "No history yet");
  // The console lists the same drives under the same keys.
  const HistoryStore store(HistoryStore::Mode::readOnly, path);
  const std::string listed = historyText(store, std::nullopt);
  EXPECT_THAT(listed, HasSubstr("(serial 9766330124191105), 3 scans"));
  EXPECT_THAT(listed, HasSubstr("(serial " + DriveHistoryRow::keyOf(noSerial) + "), 3 scans"));
  // Without a serial the key spells out the model and the exact capacity in bytes. Rows are stored
  // under this text, so a change to its wording would cut a drive off from the history it already
  // has.
  EXPECT_EQ(DriveHistoryRow::keyOf(noSerial), "no serial: Unknown Drive, 274877906944 bytes");
}

TEST(TechnicalHistory, AMissingOrUnreadableStoreGivesNoSeriesAndStaysAsItWas) {
  TempDir dir;
  ScanResult scan;
  scan.drives = {ssd("C:")};
  scan.drives[0].serialNumber = "S-A";
  scan.battery.exists = true;
  const QString missing = dir.filePath("missing.sqlite");
  const QString garbage = dir.filePath("garbage.sqlite");
  // A SQLite database starts with a fixed header, which a file of 8192 times 'x' lacks: the file
  // exists and can be read, but not as a database.
  test::writeFile(garbage, QByteArray(8192, 'x'));
  const QString folder = dir.filePath("folder.sqlite");
  // A directory under the store's name covers the case where the path exists but cannot be opened
  // as a file.
  ASSERT_TRUE(QDir(dir.path()).mkpath("folder.sqlite"));
  for (const QString& path : {missing, garbage, folder}) {
    const TechnicalViewModel model(scan, {}, nullptr, path);
    EXPECT_TRUE(model.healthHistory(0).empty()) << path.toStdString();
    EXPECT_TRUE(model.batteryHistory().empty()) << path.toStdString();
  }
  // Looking never creates, repairs or sets aside anything.
  EXPECT_FALSE(QFile::exists(missing));
  EXPECT_EQ(test::readFile(garbage), QByteArray(8192, 'x'));
  // Listing the whole folder also catches what the two checks above would miss, such as a journal
  // or a backup copy left beside the garbage file. entryList sorts by name, hence the fixed order.
  EXPECT_EQ(QDir(dir.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot),
            QStringList({"folder.sqlite", "garbage.sqlite"}));
}

// ---------------------------------------------------------------------------------------------
// The account service and the update bucket on one loopback server.

class ServiceTest : public ::testing::Test {
 protected:
  // A canned reply. The delay is slept before the reply goes out, which lets a test keep a request
  // in flight while it changes something.
  struct Answer {
    std::string body;
    int status = 200;
    std::chrono::milliseconds delay{0};
  };

  void SetUp() override {
    // Runs on the server's side while the test runs on its own thread, so answers_ and targets_
    // are touched only under mutex_. The reply is copied out and the lock released before the
    // delay: sleeping with it held would block the test's calls to answer() and targets(), and
    // quicker requests too. A path without an entry gets 404.
    const auto handle = [this](const httplib::Request& req, httplib::Response& res) {
      Answer answer{"{}", 404};
      {
        std::lock_guard lock(mutex_);
        targets_.push_back(req.target);
        std::string key = req.path;
        // An answer can be meant for one tag: a request with bhTag=123 looks for the path followed
        // by "?123" first and falls back to the bare path. The key leaves out the parameter's
        // name, whereas targets_ keeps the request's target as it came, "?bhTag=123" included.
        if (req.has_param("bhTag")) key += "?" + req.get_param_value("bhTag");
        if (answers_.count(key)) answer = answers_[key];
        else if (answers_.count(req.path)) answer = answers_[req.path];
      }
      if (answer.delay.count()) std::this_thread::sleep_for(answer.delay);
      res.status = answer.status;
      res.set_content(answer.body, "application/json");
    };
    server_.server().Get(".*", handle);
    server_.start();
    const QByteArray base = server_.baseUrl().toLocal8Bit();
    // The five addresses all lead to the one server, so the path alone tells the services apart in
    // answers_ and targets_.
    for (const char* name : {"CORVELL_KELO_SITE_URL", "CORVELL_KELO_API_URL", "CORVELL_KELO_RECORDS_URL",
                             "CORVELL_IP_ECHO_URL", "CORVELL_UPDATE_BUCKET_URL"})
      env_.push_back(std::make_unique<ScopedEnv>(name, base));
    // The signal also fires when the queue runs empty. Those changes are skipped, so shown_ lists
    // just the messages, in the order the user would see them.
    QObject::connect(&notifications_, &NotificationQueue::currentChanged, [this] {
      if (notifications_.current()) shown_.push_back(*notifications_.current());
    });
  }

  void answer(const std::string& key, std::string body, int status = 200,
              std::chrono::milliseconds delay = 0ms) {
    // Replaces an earlier answer under the same key and counts from the next request on, so a test
    // can change the service's behaviour halfway.
    std::lock_guard lock(mutex_);
    answers_[key] = {std::move(body), status, delay};
  }
  // The production manifest with these members and an expiry far off, signed by the maker.
  void answerManifest(const std::string& members, int status = 200,
                      std::chrono::milliseconds delay = 0ms) {
    // Signature and manifest must come from the same bytes, so the body is built once and used for
    // both. The status and the delay apply to the manifest alone; the signature answers at once
    // with 200.
    const std::string body = test::manifestOf(members);
    answer("/cv3/updates/version.json.sig", signer_.sign(body));
    answer("/cv3/updates/version.json", body, status, delay);
  }
  std::vector<std::string> targets() {
    // Returns a copy, as the server may add a target once the lock is released.
    std::lock_guard lock(mutex_);
    return targets_;
  }
  QString configPath() const { return data_.filePath("config.json"); }
  QByteArray configBytes() const { return test::readFile(configPath()); }
  // Waits until `done` holds (the queue shows messages quickly under the time scale).
  static void waitUntil(const std::function<bool()>& done) {
    // Gives up after 500 waits of 10 ms, about 5 s, and returns without a word, so it is the
    // caller's next expectation that fails. qWait keeps the event loop turning; a plain sleep
    // would stall the timers, replies and coroutines being waited for.
    for (int i = 0; i < 500 && !done(); ++i) QTest::qWait(10);
  }
  std::vector<NotificationQueue::Notification> allShown() {
    // Once nothing is pending, the last message is already current and therefore in shown_. There
    // is no need to wait until it has gone.
    waitUntil([this] { return notifications_.pendingCount() == 0; });
    return shown_;
  }

  test::LoopbackServer server_;
  std::mutex mutex_;
  std::map<std::string, Answer> answers_;
  test::UpdateSigner signer_;
  std::vector<std::string> targets_;
  std::vector<std::unique_ptr<ScopedEnv>> env_;
  // The order of these members matters. They are built top down and destroyed bottom up, so the
  // folders exist before the variables that point to them and are removed after the variables are
  // restored. The time scale likewise surrounds the queue's whole life.
  TempDir data_;
  TempDir xdg_;
  ScopedEnv dataEnv_{"CORVELL_DATA_DIR", data_.path().toLocal8Bit()};
  ScopedEnv xdgEnv_{"XDG_CONFIG_HOME", xdg_.path().toLocal8Bit()};
  test::ScopedTimeScale fast_{0.01};
  NotificationQueue notifications_;
  std::vector<NotificationQueue::Notification> shown_;
};

using Level = NotificationQueue::Level;
using Shown = NotificationQueue::Notification;

// ---------------------------------------------------------------------------------------------
// Settings

class SettingsTest : public ServiceTest {
 protected:
  // A stand-in login entry that is never there, or the real one (`realEntry`).
  std::unique_ptr<SettingsViewModel> open(bool realEntry = false) {
    // The quit callback just records its code, so a test can show that no quit was asked for. An
    // empty string from the writer means success. The view-model reads the configuration and the
    // login entry in load(), so a second open() shows what has been stored since.
    auto model = std::make_unique<SettingsViewModel>(
        &notifications_, [this](int code) { quitCodes_.push_back(code); },
        realEntry ? SettingsViewModel::AutoStartWriter(writeAutoStartEntry)
                  : [](bool) { return std::string(); },
        realEntry ? SettingsViewModel::AutoStartReader(autoStartEntryPresentForThisProgram)
                  : [] { return false; });
    model->load();
    return model;
  }
  void TearDown() override {
    // Both results outlive a view-model: a newly opened one still shows them. They are cleared
    // here so that one test's failure does not appear on the next test's update row.
    testing::forgetHandoverFailure();
    testing::forgetToldUpdateResult();
  }
  std::vector<int> quitCodes_;
};

TEST_F(SettingsTest, TheNetworkCheckDecidesTheMakerOnlyRows) {
  // The bare path answers for the IP echo service.
  answer("/", R"({"ip":"203.0.113.7"})");
  // The third case is a service that fails: an error status leaves the maker-only rows hidden,
  // just as a plain "no" does. Each case opens a new model, so a true from the first cannot carry
  // over.
  for (const auto& [body, status, expected] :
       std::vector<std::tuple<std::string, int, bool>>{{R"({"success":true})", 200, true},
                                                       {R"({"success":false})", 200, false},
                                                       {"{}", 500, false}}) {
    answer("/index.php/api/checkIp", body, status);
    auto model = open();
    EXPECT_FALSE(model->state().onMakerNetwork);
    QCoro::waitFor(model->checkNetwork());
    EXPECT_EQ(model->state().onMakerNetwork, expected) << body;
  }
  // A check ending after the screen went touches nothing.
  auto model = open();
  // The task is suspended on the network when the model goes.
  auto check = model->checkNetwork();
  model.reset();
  QCoro::waitFor(std::move(check));
}

TEST_F(SettingsTest, ValidateChecksTheTrimmedLengthOnly) {
  auto model = open();
  // " ab " has four characters but two once trimmed, so it is refused. " AB1 " trims to three,
  // which is the least allowed, and the message quotes the trimmed form.
  model->setBhTag(" ab ");
  model->validateBhTag();
  model->setBhTag(" AB1 ");
  model->validateBhTag();
  EXPECT_THAT(allShown(), ElementsAre(Shown{"BH tag must be at least 3 characters", Level::error},
                                      Shown{"BH tag \"AB1\" looks valid", Level::success}));
  // The check is purely local: the account service is not asked about the tag.
  EXPECT_TRUE(targets().empty());
}

TEST_F(SettingsTest, OpeningWritesNothingAndSaveKeepsWhatOthersStoredMeanwhile) {
  CVConfig initial;
  initial.email = "old@example.com";
  initial.bhTag = "0042";
  initial.save();
  const QByteArray before = configBytes();
  auto model = open();
  EXPECT_EQ(model->state().email, "old@example.com");
  EXPECT_EQ(configBytes(), before);

  // A scan files the machine while the screen is open.
  CVConfig::update([](CVConfig& c) {
    c.wkey = "machine-key";
    c.machineName = "DESK-1";
  });
  model->setEmail("  ");
  model->setPhone(" 555 ");
  model->setBhTag(" BH-0042 ");
  model->setTestMode(true);
  EXPECT_TRUE(model->state().alertsEnabled);
  model->setAlertsEnabled(false);
  // save() has to start from the file as it is now and change just the screen's own fields.
  // Writing back the configuration read by load() would wipe the key and machine name stored in
  // between.
  EXPECT_TRUE(model->save());
  const CVConfig saved = CVConfig::load();
  EXPECT_FALSE(saved.alertsEnabled);
  EXPECT_EQ(saved.wkey, "machine-key");
  EXPECT_EQ(saved.machineName, "DESK-1");
  // Blanks trim to an empty string, which is stored as such and replaces the old address; it is
  // not taken for "leave unchanged".
  EXPECT_EQ(saved.email, "");
  EXPECT_EQ(saved.phone, "555");
  // This screen stores the tag trimmed but otherwise as typed, prefix included, unlike the setup
  // form, which keeps just the digits.
  EXPECT_EQ(saved.bhTag, "BH-0042");
  EXPECT_TRUE(saved.testMode);
  EXPECT_THAT(allShown(), ElementsAre(Shown{"Settings saved", Level::info}));
}

TEST_F(SettingsTest, AFailedSaveIsRedAndNeverSaved) {
  // A data folder that takes no new file: the save fails for real.
  test::Immutable locked(data_.path());
  // Where the folder cannot be locked, unavailable() says why and the test is skipped: the save
  // would then succeed and there would be no failure to look at.
  if (!locked.unavailable().isEmpty()) GTEST_SKIP() << locked.unavailable().toStdString();
  auto model = open();
  model->setEmail("a@example.com");
  EXPECT_FALSE(model->save());
  const auto shown = allShown();
  ASSERT_EQ(shown.size(), 1u);
  EXPECT_EQ(shown[0].level, Level::error);
  EXPECT_THAT(shown[0].text.toStdString(), HasSubstr("could not be saved"));
  EXPECT_FALSE(QFile::exists(configPath()));
}

TEST_F(SettingsTest, DarkModeIsStoredAtOnceWithTheSwitchesButNotTheTexts) {
  // The theme notifier is shared by the whole program, so it is set to a known value first; an
  // earlier test may have left it dark.
  themeModeNotifier().set(ThemeMode::light);
  auto model = open();
  model->setEmail("unsaved@example.com");
  model->setAutoStart(false);
  model->setDarkMode(true);
  EXPECT_EQ(themeModeNotifier().value(), ThemeMode::dark);
  // save() is never called here. The theme and the auto-start switch are on disk because
  // setDarkMode stores them itself, while the typed address stays in the model until the user
  // saves.
  const CVConfig saved = CVConfig::load();
  EXPECT_EQ(saved.theme, "dark");
  EXPECT_FALSE(saved.autoStart);
  EXPECT_EQ(saved.email, std::nullopt);
  model->setDarkMode(false);
  EXPECT_EQ(themeModeNotifier().value(), ThemeMode::light);
  EXPECT_EQ(CVConfig::load().theme, "light");
}

TEST_F(SettingsTest, AutoStartWritesTheLoginEntryAndAFailureKeepsTheStoredPreference) {
  // XDG_CONFIG_HOME points to a temporary folder, so the real writer and reader can run without
  // touching the login entries of whoever runs the test.
  const QString entry = xdg_.filePath("autostart/corvell.desktop");
  auto model = open(true);
  model->setAutoStart(true);
  EXPECT_TRUE(model->save());
  const QByteArray text = test::readFile(entry);
  // The program's path depends on the build, so just what surrounds it is checked: an opening
  // quote before it, then a closing quote and the argument up to the end of the line.
  EXPECT_THAT(text.toStdString(), HasSubstr("Exec=\""));
  EXPECT_THAT(text.toStdString(), HasSubstr("\" --minimized\n"));
  model->setAutoStart(false);
  EXPECT_TRUE(model->save());
  EXPECT_FALSE(QFile::exists(entry));
  EXPECT_FALSE(CVConfig::load().autoStart);

  // A folder where the entry belongs: the entry cannot be written, the preference stays off.
  QDir().mkpath(entry);
  model->setAutoStart(true);
  model->setEmail("kept@example.com");
  // A save can succeed in part. The result is false and the stored auto-start stays as it was, but
  // the other fields are written, since a login entry that cannot be created is no reason to lose
  // the new address.
  EXPECT_FALSE(model->save());
  EXPECT_FALSE(CVConfig::load().autoStart);
  EXPECT_EQ(CVConfig::load().email, "kept@example.com");
  const auto shown = allShown();
  // Two successful saves and the failed one leave one message each.
  ASSERT_EQ(shown.size(), 3u);
  EXPECT_EQ(shown[2].level, Level::error);
}

// The switch shows whether the login entry is there, not the stored wish; a first start (no
// configuration yet) sets up the entry the switch shows by default, a later one leaves it alone.
TEST_F(SettingsTest, TheAutoStartSwitchShowsTheRealEntryAndAFirstStartSetsItUp) {
  const QString entry = xdg_.filePath("autostart/corvell.desktop");
  ASSERT_FALSE(QFile::exists(data_.filePath("config.json")));
  // The stored wish is on by default while no entry exists yet, so the two differ here and the
  // switch has to follow the entry.
  EXPECT_TRUE(CVConfig::load().autoStart);
  EXPECT_FALSE(open(true)->state().autoStart);

  EXPECT_EQ(applyFirstStartAutoStart(writeAutoStartEntry), "");
  EXPECT_TRUE(QFile::exists(entry));
  auto model = open(true);
  EXPECT_TRUE(model->state().autoStart);

  model->setAutoStart(false);
  EXPECT_TRUE(model->save());
  ASSERT_TRUE(QFile::exists(data_.filePath("config.json")));
  EXPECT_EQ(applyFirstStartAutoStart(writeAutoStartEntry), "");
  EXPECT_FALSE(QFile::exists(entry));
  EXPECT_FALSE(open(true)->state().autoStart);
}

// A console scan ran first and wrote config.json: the window's first start still sets up the
// entry config.json asks for, and only once, so an entry the person removed stays removed.
TEST_F(SettingsTest, AfterAConsoleScanTheWindowsFirstStartStillSetsUpTheLoginEntry) {
  const QString entry = xdg_.filePath("autostart/corvell.desktop");
  // The order matters: false leaves no entry behind, so the entry found in the second pass must
  // have been created in that pass. The other way round, the first pass's entry would still be
  // there for the second.
  for (const bool wanted : {false, true}) {
    SCOPED_TRACE(wanted);
    // The marker records that the first start has been dealt with. Removing it makes each pass a
    // first start, although config.json already exists.
    QFile::remove(data_.filePath(kAutoStartMarker));
    test::writeFile(data_.filePath("config.json"),
                    QByteArray(R"({"autoStart": )") + (wanted ? "true" : "false") +
                        R"(, "wkey": "0123456789abcdef0123456789abcdef"})");
    EXPECT_EQ(applyFirstStartAutoStart(writeAutoStartEntry, autoStartEntryPresentForThisProgram), "");
    EXPECT_EQ(QFile::exists(entry), wanted);
    EXPECT_EQ(open(true)->state().autoStart, wanted);
  }
  // config.json still asks for the entry, but the marker from the last pass is in place, so the
  // missing entry now counts as the person's choice.
  QFile::remove(entry);
  EXPECT_EQ(applyFirstStartAutoStart(writeAutoStartEntry, autoStartEntryPresentForThisProgram), "");
  EXPECT_FALSE(QFile::exists(entry));
}

// Without an installer an update found is announced to the window (once per version) and stays
// on the Settings update row.
TEST_F(SettingsTest, AnUpdateFoundWithoutAnInstallerIsAnnouncedAndOnTheUpdateRow) {
  std::vector<std::string> heard;
  // The listener is global and captures `heard` by reference, so it has to be taken out again
  // before this test's variables go.
  setUpdateAnnouncementListener([&](const std::string& version) { heard.push_back(version); });
  answerManifest(R"("version":"77.1.0","url":"http://127.0.0.1:1/x.msi")");
  UpdaterService background(false);
  QCoro::waitFor(background.backgroundCheckForUpdates());
  QCoro::waitFor(background.backgroundCheckForUpdates());  // four hours later: the same version
  setUpdateAnnouncementListener({});
  EXPECT_EQ(heard, std::vector<std::string>{"77.1.0"});
  EXPECT_EQ(announcedUpdateVersion(), "77.1.0");
  // A model opened after the announcement must pick the version up from where the background check
  // left it, as it heard no signal itself.
  auto model = open();
  EXPECT_EQ(model->state().availableUpdate, "77.1.0");
  EXPECT_EQ(texts::updateAvailableSubtitle("77.1.0"),
            QString::fromUtf8("Version 3.0.55 \u2014 update 77.1.0 available"));
  background.close();
}

TEST_F(SettingsTest, TheUpdateCheckHasItsOutcomes) {
  auto model = open();
  // 1.0.0 is older than the running 3.0.55, so a valid manifest alone is not an update: the
  // versions have to be compared.
  answerManifest(R"("version":"1.0.0","url":"http://127.0.0.1:1/x.msi")");
  QCoro::waitFor(model->checkForUpdates());
  EXPECT_FALSE(model->state().checkingUpdates);

  answer("/cv3/updates/version.json", "{}", 500);
  QCoro::waitFor(model->checkForUpdates());

  // No installer on this system: the version is announced, nothing installed.
  answerManifest(R"("version":"99.0.0","url":"http://127.0.0.1:1/x.msi")");
  QCoro::waitFor(model->checkForUpdates());
  // An installer that will not take it: why, in the notification and on the row.
  auto installer = std::make_shared<test::ScriptedInstaller>();
  installer->refusal =
      QStringLiteral("the package was signed by someone other than Corvell's maker.");
  model->setInstaller(installer);
  QCoro::waitFor(model->checkForUpdates());
  const QString refused = "Update 99.0.0 was not installed: the package was signed by someone "
                          "other than Corvell's maker.";
  // A manifest the maker did not sign is no update at all.
  const test::UpdateSigner stranger(false);
  // Just the signature is replaced; the manifest announcing 99.0.0 is still being served. The
  // version must therefore not be acted on before the signature has been checked.
  answer("/cv3/updates/version.json.sig", stranger.sign(test::manifestOf(R"("version":"99.0.0")")));
  QCoro::waitFor(model->checkForUpdates());
  // The messages are compared once, after the last check, so both their wording and their order
  // across the outcomes are pinned.
  EXPECT_THAT(allShown(),
              ElementsAre(Shown{"You're up to date (v3.0.55)", Level::info},
                          Shown{"Update check failed: the service had a problem: try again "
                                "later (HTTP 500)",
                                Level::error},
                          Shown{"Update 99.0.0 available", Level::success},
                          Shown{"Update 99.0.0 found. Installing...", Level::success},
                          Shown{refused, Level::error},
                          Shown{"Update check failed: the manifest does not carry the maker's "
                                "signature",
                                Level::error}));
  // One request, made up of channel and version. The manifest with the foreign signature never got
  // as far as the installer.
  EXPECT_EQ(installer->requests, std::vector<std::string>{"production 99.0.0"});
  EXPECT_EQ(model->state().updateFailure, refused);
  // The refusal is kept outside the view-model, so leaving the screen and coming back does not
  // lose it.
  EXPECT_EQ(open()->state().updateFailure, refused);
  EXPECT_TRUE(quitCodes_.empty());
}

// The update service's last result stays on the Settings update row once told.
TEST_F(SettingsTest, TheUpdateServicesResultIsOnTheUpdateRow) {
  test::TempDir program;
  test::ScriptedInstaller installer;
  installer.resultPath = program.filePath("update-result.json");
  UpdateResult result{"production", "3.1.0", false, "Windows Installer stopped with exit code 1603",
                      1603, std::chrono::system_clock::now(), true};
  // Takes the service's place by writing the result file in its own format. takeInstallerResult
  // has to read it before a view-model is opened, because the model shows what has been taken over
  // and not the file.
  test::writeFile(installer.resultPath, QByteArray::fromStdString(formatUpdateResult(result)));
  ASSERT_TRUE(takeInstallerResult(&installer));
  EXPECT_EQ(open()->state().updateFailure,
            "Update 3.1.0 was not installed: Windows Installer stopped with exit code 1603");
  EXPECT_EQ(open()->state().updateInstalled, std::nullopt);
  result.installed = true;
  result.at += 1s;
  test::writeFile(installer.resultPath, QByteArray::fromStdString(formatUpdateResult(result)));
  ASSERT_TRUE(takeInstallerResult(&installer));
  // The later success sets updateInstalled and also clears the old failure, so the row does not
  // show both.
  EXPECT_EQ(open()->state().updateInstalled, "Updated to 3.1.0");
  EXPECT_EQ(open()->state().updateFailure, std::nullopt);
}

// About lists what the installed program carries, from the notices its package put beside it:
// the MSI's licenses folder, or the Debian package's share/corvell/licenses next to bin.
TEST_F(SettingsTest, AboutListsTheNoticesThePackagePutBesideTheProgram) {
  TempDir root;
  const QString windows = root.filePath("Corvell");
  const QString debian = root.filePath("usr/bin");
  // A line has five fields separated by tabs: name, version, licence, source and files. The middle
  // line has no tabs and is passed over without ending the read, which is why three lines give two
  // components.
  test::writeFile(QDir(windows).filePath("licenses/components.tsv"),
                  "Qt\t6.4.2\tLGPL-3.0-only\tDebian source package qt6-base 6.4.2+dfsg-10\t"
                  "Qt6Core.dll\n"
                  "a line of another shape\n"
                  "smartctl (smartmontools)\t7.3\tGPL-2.0-or-later\tDebian source package "
                  "smartmontools 7.3-1\ttools\\smartctl.exe\n");
  test::writeFile(root.filePath("usr/share/corvell/licenses/components.tsv"),
                  "QCoro\t0.8.0\tMIT\tDebian source package qcoro 0.8.0-1\ttemplates\n");
  // The program's folder here is usr/bin, from which the notices are found one level up, under
  // share.
  QDir().mkpath(debian);
  QDir().mkpath(root.filePath("build"));

  const AboutNotices installed = readAboutNotices(windows);
  ASSERT_EQ(installed.components.size(), 2u);
  EXPECT_EQ(texts::componentLine(installed.components[0]), "Qt 6.4.2 \u2014 LGPL-3.0-only");
  EXPECT_EQ(installed.components[1].files, "tools\\smartctl.exe");
  EXPECT_EQ(texts::noticesFolderText(installed),
            "Licence texts, versions and where each source is: " +
                QDir::toNativeSeparators(QDir(windows).filePath("licenses")));
  const AboutNotices packaged = readAboutNotices(debian);
  ASSERT_EQ(packaged.components.size(), 1u);
  EXPECT_EQ(packaged.components[0].source, "Debian source package qcoro 0.8.0-1");
  // A folder without notices gives an empty list and a text that says so, not an error.
  const AboutNotices none = readAboutNotices(root.filePath("build"));
  EXPECT_TRUE(none.components.empty());
  EXPECT_THAT(texts::noticesFolderText(none).toStdString(),
              HasSubstr("This build carries no third-party notices"));

  // The screen's model reads the running program's own.
  const test::ScopedExecutableDir exe(windows);
  EXPECT_EQ(open()->state().about.components, installed.components);
}

TEST_F(SettingsTest, OneInstallAtATimeAcrossTheProgram) {
  // An installer that takes its time, as the service does while it downloads.
  class SlowInstaller : public test::ScriptedInstaller {
   public:
    // Notes the request before it sleeps, so a second caller would be counted even while the first
    // is still waiting. The returned text is the reason for the refusal and ends up in the
    // notification after "was not installed:".
    QCoro::Task<std::optional<QString>> install(std::string channel, std::string version) override {
      requests.push_back(channel + " " + version);
      co_await QCoro::sleepFor(200ms);
      co_return std::optional<QString>(QStringLiteral("not now."));
    }
  };
  const auto installer = std::make_shared<SlowInstaller>();
  answerManifest(R"("version":"99.0.0","url":"https://x/p.msi")");
  auto model = open();
  model->setInstaller(installer);
  // The task has to be kept: it reaches the installer only as the event loop turns in waitUntil,
  // and it is then held there for 200 ms while the second install is tried.
  auto manual = model->checkForUpdates();
  waitUntil([] { return updateInstallRunning(); });
  ASSERT_TRUE(updateInstallRunning());
  // The periodic check's install meanwhile gives up at once, without asking the installer.
  UpdaterService background(false, installer);
  // This is a second UpdaterService with the same installer, so the guard has to be shared by the
  // program; one held by each service would let both through.
  EXPECT_FALSE(QCoro::waitFor(background.installUpdate(UpdateInfo{"99.0.0", "u", "", {}, {}})));
  QCoro::waitFor(std::move(manual));
  // A refused install has to release the guard too, or no update could be installed until the
  // program restarts.
  EXPECT_FALSE(updateInstallRunning());
  EXPECT_EQ(installer->requests.size(), 1u);
  EXPECT_EQ(allShown().back(),
            (Shown{"Update 99.0.0 was not installed: not now.", Level::error}));
}

TEST_F(SettingsTest, AnUpdateCheckEndingAfterTheScreenWentShowsNothing) {
  // The 100 ms delay keeps the check in flight through the second tap and the model's destruction.
  answerManifest(R"("version":"1.0.0","url":"u")", 200, 100ms);
  auto model = open();
  auto check = model->checkForUpdates();
  EXPECT_TRUE(model->state().checkingUpdates);
  // Tapping again while it runs does nothing.
  QCoro::waitFor(model->checkForUpdates());
  model.reset();
  QCoro::waitFor(std::move(check));
  EXPECT_TRUE(allShown().empty());
  // One request in all: the second tap sent none, and none followed after the screen had gone.
  EXPECT_EQ(targets().size(), 1u);
}

// ---------------------------------------------------------------------------------------------
// Setup

const std::string kLookup = "/account/api/scripts/getCustomerCV";
// The look-up takes the form's contact details from this record: Email fills the address and
// FirstName the greeting.
const std::string kCustomer =
    R"({"success":true,"all":{"Email":"ann@example.com","PrimaryPhone":"5551234567","FirstName":"Ann"}})";

class SetupTest : public ServiceTest {
 protected:
  void type(SetupViewModel& model, const QString& text) {
    // Reports each prefix in turn, as a text field does while someone types, so "12 34-5" makes
    // seven changes and puts the debounce to work.
    for (int i = 1; i <= text.size(); ++i) model.onBhTagChanged(text.left(i));
  }
  static void settle(SetupViewModel& model) {
    // A look-up has two stages: waiting for the debounce, then waiting for the answer. Checking
    // just one of them could return too early, since nothing is pending any more once the request
    // is under way.
    waitUntil([&] { return !model.lookupPending() && model.state().status != BhTagStatus::loading; });
  }
  int lookups() {
    int n = 0;
    // rfind with position 0 tests for a prefix, so requests for other paths are not counted,
    // whatever tag follows.
    for (const auto& t : targets()) n += t.rfind(kLookup, 0) == 0;
    return n;
  }
  // Built before SetUp sets the service addresses, so these have to be read when a look-up starts
  // and not in the constructor. The base class's members exist by then, including the queue passed
  // here.
  SetupViewModel model_{&notifications_, std::make_shared<WindowsMachineQueries>()};
};

TEST_F(SetupTest, TypingLooksUpTheDigitsOnceAfterTheLastKeystroke) {
  answer(kLookup, kCustomer);
  type(model_, "12 34-5");
  EXPECT_TRUE(model_.lookupPending());
  settle(model_);
  // Seven changes give one request, and the space and the hyphen are left out of it.
  EXPECT_THAT(targets(), ElementsAre(kLookup + "?bhTag=12345"));
  EXPECT_EQ(model_.state().status, BhTagStatus::verified);
  EXPECT_EQ(model_.state().email, "ann@example.com");
  EXPECT_EQ(model_.state().customerName, "Ann");
  EXPECT_TRUE(model_.state().autoFilled);

  // An edit unlocks and empties the contact details and forgets the greeting.
  model_.onBhTagChanged("1234");
  EXPECT_EQ(model_.state().email, "");
  EXPECT_FALSE(model_.state().autoFilled);
  EXPECT_FALSE(model_.state().customerName);
  EXPECT_EQ(model_.state().status, BhTagStatus::idle);
}

TEST_F(SetupTest, LettersOnlyLookNothingUpAndFocusLossLooksUpOnceAtOnce) {
  type(model_, "ABC");
  // Without digits there is nothing to look up, so the state has to return to idle instead of
  // staying in loading.
  settle(model_);
  EXPECT_EQ(lookups(), 0);
  EXPECT_EQ(model_.state().status, BhTagStatus::idle);

  answer(kLookup, R"({"success":false})");
  model_.onBhTagChanged("77");
  // Leaving the field ends the debounce and asks at once. The timer has to be stopped as well, or
  // it would send the same request again during the wait below.
  model_.onBhTagFocusLost();
  EXPECT_FALSE(model_.lookupPending());
  settle(model_);
  QTest::qWait(50);  // well past the shortened debounce
  EXPECT_EQ(lookups(), 1);
  EXPECT_EQ(model_.state().status, BhTagStatus::notFound);
}

TEST_F(SetupTest, AnAnswerForDigitsNoLongerInTheFieldFillsNothing) {
  // The tags get different answers: 123 finds a customer but takes 150 ms, while 1234 is refused
  // straight away. The older request therefore finishes last.
  answer(kLookup + "?123", kCustomer, 200, 150ms);
  answer(kLookup + "?1234", R"({"success":false})");
  model_.onBhTagChanged("123");
  auto stale = model_.validateBhTag();
  model_.onBhTagChanged("1234");  // its own look-up answers first: not found
  // When the answer for 123 arrives, the field holds 1234. The digits asked for have to be
  // compared with those in the field now, or a stranger's details would replace the "not found"
  // already shown.
  QCoro::waitFor(std::move(stale));
  EXPECT_EQ(model_.state().status, BhTagStatus::notFound);
  EXPECT_EQ(model_.state().email, "");
  EXPECT_FALSE(model_.state().autoFilled);
  settle(model_);
}

TEST_F(SetupTest, GetStartedStoresTheDigitsAndTheMachineOnceAndKeepsOtherFields) {
  test::FakeTools tools({"powershell.exe"});
  // PowerShell ends its output with CR LF; the values stored further down have to come without it.
  tools.onGlob("powershell.exe", "*Win32_ComputerSystemProduct*").out("4C4C4544-0042\r\n");
  tools.onGlob("powershell.exe", "*Win32_BaseBoard*").out("BB-77\r\n");
  CVConfig::update([](CVConfig& c) { c.wkey = "machine-key"; });

  // Nothing without digits.
  model_.onBhTagChanged("BH-");
  // "BH-" is not empty but holds no digits, so it is refused before anything is stored.
  EXPECT_FALSE(QCoro::waitFor(model_.saveAndContinue()));
  EXPECT_EQ(CVConfig::load().bhTag, std::nullopt);

  model_.onBhTagChanged("AB-0042");
  model_.setEmail(" ann@example.com ");
  int finished = 0;
  QObject::connect(&model_, &SetupViewModel::finished, [&] { ++finished; });
  // The first press is still under way, with `saving` set, when the second arrives. The second
  // returns false at once, so `finished` is emitted once and the home screen is opened once.
  auto first = model_.saveAndContinue();
  EXPECT_TRUE(model_.state().saving);
  EXPECT_FALSE(QCoro::waitFor(model_.saveAndContinue()));
  EXPECT_TRUE(QCoro::waitFor(std::move(first)));
  EXPECT_EQ(finished, 1);
  EXPECT_FALSE(model_.state().saving);
  const CVConfig saved = CVConfig::load();
  // The digits are kept as text: as a number, 0042 would lose its leading zeros.
  EXPECT_EQ(saved.bhTag, "0042");
  EXPECT_EQ(saved.email, "ann@example.com");
  // A field that was never filled in stays absent instead of being stored as an empty string.
  EXPECT_EQ(saved.phone, std::nullopt);
  EXPECT_EQ(saved.hwSystemUuid, "4C4C4544-0042");
  EXPECT_EQ(saved.hwBaseboardSerial, "BB-77");
  EXPECT_EQ(saved.wkey, "machine-key");
  // The one message belongs to the refused first attempt. A successful save shows none and is
  // reported by `finished`.
  EXPECT_THAT(allShown(), ElementsAre(Shown{"BH Tag is required", Level::error}));

  // A press queued behind the one that saved reaches the form before the home screen replaces
  // it: it saves nothing and finishes nothing, and the button stays off.
  CVConfig::update([](CVConfig& c) { c.email = QStringLiteral("changed@example.com"); });
  // `saving` is false again by now, so it cannot hold back a late press; `saved` does that. The
  // address changed above would be overwritten if the form were stored a second time.
  EXPECT_TRUE(model_.state().saved);
  EXPECT_FALSE(QCoro::waitFor(model_.saveAndContinue()));
  EXPECT_EQ(finished, 1);
  EXPECT_EQ(CVConfig::load().email, "changed@example.com");
}

// A service that fails (an error status, garbage, no answer) is not a verdict on the tag.
TEST_F(SetupTest, AFailedLookupIsToldApartFromAnUnknownTag) {
  struct Case {
    const char* tag;
    std::string body;
    int status;
    BhTagStatus expected;
  };
  // Just a well-formed "success": false counts as an unknown tag. An error status, a body that is
  // not JSON and a success without a usable record all count as a failed look-up. Each case has a
  // tag of its own, so each starts a look-up.
  const std::vector<Case> cases = {
      {"101", R"({"success":false})", 200, BhTagStatus::notFound},
      {"102", R"({"error":"boom"})", 500, BhTagStatus::lookupFailed},
      {"103", "<html>Bad gateway</html>", 200, BhTagStatus::lookupFailed},
      {"104", R"({"success":true,"all":"not a record"})", 200, BhTagStatus::lookupFailed},
      {"105", kCustomer, 200, BhTagStatus::verified},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.tag);
    answer(kLookup, c.body, c.status);
    model_.onBhTagChanged(c.tag);
    model_.onBhTagFocusLost();
    settle(model_);
    EXPECT_EQ(model_.state().status, c.expected);
  }
  // No service at all.
  ScopedEnv down("CORVELL_KELO_SITE_URL",
                 "http://127.0.0.1:" + QByteArray::number(test::refusedPort()));
  // The address now leads to a port that refuses connections. It was changed after the model was
  // built and still takes effect, because it is read for each look-up.
  model_.onBhTagChanged("106");
  model_.onBhTagFocusLost();
  settle(model_);
  EXPECT_EQ(model_.state().status, BhTagStatus::lookupFailed);
}

TEST_F(SetupTest, AFailedSaveStaysOnTheFormWithTheButtonUsable) {
  // Replaces PowerShell, so the machine queries made on saving do not reach a real one.
  test::FakeTools tools({"powershell.exe"});
  // A data folder that takes no new file: the save fails for real.
  test::Immutable locked(data_.path());
  if (!locked.unavailable().isEmpty()) GTEST_SKIP() << locked.unavailable().toStdString();
  int finished = 0;
  QObject::connect(&model_, &SetupViewModel::finished, [&] { ++finished; });
  model_.onBhTagChanged("42");
  EXPECT_FALSE(QCoro::waitFor(model_.saveAndContinue()));
  EXPECT_EQ(finished, 0);
  // The failing path has to reset `saving` as well, because a press while it is set is ignored and
  // the user could not try again.
  EXPECT_FALSE(model_.state().saving);
  const auto shown = allShown();
  ASSERT_EQ(shown.size(), 1u);
  EXPECT_EQ(shown[0].level, Level::error);
}

}  // namespace
}  // namespace corvell
