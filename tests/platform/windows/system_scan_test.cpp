#include "platform/windows/system_scan.h"

#include <gtest/gtest.h>
#include <qcoro/qcorotask.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <nlohmann/json.hpp>
#include <optional>

#include "core/base/app_paths.h"
#include "core/base/scan_logger.h"
#include "platform/windows/system_tools.h"
#include "support/fake_tools.h"
#include "support/test_support.h"

namespace corvell {
namespace {

using test::FakeTools;
using test::ScopedEnv;
using test::ScopedTimeScale;
using test::TempDir;

// The long scripts are recognised by the WMI classes they mention, so their wording can change
// without touching the tests. The class names must stay in this order, though, and the short model
// query has to match word for word.
const QString kSystemGlob = "-NoProfile -Command *Win32_Processor*Win32_OperatingSystem*";
const QString kBatteryGlob = "-NoProfile -Command *Win32_Battery*";
const QStringList kLaptopModelArgs = {"-NoProfile", "-Command",
                                      "(Get-CimInstance Win32_ComputerSystemProduct).Name"};

// Builds the battery answer in PowerShell's layout, with two spaces after the colon and CRLF at
// the end, so the parser is tested on that form. The battery is reported as present whatever the
// numbers are, and 0 stands for a capacity that is not known.
QByteArray wmiBattery(int design, int full, int cycles, int charge) {
  return QByteArray(R"({
    "batteryExists":  true,
    "designCapacity":  )") +
         QByteArray::number(design) + R"(,
    "fullChargeCapacity":  )" +
         QByteArray::number(full) +
         R"(,
    "cycleCount":  )" +
         QByteArray::number(cycles) +
         R"(,
    "estimatedCharge":  )" +
         QByteArray::number(charge) + "\n}\r\n";
}

// A machine of its own for every test: data folder (config.json, scan log), temporary folder
// (the battery report) and stand-in tools.
class SystemScanTest : public ::testing::Test {
 protected:
  // The folders are members declared ahead of the environment overrides, so their paths exist when
  // they are used here. The logger is reset in the body, once the overrides are active, so that a
  // log file from an earlier test is not carried over.
  SystemScanTest()
      : dataEnv_("CORVELL_DATA_DIR", data_.path().toLocal8Bit()),
        tmpEnv_(tmp_.path()) {
    ScanLogger::resetForTesting();
  }
  // A destructor's body runs before the members are destroyed, so the logger is reset while the
  // data folder and its environment variable still exist.
  ~SystemScanTest() override { ScanLogger::resetForTesting(); }

  // powercfg is told where to write in Windows' own separators, under a name no one can know
  // beforehand.
  QString reportPath() const {
    // Repeated calls give the same path within a test. The tests depend on that, because they
    // register the powercfg answer with one call and compare or look for the file with another.
    const QString path = batteryReportPath();
    EXPECT_TRUE(QRegularExpression("^battery-report-[0-9a-f]{16}\\.html$")
                    .match(QFileInfo(path).fileName())
                    .hasMatch())
        << path.toStdString();
    EXPECT_EQ(QFileInfo(path).absolutePath(), QFileInfo(tmp_.path()).absoluteFilePath());
    return path;
  }
  QString configPath() const { return data_.filePath("config.json"); }
  QStringList logLines() const {
    QStringList lines;
    for (const QString& line : QString::fromUtf8(test::readFile(ScanLogger::ensureFile()))
                                   .split('\n', Qt::SkipEmptyParts)) {
      // "[2025-03-07T14:05:09.123] message"
      lines << line.mid(line.indexOf("] ") + 2);
    }
    return lines;
  }
  // Makes powercfg write the given report where it is told to.
  void powercfgWrites(const QString& fixture) {
    // The 3 picks the third argument, the path after /output. The rule matches just this exact
    // path, so a scan that passed another one would get no report.
    tools_.on("powercfg", {"/batteryreport", "/output", reportPath()})
        .copyToArg(3, test::fixturePath(fixture));
  }
  nlohmann::json savedConfig() const {
    // Reads the file afresh from disk. When it was not written, the parser throws on the empty
    // text and the test fails.
    return nlohmann::json::parse(test::readFile(configPath()).toStdString());
  }

  // Order matters: members are destroyed from the last to the first, so the tools and the
  // environment overrides are undone before the two folders they refer to are removed.
  TempDir data_;
  TempDir tmp_;
  ScopedEnv dataEnv_;
  test::ScopedTempPath tmpEnv_;
  FakeTools tools_;
};

TEST(MapOsBuildVersion, KnownReleasesByTheirFirstThreeParts) {
  // The fourth part is cut off for the lookup, so 10.0.19045.3803 is found as 10.0.19045. A build
  // that is not in the table comes back whole, with its fourth part. The suffix keeps apart
  // releases that share a name: 19044 gives "21H2-Win10" and 22000 gives "21H2".
  const std::pair<const char*, const char*> cases[] = {
      {"10.0.19045", "22H2-Win10"},
      {"10.0.19045.3803", "22H2-Win10"},
      {"10.0.19044.1", "21H2-Win10"},
      {"10.0.22000.2538", "21H2"},
      {"10.0.22631.4460", "23H2"},
      {"10.0.26100", "24H2"},
      {"10.0.10240", "1507"},
      {"10.0.27000", "10.0.27000"},
      {"10.0.27000.1", "10.0.27000.1"},
      {"10.0", "10.0"},
      {"", ""},
  };
  for (const auto& [version, release] : cases) EXPECT_EQ(mapOsBuildVersion(version), release);
}

TEST_F(SystemScanTest, SystemInfoFromTheCimQuery) {
  // The numbers arrive as text, and the names carry the padding that WMI can return. The padding
  // must be gone from both the record and the log line.
  tools_.onGlob("powershell.exe", kSystemGlob).out(R"({
    "osVersion":  "10.0.19045",
    "ramCapacity":  "16",
    "cpuName":  "  Intel(R) Core(TM) i5-1145G7 @ 2.60GHz  ",
    "osName":  "Microsoft Windows 10 Pro ",
    "cpuSpeed":  "2611"
}
)");
  const SystemInfo info = QCoro::waitFor(scanSystemInfo());
  EXPECT_EQ(info.cpuName, "Intel(R) Core(TM) i5-1145G7 @ 2.60GHz");
  EXPECT_EQ(info.cpuSpeed, "2611");
  EXPECT_EQ(info.ramCapacity, "16");
  EXPECT_EQ(info.osName, "Microsoft Windows 10 Pro");
  EXPECT_EQ(info.buildVersion, "22H2-Win10");
  EXPECT_EQ(logLines(),
            (QStringList{"Scanning system info...",
                         "System info: cpu=Intel(R) Core(TM) i5-1145G7 @ 2.60GHz, ram=16GB, "
                         "os=Microsoft Windows 10 Pro (22H2-Win10)"}));

  // The whole script is one argument after -Command, and it asks for all five members.
  const auto calls = tools_.calls("powershell.exe");
  // These two asserts protect the indexing below, which would otherwise read past the end of a
  // list.
  ASSERT_EQ(calls.size(), 1);
  ASSERT_EQ(calls[0].args.size(), 3);
  for (const char* member : {"cpuName", "cpuSpeed", "ramCapacity", "osName", "osVersion"})
    EXPECT_TRUE(calls[0].args[2].contains(member)) << member;
}

TEST_F(SystemScanTest, SystemInfoMissingMembersAreEmpty) {
  // Two members matter here: cpuSpeed is missing and osVersion is null. Both become empty text,
  // and neither costs the record its cpuName.
  tools_.onGlob("powershell.exe", kSystemGlob).out(R"({"cpuName":"Ryzen 7","osVersion":null})");
  const SystemInfo info = QCoro::waitFor(scanSystemInfo());
  EXPECT_EQ(info.cpuName, "Ryzen 7");
  EXPECT_EQ(info.cpuSpeed, "");
  EXPECT_EQ(info.buildVersion, "");
}

TEST_F(SystemScanTest, SystemInfoFailuresGiveTheEmptyRecord) {
  struct Case {
    const char* name;
    QByteArray out;
    QByteArray err;
    int exit;
    bool hang;
    QString logged;
  };
  // A non-zero exit is reported with the error output even though "{}" would parse. In the "member
  // not text" row a single number where text is expected discards the whole record, including the
  // valid cpuName.
  const Case cases[] = {
      {"exit code", "{}", "Get-CimInstance : Access denied", 1, false,
       "System info query failed: Get-CimInstance : Access denied"},
      {"empty output", " \r\n", "", 0, false, "System info query returned empty"},
      {"not json", "Get-CimInstance : Invalid class", "", 0, false, "System info query error: "},
      {"not an object", R"(["a"])", "", 0, false, "System info query error: "},
      {"member not text", R"({"cpuName":"x","cpuSpeed":2611})", "", 0, false,
       "System info query error: "},
      {"time-out", "", "", 0, true, "System info query error: Process timed out after 30s: "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeTools tools;
    // The rule is kept in a variable so that the time-out case can still turn it into a hanging
    // one below. The local tools take the place of the fixture's for this round.
    auto answer = tools.onGlob("powershell.exe", kSystemGlob).out(c.out).err(c.err).exit(c.exit);
    // Only the hanging query runs on shrunk time: the others must not race a tiny limit.
    std::optional<ScopedTimeScale> fast;
    if (c.hang) {
      answer.hang();
      // 30 s times 0.002 is 0.06 s. The log message still gives the unscaled 30s.
      fast.emplace(0.002);
    }
    // Rounds share one log file. Without this the count of two lines would fail from the second
    // round on.
    ScanLogger::clear();
    const SystemInfo info = QCoro::waitFor(scanSystemInfo());
    // The five texts joined together are empty just when each of them is, so one comparison covers
    // the whole record.
    EXPECT_EQ(info.cpuName + info.cpuSpeed + info.ramCapacity + info.osName + info.buildVersion,
              "");
    const QStringList lines = logLines();
    // The first line is "Scanning system info...", the second the failure. An extra line would
    // mean that a failure was reported twice.
    ASSERT_EQ(lines.size(), 2);
    // A time-out names the program as it was started: on Windows by its full path.
    const QString logged = c.hang ? c.logged + powerShellExe() : c.logged;
    EXPECT_TRUE(lines[1].startsWith(logged)) << lines[1].toStdString();
  }
}

TEST_F(SystemScanTest, SystemInfoWithoutPowerShellIsEmpty) {
  FakeTools noPowerShell({"powercfg"});
  // Keeps the machine's real PowerShell out of reach of a PATH search, which would otherwise
  // answer the query.
  test::ScopedPathOnly path(noPowerShell.binDir());
  const SystemInfo info = QCoro::waitFor(scanSystemInfo());
  EXPECT_EQ(info.cpuName, "");
  EXPECT_TRUE(logLines().last().startsWith("System info query error: "));
}

// A laptop seen for the first time: WMI answers, the model is asked for, powercfg's report
// supplies the identity and overrides WMI's capacities, and the identity is cached.
TEST_F(SystemScanTest, LaptopBatteryFromThePowercfgReport) {
  // These figures differ from the report's on purpose. WMI's 40000 of 48000 would give about 83.3
  // %, while the report's 41000 of 50000 gives 82.0 %, so the health shows which source was used.
  tools_.onGlob("powershell.exe", kBatteryGlob).out(wmiBattery(48000, 40000, 0, 91));
  tools_.on("powershell.exe", kLaptopModelArgs).out("Latitude 7420  \r\n");
  powercfgWrites("battery/battery-report.html");

  const BatteryInfo battery = QCoro::waitFor(scanBattery());
  EXPECT_TRUE(battery.exists);
  EXPECT_DOUBLE_EQ(battery.capacityPercent, 82.0);
  EXPECT_EQ(battery.status, HealthStatus::good);
  EXPECT_EQ(battery.cycleCount, 612);
  EXPECT_EQ(battery.designCapacityMwh, 50000);
  EXPECT_EQ(battery.currentCapacityMwh, 41000);
  // 612 cycles are above the limit of 500 and add an issue, but the status stays good: it follows
  // from the capacity, not from the cycles.
  EXPECT_EQ(battery.issues, std::vector<std::string>{"High cycle count (612)"});
  EXPECT_EQ(battery.batteryName, "DELL 4V6JJ11");
  EXPECT_EQ(battery.batteryManufacturer, "SMP");
  EXPECT_EQ(battery.batterySerialNumber, "2931");
  EXPECT_EQ(battery.laptopModel, "Latitude 7420");

  const auto powercfg = tools_.calls("powercfg");
  ASSERT_EQ(powercfg.size(), 1);
  EXPECT_EQ(powercfg[0].args, (QStringList{"/batteryreport", "/output", reportPath()}));
  // The report is a temporary file and must be gone once it has been read.
  EXPECT_FALSE(QFileInfo::exists(reportPath()));

  const auto config = savedConfig();
  EXPECT_EQ(config["batteryName"], "DELL 4V6JJ11");
  EXPECT_EQ(config["batteryManufacturer"], "SMP");
  EXPECT_EQ(config["batterySerialNumber"], "2931");
  EXPECT_EQ(config["laptopModel"], "Latitude 7420");

  // The order of the lines follows the steps: the identity is saved before the health is worked
  // out, so a later failure would not lose it.
  EXPECT_EQ(logLines(),
            (QStringList{
                "Scanning battery...",
                "Battery report: design=50000 mWh, full=41000 mWh, cycles=612, "
                "name=DELL 4V6JJ11, mfr=SMP",
                "Battery info saved to config: DELL 4V6JJ11 (SMP)",
                "Battery health calculated: design=50000 mWh, current=41000 mWh, health=82.0%",
                "Battery detected: 82.0%, status=HealthStatus.good, name=DELL 4V6JJ11, "
                "mfr=SMP, laptopModel=Latitude 7420",
            }));
}

// Later scans keep the cached identity and fill only its gaps from the report.
TEST_F(SystemScanTest, CachedIdentityIsKeptAndOnlyItsGapsFilled) {
  // An empty text and null are both gaps to be filled, while a filled member wins over the report.
  // The bhTag member plays no part in the scan and is there to show that saving keeps the rest of
  // the file.
  test::writeFile(configPath(), R"({"bhTag":"12345","batteryName":"Cached Pack",
    "batteryManufacturer":"","batterySerialNumber":null,"laptopModel":"ThinkPad T14"})");
  tools_.onGlob("powershell.exe", kBatteryGlob).out(wmiBattery(50000, 45000, 3, 80));
  powercfgWrites("battery/battery-report.html");

  const BatteryInfo battery = QCoro::waitFor(scanBattery());
  EXPECT_EQ(battery.batteryName, "Cached Pack");
  EXPECT_EQ(battery.batteryManufacturer, "SMP");
  EXPECT_EQ(battery.batterySerialNumber, "2931");
  EXPECT_EQ(battery.laptopModel, "ThinkPad T14");
  // The single call is the battery query. No answer is registered for the model query, since the
  // cached model makes it unnecessary.
  EXPECT_TRUE(tools_.calls("powershell.exe").size() == 1) << "the model is not asked again";

  const QStringList lines = logLines();
  ASSERT_GE(lines.size(), 3);
  EXPECT_EQ(lines[1], "Laptop model cached: ThinkPad T14");
  // The cached identity is logged before the report is read, which is why the manufacturer is
  // still empty between the brackets.
  EXPECT_EQ(lines[2], "Battery info cached: Cached Pack ()");
  const auto config = savedConfig();
  EXPECT_EQ(config["bhTag"], "12345");
  EXPECT_EQ(config["batteryName"], "Cached Pack");
  // The gap filled from the report is written back, so the next scan finds it in the cache.
  EXPECT_EQ(config["batteryManufacturer"], "SMP");
}

TEST_F(SystemScanTest, DesktopHasNoBatteryAndCachesNothing) {
  tools_.onGlob("powershell.exe", kBatteryGlob)
      .out(R"({"batteryExists":false,"designCapacity":0,"fullChargeCapacity":0,)"
           R"("cycleCount":0,"estimatedCharge":0})"
           "\r\n");
  const BatteryInfo battery = QCoro::waitFor(scanBattery());
  EXPECT_EQ(battery.toJson(), BatteryInfo::none().toJson());
  // Without a battery the scan ends after the WMI query: no report, no model query and no config
  // file. On a desktop it therefore leaves nothing behind but its log lines.
  EXPECT_TRUE(tools_.calls("powercfg").isEmpty());
  EXPECT_EQ(tools_.calls("powershell.exe").size(), 1);
  EXPECT_FALSE(QFileInfo::exists(configPath()));
  EXPECT_EQ(logLines(), (QStringList{"Scanning battery...",
                                     "No Win32_Battery found \u2014 desktop machine, no battery"}));
}

TEST_F(SystemScanTest, FailedWmiQueryMeansNoBattery) {
  struct Case {
    const char* name;
    QByteArray out;
    int exit;
    bool hang;
    QString failure;  // the logged failure, or empty when none is logged
  };
  // The first row prints a complete, valid reading but exits with 1, so the exit code outweighs
  // the output. That row and the empty output add no line of their own. The others fail with an
  // exception, whose message is logged.
  const Case cases[] = {
      {"exit code", wmiBattery(50000, 40000, 1, 80), 1, false, ""},
      {"empty output", "\r\n", 0, false, ""},
      {"not json", "Get-CimInstance : Invalid namespace", 0, false, "WMI battery query failed: "},
      // Reading such a member as a number's text would exhaust the stack.
      {"nested too deep",
       "{\"batteryExists\": true, \"designCapacity\": " + QByteArray(100000, '[') +
           QByteArray(100000, ']') + "}",
       0, false, "WMI battery query failed: JSON nested deeper than 64 levels"},
      {"time-out", "", 0, true, "WMI battery query failed: Process timed out after 30s: "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeTools tools;
    auto answer = tools.onGlob("powershell.exe", kBatteryGlob).out(c.out).exit(c.exit);
    // Only the hanging query runs on shrunk time: the others must not race a tiny limit.
    std::optional<ScopedTimeScale> fast;
    if (c.hang) {
      answer.hang();
      fast.emplace(0.002);
    }
    ScanLogger::clear();
    const BatteryInfo battery = QCoro::waitFor(scanBattery());
    EXPECT_FALSE(battery.exists);
    EXPECT_TRUE(tools.calls("powercfg").isEmpty());
    const QStringList lines = logLines();
    ASSERT_FALSE(lines.isEmpty());
    // A failed query ends with the same line as a desktop without a battery. The line before it,
    // where there is one, is all that tells the two apart.
    EXPECT_EQ(lines.last(), "No Win32_Battery found \u2014 desktop machine, no battery");
    if (!c.failure.isEmpty()) {
      // The start line, the failure and the verdict make three. Without a logged failure there are
      // two.
      ASSERT_EQ(lines.size(), 3);
      EXPECT_TRUE(lines[1].startsWith(c.failure)) << lines[1].toStdString();
    } else {
      EXPECT_EQ(lines.size(), 2);
    }
  }
}

// Health from whatever capacities are known, with the battery's own bands.
TEST_F(SystemScanTest, HealthAndStatusFromTheCapacities) {
  struct Case {
    int design, full, cycles, charge;
    double health;
    HealthStatus status;
    std::vector<std::string> issues;
  };
  // 39000 of 50000 is 78 %. 48000 is 96 %, which reads as 100, and 52000 would be 104 % and is
  // capped at 100. If one capacity is 0 the battery counts as full, and if both are, the charge of
  // 63 serves as the health. 100 of 90000 is about 0.1 % and is raised to 1. Cycles add an issue
  // from 501 and a stronger one at 1001, listed after the one about health.
  const Case cases[] = {
      {50000, 41000, 10, 90, 82.0, HealthStatus::good, {}},
      {50000, 39000, 10, 90, 78.0, HealthStatus::caution, {"Replace soon"}},
      {50000, 48000, 10, 90, 100.0, HealthStatus::good, {}},
      {50000, 52000, 10, 90, 100.0, HealthStatus::good, {}},
      {50000,
       20000,
       1001,
       90,
       40.0,
       HealthStatus::bad,
       {"Replace now \u2014 risk of swelling/fire", "Very high cycle count (1001)"}},
      {50000, 0, 501, 90, 100.0, HealthStatus::good, {"High cycle count (501)"}},
      {0, 30000, 500, 90, 100.0, HealthStatus::good, {}},
      {0, 0, 0, 63, 63.0, HealthStatus::caution, {"Replace soon"}},
      {0, 0, 0, 0, 0.0, HealthStatus::bad, {"Replace now \u2014 risk of swelling/fire"}},
      {90000, 100, 0, 0, 1.0, HealthStatus::bad, {"Replace now \u2014 risk of swelling/fire"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.design << "/" << c.full << " charge " << c.charge);
    FakeTools tools;
    tools.onGlob("powershell.exe", kBatteryGlob)
        .out(wmiBattery(c.design, c.full, c.cycles, c.charge));
    // The model query and powercfg both fail here, so the figures can come from nothing but the
    // WMI answer of this round.
    tools.on("powershell.exe", kLaptopModelArgs).exit(1);
    tools.onGlob("powercfg", "*").err("Unable to perform operation.").exit(1);
    ScanLogger::clear();
    const BatteryInfo battery = QCoro::waitFor(scanBattery());
    EXPECT_TRUE(battery.exists);
    EXPECT_DOUBLE_EQ(battery.capacityPercent, c.health);
    EXPECT_EQ(battery.status, c.status);
    EXPECT_EQ(battery.cycleCount, c.cycles);
    EXPECT_EQ(battery.issues, c.issues);
    EXPECT_FALSE(battery.batteryName.has_value());
    // A failed model query leaves the model unset. One that succeeds with blank output gives an
    // empty text instead, as the test of the incomplete report shows.
    EXPECT_FALSE(battery.laptopModel.has_value());
    EXPECT_TRUE(
        logLines().contains("powercfg /batteryreport failed (exitCode=1), using WMI fallback"));
  }
  EXPECT_FALSE(QFileInfo::exists(configPath())) << "no name, nothing to cache";
}

// A report that lacks the capacity rows still gives the identity; a powercfg that exits 0
// without writing a file is a failed report.
TEST_F(SystemScanTest, IncompleteOrMissingReport) {
  tools_.onGlob("powershell.exe", kBatteryGlob).out(wmiBattery(60000, 0, 7, 80));
  // Exit 0 with a blank line: the query worked but the machine has no model name to give.
  tools_.on("powershell.exe", kLaptopModelArgs).out("\r\n");
  const QString partialReport = tmp_.filePath("partial-report.html");
  test::writeFile(partialReport, "<span class=\"label\">NAME</span></td><td>Pack A</td>");
  // The first scan uses up this rule, and the second then falls to the rule below, which exits
  // with 0 and writes no file. They must be registered in this order.
  tools_.on("powercfg", {"/batteryreport", "/output", reportPath()})
      .times(1)
      .copyToArg(3, partialReport);
  tools_.on("powercfg", {"/batteryreport", "/output", reportPath()});

  BatteryInfo battery = QCoro::waitFor(scanBattery());
  EXPECT_DOUBLE_EQ(battery.capacityPercent, 100.0);
  // The report has no capacities and WMI's full capacity is 0, so the design value of 60000 stands
  // in for it, which also explains the 100 %.
  EXPECT_EQ(battery.currentCapacityMwh, 60000);
  EXPECT_EQ(battery.batteryName, "Pack A");
  EXPECT_FALSE(battery.batteryManufacturer.has_value());
  EXPECT_EQ(battery.laptopModel, "");
  QStringList lines = logLines();
  EXPECT_TRUE(lines.contains(
      "Battery report: design=60000 mWh, full=0 mWh, cycles=7, name=Pack A, mfr=null"));
  EXPECT_TRUE(lines.contains("Battery capacity patterns missing"));
  EXPECT_TRUE(lines.contains("Battery info saved to config: Pack A (null)"));
  EXPECT_FALSE(QFileInfo::exists(reportPath()));

  ScanLogger::clear();
  battery = QCoro::waitFor(scanBattery());
  EXPECT_DOUBLE_EQ(battery.capacityPercent, 100.0);
  // The second scan has no report to read a name from. It comes from the config saved by the first
  // scan.
  EXPECT_EQ(battery.batteryName, "Pack A");
  lines = logLines();
  EXPECT_TRUE(lines.contains("powercfg /batteryreport failed (exitCode=0), using WMI fallback"));
}

TEST_F(SystemScanTest, PowercfgTimeOutKeepsTheWmiValues) {
  // 5 s and 10 s limits expire quickly; the 30 s WMI query keeps enough room to answer.
  ScopedTimeScale fast(0.02);
  tools_.onGlob("powershell.exe", kBatteryGlob).out(wmiBattery(50000, 45000, 3, 80));
  tools_.on("powershell.exe", kLaptopModelArgs).hang();
  tools_.onGlob("powercfg", "*").hang();
  const BatteryInfo battery = QCoro::waitFor(scanBattery());
  // 45000 of 50000, both from WMI. Two time-outs in a row cost the scan the name and the model but
  // not the verdict.
  EXPECT_DOUBLE_EQ(battery.capacityPercent, 90.0);
  const QStringList lines = logLines();
  EXPECT_TRUE(
      lines.contains("Failed to get laptop model: Process timed out after 5s: " + powerShellExe()));
  EXPECT_TRUE(lines.contains("Error running powercfg battery report: Process timed out after 10s: " +
                             powercfgExe()));
}

// A report that is not UTF-8 is a read error: no figure or name is taken from it.
TEST_F(SystemScanTest, ReportThatIsNotUtf8KeepsTheWmiValues) {
  QByteArray report = test::readFile(test::fixturePath("battery/battery-report.html"));
  // The byte 0xff cannot occur in UTF-8. It stands at the very end, after figures that could be
  // read, to show that the report is refused as a whole.
  report.append("\xff\xfe");
  const QString badReport = tmp_.filePath("bad-report.html");
  test::writeFile(badReport, report);
  tools_.onGlob("powershell.exe", kBatteryGlob).out(wmiBattery(50000, 45000, 3, 80));
  tools_.on("powershell.exe", kLaptopModelArgs).out("Latitude 7420\r\n");
  tools_.on("powercfg", {"/batteryreport", "/output", reportPath()})
      .copyToArg(3, badReport);

  const BatteryInfo battery = QCoro::waitFor(scanBattery());
  EXPECT_DOUBLE_EQ(battery.capacityPercent, 90.0);
  // The intact part of the report says 41000 mWh and 612 cycles. Finding 45000 here and 3 below
  // proves that none of it was mixed in.
  EXPECT_EQ(battery.currentCapacityMwh, 45000);
  EXPECT_EQ(battery.cycleCount, 3);
  EXPECT_FALSE(battery.batteryName.has_value());
  EXPECT_TRUE(logLines().contains("Error running powercfg battery report: Invalid UTF-8 in " +
                                  reportPath()));
  // The file has to be removed on the error path too, not just after a successful read.
  EXPECT_FALSE(QFileInfo::exists(reportPath()));
}

// The install folder may not be writable for the user: the verdict still stands.
TEST_F(SystemScanTest, UnsavableConfigKeepsTheVerdict) {
  // A plain file where a folder is needed makes the data folder impossible to create whatever
  // rights the user has, so the test does not depend on permissions.
  const QString blocker = data_.filePath("not-a-folder");
  test::writeFile(blocker, "x");
  ScopedEnv dataEnv("CORVELL_DATA_DIR", (blocker + "/data").toLocal8Bit());
  // The fixture reset the logger for the old data folder. After the change of the variable it has
  // to be reset again.
  ScanLogger::resetForTesting();
  tools_.onGlob("powershell.exe", kBatteryGlob).out(wmiBattery(50000, 45000, 3, 80));
  tools_.on("powershell.exe", kLaptopModelArgs).out("Latitude 7420\r\n");
  powercfgWrites("battery/battery-report.html");
  const BatteryInfo battery = QCoro::waitFor(scanBattery());
  EXPECT_TRUE(battery.exists);
  // The identity from the report is still returned, although it could not be cached. The failed
  // save is logged once and goes no further.
  EXPECT_EQ(battery.batteryName, "DELL 4V6JJ11");
  EXPECT_TRUE(logLines().filter("Failed to save battery info to config: ").size() == 1);
}

}  // namespace
}  // namespace corvell
