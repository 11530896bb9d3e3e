/*
 * Runs one disk entry at a time through the assessment pipeline and checks what comes out of it:
 * the drive, the report about it and the lines in the log. An entry starts as JSON, becomes a
 * DiskEntry, and goes to assessDrive with the fixture's inputs and scripted sources; the
 * asynchronous result is caught as a value and waited for. The sources stand in a fixed order of
 * preference: smartctl, then the NVMe log page, then the reliability counters, and the operating
 * system's verdict last. Reports and log lines pile up within a test, so loops clear the reports
 * before each case.
 */
#include "core/scan/drive_assessment.h"

#include <gtest/gtest.h>

#include <QRegularExpression>
#include <exception>
#include <limits>
#include <stdexcept>

#include "core/base/scan_logger.h"
#include "core/health/health_calculator.h"
#include "core/store/history_store.h"
#include "support/test_support.h"

namespace corvell {
namespace {

using test::ScopedEnv;
using test::TempDir;

// The pipeline's seam: answers scripted per test, calls counted.
class ScriptedSources : public SmartSources {
 public:
  SmartctlRunResult smartctl;
  bool smartctlThrows = false;
  std::optional<NvmeHealthLog> nvme;
  bool nvmeThrows = false;
  std::optional<ReliabilityCounters> counters;
  bool countersThrow = false;
  int smartctlCalls = 0;
  int nvmeCalls = 0;
  int counterCalls = 0;
  // The device list handed over in the latest smartctl call. It is empty both before the first
  // call and after a call that passed no list, so a test that needs to tell these apart must look
  // at smartctlCalls too.
  std::optional<std::vector<SmartctlDevice>> devicesSeen;

  // This is a coroutine, so its exception is stored in the task and comes out where the pipeline
  // awaits it, not at the call.
  QCoro::Task<SmartctlRunResult> runSmartctlForDisk(
      int64_t, std::string, std::optional<std::vector<SmartctlDevice>> devices) override {
    // Counted before the scripted throw, so a call that fails is counted as well.
    ++smartctlCalls;
    devicesSeen = devices;
    if (smartctlThrows) throw std::runtime_error("smartctl vanished");
    // QCoro moves from a non-const lvalue given to co_return: hand over a copy.
    SmartctlRunResult answer = smartctl;
    co_return answer;
  }
  // An ordinary function, unlike the two coroutines: its exception leaves straight from the call.
  // The pipeline therefore has to guard the call itself here, and the await for the other two.
  std::optional<NvmeHealthLog> readNvmeHealthLog(int64_t) override {
    ++nvmeCalls;
    if (nvmeThrows) throw std::runtime_error("access denied");
    return nvme;
  }
  QCoro::Task<std::optional<ReliabilityCounters>> getReliabilityCounters(int64_t) override {
    ++counterCalls;
    if (countersThrow) throw std::runtime_error("no counter service");
    std::optional<ReliabilityCounters> answer = counters;
    co_return answer;
  }
};

// Sizes count in units of 2^30 bytes. The log prints such a unit as GB, so 500 * kGiB is expected
// there as "500.0 GB".
constexpr int64_t kGiB = int64_t{1} << 30;

// Entries are written in the enumeration's JSON form and read through DiskEntry::fromJson, as a
// scanner's boundary reads them.
Json baseEntry() {
  // An internal NVMe drive, half full and healthy, that each test bends to its needs through
  // with(). The blanks around the serial number are deliberate: the drive, the report and the
  // lookup in the disk-info table are expected to work with the trimmed form.
  return Json{{"Letter", "C:"},
              {"Size", 500 * kGiB},
              {"FreeSpace", 250 * kGiB},
              {"VolumeName", ""},
              {"Model", "WDC WDS500G2B0C"},
              {"SerialNumber", " 21044E801234 "},
              {"MediaType", "SSD"},
              {"BusType", "NVMe"},
              {"DiskNumber", 0},
              {"HasPartition", true},
              {"HasFileSystem", true},
              {"PartitionLabel", ""},
              {"PhysicalDiskHealthStatus", "Healthy"},
              {"PcieGen", nullptr}};
}

// Takes the entry by value, so the caller's copy stays as it was. Members are replaced or added at
// the top level, and a null in the changes is stored as null. To make a member absent, erase it
// from the result, as the test without a letter does.
Json with(Json entry, const Json& changes) {
  for (auto it = changes.begin(); it != changes.end(); ++it) entry[it.key()] = it.value();
  return entry;
}

// Leaves the retry fields at their defaults; a test about a bridge retry sets them on the result.
// An empty object as data means smartctl ran but had nothing to tell.
SmartctlRunResult smartctlAnswer(Json data, int64_t exitCode = 0, std::string protocol = "nvme") {
  SmartctlRunResult r;
  r.data = std::move(data);
  r.exitCode = exitCode;
  r.protocol = std::move(protocol);
  return r;
}

Json nvmeSmartctl(const Json& log, const std::string& model = "WDC WDS500G2B0C") {
  return Json{{"device", {{"name", "/dev/nvme0"}, {"type", "nvme"}, {"protocol", "NVMe"}}},
              {"model_name", model},
              {"nvme_smart_health_information_log", log}};
}

// Holds three possible endings: a drive, an error, or neither. Neither means that the pipeline
// left the drive out on purpose, which the USB test relies on.
struct Outcome {
  std::optional<DriveInfo> drive;
  std::exception_ptr error;
};

// Turns an exception into a value, so a test can look at it after the wait instead of having it
// thrown out of QCoro::waitFor. The task is a by-value parameter and so lives in this coroutine's
// frame for as long as it is awaited.
QCoro::Task<Outcome> captureOutcome(QCoro::Task<std::optional<DriveInfo>> task) {
  Outcome o;
  try {
    o.drive = co_await std::move(task);
  } catch (...) {
    o.error = std::current_exception();
  }
  co_return o;
}

class DriveAssessmentTest : public ::testing::Test {
 protected:
  // The members below are built before SetUp runs, so CORVELL_DATA_DIR already names the temporary
  // folder when the logger is reset. TearDown in turn runs before they are destroyed, so the
  // second reset comes while the folder still exists. Each test begins with smartctl present and
  // one device listed; tests of the fallbacks switch it off.
  void SetUp() override {
    ScanLogger::resetForTesting();
    inputs_.machineName = "FRONT-DESK-7";
    inputs_.smartctlAvailable = true;
    inputs_.smartctlDevices = std::vector<SmartctlDevice>{{"/dev/nvme0", "nvme"}};
  }
  void TearDown() override { ScanLogger::resetForTesting(); }

  // Runs the pipeline and expects a drive back.
  DriveInfo assess(const Json& entry) {
    // An error or a left-out drive fails the test but does not stop it: the caller gets a default
    // DriveInfo and its further checks still run. After an error both failures are noted, since
    // there is no drive either. A test that expects such an ending calls run() instead.
    Outcome o = run(entry);
    if (o.error) {
      try {
        std::rethrow_exception(o.error);
      } catch (const std::exception& e) {
        ADD_FAILURE() << "unexpected error: " << e.what();
      }
    }
    if (!o.drive) ADD_FAILURE() << "drive left out";
    return o.drive.value_or(DriveInfo{});
  }
  // Blocks until the pipeline is done. The entry is converted before captureOutcome is entered, so
  // an exception from the conversion itself would not land in the Outcome. The converted temporary
  // lives until the end of the whole expression and so outlasts the wait.
  Outcome run(const Json& entry) {
    return QCoro::waitFor(
        captureOutcome(assessDrive(DiskEntry::fromJson(entry), inputs_, sources_)));
  }
  // The list belongs to the inputs and grows with every assessment in a test. Checks that use a
  // size of one or index 0 need a single reported run since the start or since the last clear.
  const std::vector<DriveAssessmentReport>& reports() const { return *inputs_.reports; }

  // The log's messages, without their time stamps.
  QStringList logLines() const {
    // Reads the whole file each time, so the lines of earlier assessments in the same test are
    // included. The pattern cuts one bracketed prefix and the blank after it; brackets further
    // along the line stay.
    const QString text = QString::fromUtf8(test::readFile(ScanLogger::ensureFile()));
    QStringList lines;
    static const QRegularExpression stamp(R"(^\[[^\]]+\] )");
    for (QString line : text.split('\n', Qt::SkipEmptyParts)) lines << line.remove(stamp);
    return lines;
  }

  // The order of these two matters: the environment override takes its value from the folder's
  // path. Destruction goes the other way round, so the variable is put back before the folder goes
  // away.
  TempDir data_;
  ScopedEnv dataEnv_{"CORVELL_DATA_DIR", data_.path().toLocal8Bit()};
  DriveScanInputs inputs_;
  ScriptedSources sources_;
};

// The plain case: 2 percent used gives a health of 98, a measured figure and not an estimate.
// Since smartctl answered with usable data, neither fallback may be asked and no report may be
// written.
TEST_F(DriveAssessmentTest, NvmeReadBySmartctlNeedsNoReport) {
  sources_.smartctl = smartctlAnswer(nvmeSmartctl({{"critical_warning", 0},
                                                   {"temperature", 310},
                                                   {"percentage_used", 2},
                                                   {"media_errors", 0}}));
  const DriveInfo d = assess(baseEntry());

  EXPECT_EQ(d.letter, "C:");
  EXPECT_EQ(d.serialNumber, "21044E801234");
  EXPECT_EQ(d.type, DriveType::nvme);
  EXPECT_EQ(d.healthSource, HealthSource::smartctl);
  EXPECT_EQ(d.healthPercent, 98.0);
  EXPECT_EQ(d.status, HealthStatus::good);
  EXPECT_FALSE(d.healthEstimated);
  EXPECT_EQ(d.physicalDiskNumber, 0);
  EXPECT_DOUBLE_EQ(d.usedPercent, 50.0);
  ASSERT_TRUE(d.rawSmartData);
  EXPECT_TRUE(d.rawSmartData->contains("nvme_smart_health_information_log"));
  EXPECT_FALSE(d.pcieGen);
  EXPECT_TRUE(reports().empty());
  EXPECT_EQ(sources_.nvmeCalls, 0);
  EXPECT_EQ(sources_.counterCalls, 0);
  // The list from the inputs has to reach smartctl unchanged in length, so that the runner need
  // not look for devices again for each drive.
  ASSERT_TRUE(sources_.devicesSeen);
  EXPECT_EQ(sources_.devicesSeen->size(), 1u);

  const QStringList lines = logLines();
  EXPECT_TRUE(lines.contains("Running smartctl for disk 0 (C:)..."));
  EXPECT_TRUE(
      lines.contains("smartJson.data keys: device, model_name, "
                     "nvme_smart_health_information_log"));
  EXPECT_TRUE(
      lines.contains("_hasUsableSmartData: true, keys: device, model_name, "
                     "nvme_smart_health_information_log"));
  EXPECT_TRUE(lines.contains("calculateHealth: health=98.0, estimated=false"));
  EXPECT_TRUE(
      lines.contains("Drive C:: WDC WDS500G2B0C, nvme, 500.0 GB, health=98.0%, "
                     "hasPartition=true, hasFileSystem=true"));
}

// The log page gives 100 - 3 = 97 percent, and 310 K less 273 is 37 °C. One data unit stands for
// 1000 blocks of 512 bytes, hence the 512000 bytes in the log. The spare of 100 lies above its
// threshold of 10 and raises no issue.
TEST_F(DriveAssessmentTest, NvmeLogPageWhenSmartctlHasNothing) {
  sources_.smartctl = smartctlAnswer(Json::object(), 4);
  NvmeHealthLog page;
  page.percentageUsed = 3;
  page.temperature = 310;  // Kelvin
  page.powerOnHours = 1200;
  page.dataUnitsWritten = 1;
  page.criticalWarning = 4;
  page.availableSpare = 100;
  page.availableSpareThreshold = 10;
  sources_.nvme = page;
  // 90 % full: the log-page path adds no fullness issue.
  const DriveInfo d = assess(with(baseEntry(), {{"FreeSpace", 50 * kGiB}}));

  EXPECT_EQ(d.healthSource, HealthSource::nvmeLog);
  EXPECT_EQ(d.healthPercent, 97.0);
  EXPECT_FALSE(d.healthEstimated);
  EXPECT_EQ(d.temperature, 37);
  // The critical warning decides the status: 97 percent health does not keep the drive from being
  // rated bad.
  EXPECT_EQ(d.status, HealthStatus::bad);
  EXPECT_TRUE(d.isTooFull);
  EXPECT_EQ(d.issues, (std::vector<std::string>{"Drive temperature: 37°C",
                                                "NVMe critical warning flag: 0x4"}));
  EXPECT_FALSE(d.rawSmartData);
  // Once the log page has answered, the reliability counters are not asked.
  EXPECT_EQ(sources_.counterCalls, 0);

  ASSERT_EQ(reports().size(), 1u);
  const DriveAssessmentReport& r = reports()[0];
  // The health was measured, so neither health_estimated nor health_null is listed. The one code
  // left goes with the empty smartctl answer.
  EXPECT_EQ(r.reasonCodes, std::vector<std::string>{"weak_smart_attrs"});
  EXPECT_EQ(r.smartctlExitCode, 0);  // the runner's 4 came without data
  EXPECT_EQ(r.bridgeProtocol, "");
  EXPECT_EQ(r.interfaceType, "NVME");
  EXPECT_EQ(r.driveSerial, "21044E801234");
  EXPECT_EQ(r.healthSource, "nvme_vmd_ioctl");
  EXPECT_TRUE(r.attrsMissing.empty());  // only smartctl data is looked through
  EXPECT_EQ(r.machineName, "FRONT-DESK-7");
  EXPECT_EQ(r.machineNameHash, DriveAssessmentReport::hashMachineName("FRONT-DESK-7"));
  EXPECT_EQ(r.osName, "");
  EXPECT_EQ(r.appVersion, "");
  EXPECT_TRUE(logLines().contains(QString::fromUtf8(
      "NVMe VMD IOCTL: health=97.0%, temp=37°C, poh=1200, dwBytes=512000, mediaErr=0, "
      "critWarn=4")));
}

// All three faults at once, in the order the pipeline lists them: spare (5 is below 10), warning
// flag, media errors. The flag is written in hexadecimal. The page carries no temperature, so the
// drive keeps 0 and no temperature issue appears.
TEST_F(DriveAssessmentTest, NvmeLogPageSpareAndMediaErrors) {
  inputs_.smartctlAvailable = false;
  NvmeHealthLog page;
  page.percentageUsed = 5;
  page.mediaErrors = 3;
  page.criticalWarning = 0x1a;
  page.availableSpare = 5;
  page.availableSpareThreshold = 10;
  sources_.nvme = page;
  const DriveInfo d =
      assess(with(baseEntry(), {{"BusType", "RAID"}, {"MediaType", "Unspecified"}}));

  EXPECT_EQ(d.type, DriveType::nvme);  // unknown until the log page answered
  EXPECT_EQ(d.status, HealthStatus::bad);
  EXPECT_EQ(d.temperature, 0);
  EXPECT_EQ(d.issues, (std::vector<std::string>{"NVMe available spare 5% below threshold 10%",
                                                "NVMe critical warning flag: 0x1a",
                                                "NVMe media/data-integrity errors: 3"}));
  EXPECT_EQ(sources_.smartctlCalls, 0);
}

// A wear of 7 gives 100 - 7 = 93 percent. The drive is 98 percent full (10 of 500 GiB free), yet
// no fullness issue is added, because a real source rated it. Two uncorrected read errors make an
// issue, zero write errors make none, and the status stays good.
TEST_F(DriveAssessmentTest, ReliabilityCounters) {
  inputs_.smartctlAvailable = false;
  sources_.counters = ReliabilityCounters{.wearPresent = true,
                                          .wear = 7.0,
                                          .temperature = 41,
                                          .readErrorsUncorrected = 2,
                                          .writeErrorsUncorrected = 0,
                                          .powerOnHours = 900};
  const DriveInfo d = assess(with(baseEntry(), {{"FreeSpace", 10 * kGiB}}));

  EXPECT_EQ(d.healthSource, HealthSource::reliabilityCounters);
  EXPECT_EQ(d.healthPercent, 93.0);
  EXPECT_EQ(d.status, HealthStatus::good);
  EXPECT_FALSE(d.healthEstimated);
  EXPECT_EQ(d.temperature, 41);
  EXPECT_EQ(d.issues,
            (std::vector<std::string>{"Drive temperature: 41°C", "Read errors (uncorrected): 2"}));
  // The log page is tried first, and its empty answer leads on to the counters.
  EXPECT_EQ(sources_.nvmeCalls, 1);
  EXPECT_TRUE(
      logLines().contains("StorageReliabilityCounter: wear=7.0% => health=93.0%, temp=41, "
                          "source=storage_reliability_counter (real wear, not estimated)"));

  // Its wear and hours reach the history as a SMART source's do, so remaining life projects.
  const DriveHistoryRow row = DriveHistoryRow::fromDrive(d, Timestamp{});
  EXPECT_EQ(row.percentageUsed, 7);
  EXPECT_EQ(row.powerOnHours, 900);
  EXPECT_EQ(sourceWords(*d.healthSource), "Windows' storage reliability counters");
  // A normal temperature is information; the read errors are a fault.
  EXPECT_TRUE(isInformationOnly(d.issues[0], d.type));
  EXPECT_FALSE(isInformationOnly(d.issues[1], d.type));
  // The same wording stops being mere information when the figure is high for the type of drive:
  // 75 °C on NVMe, and already 55 °C on a hard disk.
  EXPECT_FALSE(isInformationOnly("Drive temperature: 75°C", DriveType::nvme));
  EXPECT_FALSE(isInformationOnly("Drive temperature: 55°C", DriveType::hdd));
}

// An exception from a fallback costs that source and nothing more: it is logged with its text, the
// next source is tried, and the drive is still rated in the end. smartctl differs here, as the
// last pipeline test shows.
TEST_F(DriveAssessmentTest, FailingFallbacksAreLoggedAndSkipped) {
  inputs_.smartctlAvailable = false;
  sources_.nvmeThrows = true;
  sources_.countersThrow = true;
  const DriveInfo d = assess(baseEntry());

  EXPECT_EQ(d.healthSource, HealthSource::osPredictor);
  const QStringList lines = logLines();
  EXPECT_TRUE(lines.contains("NVMe VMD IOCTL fallback failed: access denied"));
  EXPECT_TRUE(lines.contains("StorageReliabilityCounter fallback failed: no counter service"));

  // No wear, or a wear said to be there without a figure: the OS verdict decides.
  sources_.countersThrow = false;
  for (const bool wearPresent : {false, true}) {
    ReliabilityCounters counters;
    counters.wearPresent = wearPresent;
    sources_.counters = counters;
    // The disk number is given as text here, and the log line below has to show it as disk 3, so
    // the converted number is what the pipeline uses.
    EXPECT_EQ(assess(with(baseEntry(), {{"DiskNumber", "3"}})).healthSource,
              HealthSource::osPredictor);
    EXPECT_TRUE(logLines().contains(QString::fromUtf8(
        "StorageReliabilityCounter: no usable .Wear for disk 3 (null/unsupported) — leaving to "
        "predictor floor")));
  }
}

// The OS verdict as the last word, in any letter case.
TEST_F(DriveAssessmentTest, PredictorFloor) {
  inputs_.smartctlAvailable = false;
  // The verdict is kept as Json so that a row can hold null as well as text.
  struct Case {
    Json osHealth;
    std::string bus, media;
    HealthStatus status;
    HealthSource source;
    std::vector<std::string> issues;
    std::vector<std::string> reasons;
  };
  // Reason codes are expected in alphabetical order, which is why unknown_type stands before
  // weak_smart_attrs in the RAID row. These three come with every row, because a verdict is not a
  // measurement.
  const std::vector<std::string> estimatedNull = {"health_estimated", "health_null",
                                                  "weak_smart_attrs"};
  // The verdict is matched without regard to case or surrounding blanks, and the issue text uses
  // the standard spelling: " unHealthy " is reported as "Unhealthy". An empty, "Unknown" or null
  // verdict counts as no verdict, so the source is unavailable and there is no issue. The RAID row
  // with an unspecified medium also keeps its type unknown.
  const Case cases[] = {
      {"Healthy",
       "NVMe",
       "SSD",
       HealthStatus::good,
       HealthSource::osPredictor,
       {"Drive reports Healthy (OS predictor). Detailed wear data unavailable for this "
        "controller."},
       estimatedNull},
      {"WARNING",
       "SATA",
       "HDD",
       HealthStatus::caution,
       HealthSource::osPredictor,
       {"Drive health predictor reports Warning (OS predictor)."},
       estimatedNull},
      {" unHealthy ",
       "SATA",
       "HDD",
       HealthStatus::bad,
       HealthSource::osPredictor,
       {"Drive health predictor reports Unhealthy (OS predictor)."},
       estimatedNull},
      {"Healthy",
       "RAID",
       "Unspecified",
       HealthStatus::good,
       HealthSource::osPredictor,
       {"Drive reports Healthy (OS predictor). Detailed wear data unavailable for this "
        "controller."},
       {"health_estimated", "health_null", "unknown_type", "weak_smart_attrs"}},
      {"", "SATA", "HDD", HealthStatus::unknown, HealthSource::unavailable, {}, estimatedNull},
      {"Unknown", "SATA", "HDD", HealthStatus::unknown, HealthSource::unavailable, {}, estimatedNull},
      {nullptr, "SATA", "HDD", HealthStatus::unknown, HealthSource::unavailable, {}, estimatedNull},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.osHealth.dump());
    // Without this the second row would find two reports and compare its reasons with those of the
    // first.
    inputs_.reports->clear();
    const DriveInfo d = assess(with(
        baseEntry(),
        {{"PhysicalDiskHealthStatus", c.osHealth}, {"BusType", c.bus}, {"MediaType", c.media}}));
    EXPECT_EQ(d.status, c.status);
    EXPECT_EQ(d.healthSource, c.source);
    // A verdict sets a status but no percentage, not even for a healthy drive, and the result is
    // marked as estimated in each row.
    EXPECT_FALSE(d.healthPercent);
    EXPECT_TRUE(d.healthEstimated);
    EXPECT_EQ(d.issues, c.issues);
    ASSERT_EQ(reports().size(), 1u);
    EXPECT_EQ(reports()[0].reasonCodes, c.reasons);
    EXPECT_EQ(reports()[0].healthPercent, std::nullopt);
  }
  EXPECT_TRUE(logLines().contains("Physical-disk predictor floor: Warning -> caution (estimated)"));
}

// With 10 of 500 GiB free the drive is 98 percent full, beyond the 80 percent limit. The two
// issues are the fullness, which comes first, and the predictor's own line. The same free space
// adds nothing when the counters rate the drive.
TEST_F(DriveAssessmentTest, FullnessIssueOnlyWithoutAnySource) {
  inputs_.smartctlAvailable = false;
  const DriveInfo d = assess(with(baseEntry(), {{"FreeSpace", 10 * kGiB}}));
  ASSERT_EQ(d.issues.size(), 2u);
  EXPECT_EQ(d.issues[0], "Drive is over 80% full. Excessive wear risk. Free up space or upgrade.");
}

TEST_F(DriveAssessmentTest, UsbDrives) {
  inputs_.smartctlAvailable = false;
  // A 64 GiB stick without smartctl output: flagged, no report.
  const DriveInfo stick = assess(with(baseEntry(), {{"Letter", "E:"},
                                                    {"Size", 64 * kGiB},
                                                    {"BusType", "USB"},
                                                    {"MediaType", "Unspecified"},
                                                    {"Model", "Generic Mass Storage"}}));
  EXPECT_TRUE(stick.isUsbFlash);
  EXPECT_TRUE(stick.isUsbBridge);
  EXPECT_TRUE(reports().empty());
  // No internal fallbacks for USB drives.
  EXPECT_EQ(sources_.nvmeCalls, 0);
  EXPECT_EQ(sources_.counterCalls, 0);

  // A bridge whose smartctl data has a device and a model but no figures: left out.
  inputs_.smartctlAvailable = true;
  sources_.smartctl = smartctlAnswer(
      Json{{"device", {{"name", "/dev/sdc"}, {"type", "scsi"}}}, {"model_name", "JMicron"}}, 4,
      "scsi");
  // Calls run() because no drive is expected back. The bus type is in lower case on purpose: it
  // must be recognised as USB all the same.
  const Outcome o = run(with(baseEntry(), {{"Letter", "F:"}, {"BusType", "usb"}}));
  // No error and no drive together mean that leaving it out was a decision, which the log line
  // then explains.
  EXPECT_FALSE(o.error);
  EXPECT_FALSE(o.drive);
  EXPECT_TRUE(logLines().contains("Skipping USB drive F: - no usable SMART data"));
}

// The health is a measured 100 - 10 = 90 percent, so the retry alone is the reason for the report.
// The report keeps both protocols: the one of the answer, scsi, and the one used for the retry. At
// 1000 GiB the USB drive is not taken for a flash stick.
TEST_F(DriveAssessmentTest, BridgeRetryIsReported) {
  Json data = nvmeSmartctl({{"percentage_used", 10}, {"media_errors", 0}});
  SmartctlRunResult answer = smartctlAnswer(data, 0, "scsi");
  answer.retried = true;
  answer.retryProtocol = "sntjmicron";
  sources_.smartctl = answer;
  const DriveInfo d = assess(
      with(baseEntry(), {{"BusType", "USB"}, {"MediaType", "Unspecified"}, {"Size", 1000 * kGiB}}));
  EXPECT_FALSE(d.isUsbFlash);
  EXPECT_EQ(d.healthPercent, 90.0);
  ASSERT_EQ(reports().size(), 1u);
  const DriveAssessmentReport& r = reports()[0];
  EXPECT_EQ(r.reasonCodes, std::vector<std::string>{"bridge_retry"});
  EXPECT_EQ(r.bridgeProtocol, "scsi");
  EXPECT_TRUE(r.bridgeRetryNeeded);
  EXPECT_EQ(r.bridgeRetryProtocol, "sntjmicron");
  EXPECT_EQ(r.attrsPresent,
            (std::vector<std::string>{"nvme_percentage_used", "nvme_media_errors"}));
  EXPECT_TRUE(r.hasWearIndicator);
  EXPECT_TRUE(r.hasErrorCounters);
  EXPECT_EQ(r.busType, "USB");
}

// The bus is SATA but the medium is blank, so the type stays open until smartctl's rotation rate
// of 0 makes it an SSD. Present attributes are listed in the order of the table, 9, 5, 198, while
// the missing ones follow the pipeline's own order.
TEST_F(DriveAssessmentTest, AtaAttributeBookkeeping) {
  sources_.smartctl = smartctlAnswer(
      Json{{"device", {{"type", "sat"}}},
           {"rotation_rate", 0},
           {"ata_smart_attributes",
            {{"table", Json::array({{{"id", 9}, {"value", 99}, {"raw", {{"value", 100}}}},
                                    {{"id", 5}, {"value", 100}, {"raw", {{"value", 0}}}},
                                    {{"id", 198}, {"value", 100}, {"raw", {{"value", 0}}}}})}}}},
      0, "sat");
  // No type from Windows: smartctl decides.
  const DriveInfo d = assess(with(baseEntry(), {{"BusType", "SATA"}, {"MediaType", ""}}));
  EXPECT_EQ(d.type, DriveType::sataSsd);
  EXPECT_EQ(d.healthSource, HealthSource::smartctl);
  EXPECT_TRUE(logLines().contains("Drive type overridden from smartctl: sataSsd"));
  ASSERT_EQ(reports().size(), 1u);  // estimated: no wear attribute
  const DriveAssessmentReport& r = reports()[0];
  EXPECT_EQ(r.attrsPresent, (std::vector<std::string>{"9", "5", "198"}));
  EXPECT_EQ(r.attrsMissing, (std::vector<std::string>{"177", "231", "233", "187", "197"}));
  EXPECT_FALSE(r.hasWearIndicator);
  EXPECT_TRUE(r.hasErrorCounters);
  EXPECT_EQ(r.interfaceType, "SATASSD");
  EXPECT_EQ(r.bridgeProtocol, "sat");
}

// Any one of the error counters is enough for the report to say the drive has them.
TEST_F(DriveAssessmentTest, EachErrorCounterAloneCounts) {
  // The 0 is the control case: no row is added, so the table holds attribute 9 alone, which does
  // not count as an error counter. The other rows have a raw value of 0, so it is the presence of
  // the attribute that matters and not its count.
  for (const int id : {5, 187, 197, 198, 0}) {
    SCOPED_TRACE(id);
    inputs_.reports->clear();
    Json table = Json::array({{{"id", 9}, {"value", 99}, {"raw", {{"value", 100}}}}});
    if (id) table.push_back({{"id", id}, {"value", 100}, {"raw", {{"value", 0}}}});
    sources_.smartctl = smartctlAnswer(Json{{"device", {{"type", "sat"}}},
                                            {"rotation_rate", 0},
                                            {"ata_smart_attributes", {{"table", table}}}},
                                       0, "sat");
    assess(with(baseEntry(), {{"BusType", "SATA"}, {"MediaType", "SSD"}}));
    ASSERT_EQ(reports().size(), 1u);
    EXPECT_EQ(reports()[0].hasErrorCounters, id != 0);
  }
}

TEST_F(DriveAssessmentTest, PcieGenerationFromModel) {
  // The generation read from Windows and the one expected are kept apart, so that the last row can
  // show which one wins: the model name alone gives 5, Windows says 3, and 3 stands.
  struct Case {
    const char* model;
    Json fromWindows;
    std::optional<int> expected;
  };
  const Case cases[] = {
      {"Samsung SSD 990 PRO 2TB", nullptr, 5},   {"WDC WDS500G2B0C", nullptr, std::nullopt},
      {"Samsung SSD 980 / 970 mix", nullptr, 4}, {"Crucial P5 GEN3", nullptr, 3},
      {"Samsung SSD 990 PRO 2TB", 3, 3},  // Windows' figure stands
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.model);
    // The model goes into both the smartctl data and the entry, so the two cannot disagree about
    // the name being searched.
    sources_.smartctl = smartctlAnswer(nvmeSmartctl({{"percentage_used", 1}}, c.model));
    const DriveInfo d = assess(with(baseEntry(), {{"Model", c.model}, {"PcieGen", c.fromWindows}}));
    EXPECT_EQ(d.pcieGen, c.expected);
  }
  // Without smartctl data the model is not consulted.
  sources_.smartctl = smartctlAnswer(Json::object());
  EXPECT_FALSE(assess(with(baseEntry(), {{"Model", "Samsung SSD 990 PRO"}})).pcieGen);
}

// The table key holds the model and the serial number. The life of 95 is not taken over as it is:
// with four reallocated sectors the pipeline's own rating is 92, and the comparison keeps the
// difference, 92 - 95 = -3. The power-on hours were not set and appear as null.
TEST_F(DriveAssessmentTest, CrystalDiskInfoFallbackAndComparison) {
  inputs_.smartctlAvailable = false;
  CdiDriveData cdi;
  cdi.healthStatus = 1;
  cdi.life = 95;
  cdi.temperature = 33;
  cdi.attributes = {{5, 100}, {9, 99}};
  cdi.rawCounts = {{5, 4}};
  inputs_.cdiTable.insertOrReplace("WDC WD10EZEX 21044E801234", cdi);
  // A hard disk: no internal NVMe fallbacks, the disk-info readings rate it.
  const DriveInfo d = assess(
      with(baseEntry(), {{"Model", "WDC WD10EZEX"}, {"BusType", "SATA"}, {"MediaType", "HDD"}}));
  EXPECT_EQ(d.healthSource, HealthSource::cdi);
  EXPECT_EQ(d.healthPercent, 92.0);
  EXPECT_EQ(d.temperature, 33);
  EXPECT_FALSE(d.healthEstimated);
  EXPECT_EQ(d.issues, std::vector<std::string>{"Reallocated sectors: 4"});
  ASSERT_TRUE(d.cdiComparison);
  EXPECT_EQ(d.cdiComparison->toJson().dump(),
            R"({"cdi_health_status":1,"cdi_life_percent":95,"cdi_temperature":33,)"
            R"("cdi_power_on_hours":null,"health_delta":-3.0})");
  ASSERT_TRUE(d.rawSmartData);
  // There is no smartctl output to extend, so the raw data consists of the comparison alone.
  EXPECT_EQ(d.rawSmartData->dump(), R"({"cdi_comparison":)" + d.cdiComparison->toJson().dump() + "}");
  const QStringList lines = logLines();
  EXPECT_TRUE(lines.contains("CDI fallback for C:: health=92.0%, attrs=2, rawCounts=1"));
  EXPECT_TRUE(lines.contains("CDI match for C:: health=1, life=95%, delta=-3.0"));
}

// Here smartctl rates the drive and the disk-info entry is used for comparison: 100 - 3 = 97, and
// 97 - 95 gives 2. The key has other text on both sides of the serial number, so a match needs the
// serial within the key and not an equal key.
TEST_F(DriveAssessmentTest, CrystalDiskInfoDelta) {
  sources_.smartctl = smartctlAnswer(nvmeSmartctl({{"percentage_used", 3}}));
  CdiDriveData cdi;
  cdi.life = 95;
  inputs_.cdiTable.insertOrReplace("Disk 21044E801234 (old)", cdi);
  DriveInfo d = assess(baseEntry());
  EXPECT_EQ(d.healthSource, HealthSource::smartctl);
  EXPECT_EQ(d.cdiComparison->healthDelta, 2.0);
  // The comparison is added to smartctl's own data, which has to stay in place beside it.
  EXPECT_EQ((*d.rawSmartData)["cdi_comparison"], d.cdiComparison->toJson());
  EXPECT_TRUE(d.rawSmartData->contains("nvme_smart_health_information_log"));

  // With no life figure to compare, but a health of its own, the pipeline gives a delta of 0 and
  // not an empty one. The log shows the missing life as null.
  cdi.life.reset();
  inputs_.cdiTable.insertOrReplace("Disk 21044E801234 (old)", cdi);
  d = assess(baseEntry());
  EXPECT_EQ(d.cdiComparison->healthDelta, 0.0);
  EXPECT_TRUE(logLines().contains("CDI match for C:: health=0, life=null%, delta=0.0"));

  // Without a health there is no delta.
  inputs_.smartctlAvailable = false;
  // A hard disk without smartctl, whose disk-info entry has neither life nor attributes, ends up
  // with no percentage at all. The comparison is still made, and its delta is empty.
  d = assess(with(baseEntry(), {{"BusType", "SATA"}, {"MediaType", "HDD"}}));
  EXPECT_FALSE(d.cdiComparison->healthDelta);
}

// An empty letter becomes "-", and a blank model becomes "Unknown Drive" in the result, while the
// log line shows the trimmed, empty model. Without a health figure the log says Unknown.
TEST_F(DriveAssessmentTest, EntryWithoutLetterSerialOrModel) {
  inputs_.smartctlAvailable = false;
  Json entry = with(baseEntry(), {{"Letter", ""}, {"SerialNumber", "  "}, {"Model", " "}});
  const DriveInfo d = assess(entry);
  EXPECT_EQ(d.letter, "-");
  EXPECT_EQ(d.model, "Unknown Drive");
  EXPECT_TRUE(reports().empty());  // no serial, no report
  EXPECT_TRUE(logLines().contains(
      "Drive -: , nvme, 500.0 GB, health=Unknown%, hasPartition=true, hasFileSystem=true"));

  // A blank model keeps its blank in the report.
  entry = with(entry, {{"SerialNumber", "XYZ"}});
  // An absent letter must end up the same as an empty one.
  entry.erase("Letter");
  EXPECT_EQ(assess(entry).letter, "-");
  ASSERT_EQ(reports().size(), 1u);
  EXPECT_EQ(reports()[0].driveModel, "");

  // A nonsense free-space figure: used space is still computed (UBSan caught the overflow).
  const DriveInfo odd =
      assess(with(baseEntry(), {{"FreeSpace", std::numeric_limits<int64_t>::min()}}));
  // Size minus the smallest 64-bit value is about 9.22e18, just beyond the signed range. Divided
  // by 500 GiB, about 5.37e11, and times 100, that is roughly 1.7e9 percent, hence the limit of
  // 1e9.
  EXPECT_GT(odd.usedPercent, 1e9);
  EXPECT_TRUE(odd.isTooFull);
}

// An attribute id that is text and not a number ends the assessment with an error, and no report
// is written. An exception from smartctl itself likewise reaches the caller; it is not turned into
// a fallback.
TEST_F(DriveAssessmentTest, MalformedSmartDataEndsTheRun) {
  sources_.smartctl = smartctlAnswer(
      Json{{"ata_smart_attributes", {{"table", Json::array({{{"id", "five"}, {"value", 1}}})}}}}, 0,
      "sat");
  Outcome o = run(with(baseEntry(), {{"BusType", "SATA"}}));
  EXPECT_TRUE(o.error);
  EXPECT_TRUE(reports().empty());

  sources_.smartctlThrows = true;
  o = run(baseEntry());
  ASSERT_TRUE(o.error);
  EXPECT_THROW(std::rethrow_exception(o.error), std::runtime_error);
}


// The boundary reader keeps the enumeration's conversions: text forms of numbers and booleans,
// integers from text, a flag that is not a boolean counts as set, absent members keep defaults.
TEST(DiskEntryFromJson, ReadsWithTheEnumerationsConversions) {
  // The fraction of 12.9 is cut off and not rounded. A disk number that does not parse becomes
  // empty, not 0, since 0 is a valid disk. The text "no" is not a boolean and therefore reads as
  // true, and a null serial number becomes an empty text.
  const DiskEntry e = DiskEntry::fromJson(Json{{"Letter", 7},
                                               {"Size", "1024"},
                                               {"FreeSpace", 12.9},
                                               {"Model", true},
                                               {"SerialNumber", nullptr},
                                               {"DiskNumber", "x"},
                                               {"HasPartition", "no"},
                                               {"HasFileSystem", false},
                                               {"PcieGen", 4}});
  EXPECT_EQ(e.letter, "7");
  EXPECT_EQ(e.size, 1024);
  EXPECT_EQ(e.freeSpace, 12);
  EXPECT_EQ(e.model, "true");
  EXPECT_EQ(e.serialNumber, "");
  EXPECT_EQ(e.mediaType, "Unspecified");
  EXPECT_EQ(e.diskNumber, std::nullopt);
  EXPECT_TRUE(e.hasPartition);
  EXPECT_FALSE(e.hasFileSystem);
  EXPECT_EQ(e.physicalDiskHealthStatus, std::nullopt);
  EXPECT_EQ(e.pcieGen, 4);

  // An array has no members to read, so it yields the defaults for everything instead of an error.
  const DiskEntry empty = DiskEntry::fromJson(Json::array());
  EXPECT_EQ(empty.model, "Unknown Drive");
  EXPECT_EQ(DiskEntry::fromJson(empty.toJson()), empty);
  // These two fields are not in the Windows-style entry above, so their way out to JSON and back
  // is checked on its own.
  DiskEntry onLinux = empty;
  onLinux.devicePath = "/dev/sda";
  onLinux.removable = true;
  EXPECT_EQ(DiskEntry::fromJson(onLinux.toJson()), onLinux);
}

}  // namespace
}  // namespace corvell
