#include "platform/windows/smartctl_runner.h"

#include <gtest/gtest.h>
#include <qcoro/qcorotask.h>

#include <QDir>
#include <string>
#include <vector>

#include "core/smart/smartctl_query.h"
#include "platform/windows/scan_log_capture.h"
#include "platform/windows/smartctl_path.h"
#include "support/fake_tools.h"

namespace corvell {
namespace {

using test::FakeTools;
using test::fixture;
using test::ScanLogCapture;
using test::ScopedTimeScale;

const QString kSmartctl = QStringLiteral("smartctl");

// Arguments of a query that names a device type. They must match what the process receives, in
// this order. The scan log words the same query as "-j -a", so expected log lines cannot be built
// from this list.
QStringList query(const QString& name, const QString& type) {
  return {"-j", "--all", name, "-d", type};
}
// The same query without "-d", which leaves the choice of type to smartctl itself. A rule for
// these three arguments is separate from the rules made with query().
QStringList lastResort(const QString& name) {
  return {"-j", "--all", name};
}

// Gets the parser's own message by parsing the same text again, so the expected log lines do not
// depend on how the JSON library words its errors.
std::string parseErrorOf(const std::string& text) {
  try {
    [[maybe_unused]] const Json parsed = Json::parse(text);
  } catch (const Json::exception& e) {
    return e.what();
  }
  // Reached when the text was valid after all. The odd marker then fails the comparison with the
  // log instead of passing for an error message.
  return "(parsed)";
}

// Position is what counts here: disk 0 is /dev/sda, disk 1 is /dev/sdb and disk 2 is /dev/nvme0.
// The list also has to equal what smartctl/scan.json yields, because the scan test compares
// against it.
std::vector<SmartctlDevice> threeDevices() {
  return {{"/dev/sda", "ata"}, {"/dev/sdb", "sat"}, {"/dev/nvme0", "nvme"}};
}

// Keeps the order of the calls, so comparing the returned list proves both which queries ran and
// in what sequence.
QList<QStringList> argsOf(const FakeTools& tools) {
  QList<QStringList> args;
  for (const auto& call : tools.calls(kSmartctl)) args << call.args;
  return args;
}

TEST(IsSmartctlAvailable, OnlyExitZeroCounts) {
  ScopedTimeScale fast(0.02);
  {
    FakeTools tools;
    tools.on(kSmartctl, {"--version"}).out("smartctl 7.4 2023-08-01 r5530\n");
    EXPECT_TRUE(QCoro::waitFor(isSmartctlAvailable(windowsSmartctlPath())));
    EXPECT_EQ(tools.calls(kSmartctl).size(), 1);
  }
  {
    FakeTools tools;
    tools.on(kSmartctl, {"--version"}).exit(1);
    EXPECT_FALSE(QCoro::waitFor(isSmartctlAvailable(windowsSmartctlPath())));
  }
  {
    // A program that does not answer counts as unavailable. The time-out must come back as false,
    // not as an exception out of waitFor.
    FakeTools tools;
    tools.on(kSmartctl, {"--version"}).hang();
    EXPECT_FALSE(QCoro::waitFor(isSmartctlAvailable(windowsSmartctlPath())));
  }
  {
    FakeTools tools({"powershell.exe"});  // no smartctl anywhere
    test::ScopedPathOnly onlyFakes(tools.binDir());
    EXPECT_FALSE(QCoro::waitFor(isSmartctlAvailable(windowsSmartctlPath())));
  }
}

// The copy shipped in "tools" beside the executable wins over anything on PATH.
TEST(ResolveSmartctlPath, PrefersTheToolsFolderCopy) {
  test::TempDir appDir;
  test::ScopedExecutableDir exeDir(appDir.path());
  FakeTools tools;
  // Nothing exists at this path yet. The first lookup therefore has to fall back to PATH, and the
  // second one, after installAt, has to switch to the new file without any reset in between.
  const QString shipped = appDir.filePath("tools/smartctl.exe");
  // Before: the stand-in on PATH (Windows: found in PATH's folder; elsewhere by its bare name).
  const QString before = QDir::fromNativeSeparators(windowsSmartctlPath());
  EXPECT_TRUE(before == "smartctl" ||
              QDir::cleanPath(before) == QDir::cleanPath(tools.binDir() + "/smartctl.exe"))
      << before.toStdString();
  tools.installAt("smartctl.exe", shipped);
  EXPECT_EQ(QDir::cleanPath(windowsSmartctlPath()), QDir::cleanPath(shipped));

  tools.on("smartctl.exe", {"--version"}).out("smartctl 7.4\n");
  tools.on("smartctl.exe", {"--scan", "-j"}).out(fixture("smartctl/scan.json"));
  EXPECT_TRUE(QCoro::waitFor(isSmartctlAvailable(windowsSmartctlPath())));
  EXPECT_EQ(QCoro::waitFor(runSmartctlScan(windowsSmartctlPath())).size(), 3u);
  EXPECT_EQ(tools.calls("smartctl.exe").size(), 2);
  EXPECT_TRUE(tools.calls(kSmartctl).isEmpty());
}

TEST(RunSmartctlScan, ListsWellFormedDevicesInOrder) {
  FakeTools tools;
  tools.on(kSmartctl, {"--scan", "-j"}).out(fixture("smartctl/scan.json"));
  EXPECT_EQ(QCoro::waitFor(runSmartctlScan(windowsSmartctlPath())), threeDevices());

  // Six entries go in and two come out. /dev/sdb has no type, the third has a number for a name,
  // and "x" and null are not objects. These four are skipped one by one, so the entries after them
  // still count and keep their order.
  FakeTools odd;
  odd.on(kSmartctl, {"--scan", "-j"})
      .out(R"({"devices": [{"name": "/dev/sda", "type": "ata"}, {"name": "/dev/sdb"},
               {"name": 3, "type": "sat"}, "x", null, {"name": "/dev/sdc", "type": "sat"}]})");
  EXPECT_EQ(QCoro::waitFor(runSmartctlScan(windowsSmartctlPath())),
            (std::vector<SmartctlDevice>{{"/dev/sda", "ata"}, {"/dev/sdc", "sat"}}));
}

TEST(RunSmartctlScan, FailuresGiveAnEmptyList) {
  // Failures come in two kinds. A non-zero exit or JSON of the wrong shape gives an empty list
  // without a word, even when the output of exit 1 would have been a good list. Text that does not
  // parse, including no text at all, also leaves an exception line in the log.
  struct Case {
    QByteArray out;
    int exit;
    bool exceptionLine;
  };
  const Case cases[] = {
      {"{\"devices\": [{\"name\": \"/dev/sda\", \"type\": \"ata\"}]}", 1, false},
      {"[]", 0, false},
      {"{\"devices\": {\"name\": \"/dev/sda\"}}", 0, false},
      {"{}", 0, false},
      {"", 0, true},
      {"{\"devices\": [", 0, true},
  };
  for (const Case& c : cases) {
    FakeTools tools;
    ScanLogCapture log;
    tools.on(kSmartctl, {"--scan", "-j"}).out(c.out).exit(c.exit);
    EXPECT_TRUE(QCoro::waitFor(runSmartctlScan(windowsSmartctlPath())).empty())
        << c.out.toStdString();
    if (c.exceptionLine) {
      EXPECT_EQ(log.lines(), (std::vector<std::string>{"smartctl --scan exception: " +
                                                       parseErrorOf(c.out.toStdString())}));
    } else {
      EXPECT_TRUE(log.lines().empty()) << c.out.toStdString();
    }
  }
  // With no program to start, the failure takes the same route as a parse error and gets the same
  // log prefix. The rest of the message is left open, as it depends on how the start failed.
  FakeTools none({"powershell.exe"});
  test::ScopedPathOnly onlyFakes(none.binDir());
  ScanLogCapture log;
  EXPECT_TRUE(QCoro::waitFor(runSmartctlScan(windowsSmartctlPath())).empty());
  EXPECT_TRUE(log.containsPrefix("smartctl --scan exception: "));
}

// The record returned when no query was started. Its exit code is 0, so a caller cannot take 0 as
// proof of an answer: the empty data and the missing protocol are what tell the two apart.
void expectEmptyResult(const SmartctlRunResult& r) {
  EXPECT_TRUE(r.data.is_object() && r.data.empty());
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_EQ(r.protocol, std::nullopt);
  EXPECT_FALSE(r.retried);
  EXPECT_EQ(r.retryProtocol, std::nullopt);
}

TEST(RunSmartctlForDisk, NoDeviceForTheDiskMeansNoQuery) {
  FakeTools tools;
  tools.on(kSmartctl, {"--scan", "-j"}).out("{\"devices\": []}");
  {
    ScanLogCapture log;
    // Disk numbers count from zero, so with three devices the valid ones are 0 to 2 and 3 is the
    // first one outside. The negative number below gets the same message and must not reach the
    // list as an index.
    expectEmptyResult(QCoro::waitFor(runSmartctlForDisk(3, "SATA", threeDevices())));
    EXPECT_EQ(log.lines(),
              (std::vector<std::string>{"Disk 3 out of range (smartctl sees 3 device(s))"}));
  }
  {
    ScanLogCapture log;
    expectEmptyResult(QCoro::waitFor(runSmartctlForDisk(-1, "", threeDevices())));
    EXPECT_EQ(log.lines(),
              (std::vector<std::string>{"Disk -1 out of range (smartctl sees 3 device(s))"}));
  }
  {
    ScanLogCapture log;
    // An empty list means that a scan has been done and found nothing, so it is not repeated. It
    // is also checked ahead of the range: disk 0 of 0 devices gives the "no devices" line, not
    // "out of range".
    expectEmptyResult(QCoro::waitFor(runSmartctlForDisk(0, "SATA", std::vector<SmartctlDevice>{})));
    EXPECT_EQ(log.lines(), (std::vector<std::string>{"smartctl --scan returned no devices"}));
  }
  // A scan answer was registered at the top, so a needless scan would have succeeded unnoticed.
  // This line is what proves that none of the three calls above started a process.
  EXPECT_TRUE(tools.calls(kSmartctl).isEmpty());
  {
    // Without a list the device scan runs here.
    ScanLogCapture log;
    expectEmptyResult(QCoro::waitFor(runSmartctlForDisk(0, "SATA", std::nullopt)));
    EXPECT_EQ(argsOf(tools), (QList<QStringList>{{"--scan", "-j"}}));
    EXPECT_EQ(log.lines(), (std::vector<std::string>{"smartctl --scan returned no devices"}));
  }
}

TEST(RunSmartctlForDisk, ScansWhenNoListIsGivenAndMapsByPosition) {
  FakeTools tools;
  ScanLogCapture log;
  tools.on(kSmartctl, {"--scan", "-j"}).out(fixture("smartctl/scan.json"));
  tools.on(kSmartctl, query("/dev/nvme0", "nvme")).out(fixture("smartctl/nvme_health.json"));
  // Leaving out the list has the same effect as passing nullopt. Disk 2 then becomes the third
  // entry of the scan, /dev/nvme0, and the type listed there goes into the query.
  const auto r = QCoro::waitFor(runSmartctlForDisk(2, "NVMe"));
  EXPECT_EQ(r.data, Json::parse(fixture("smartctl/nvme_health.json").toStdString()));
  EXPECT_EQ(argsOf(tools), (QList<QStringList>{{"--scan", "-j"}, query("/dev/nvme0", "nvme")}));
  EXPECT_EQ(log.lines(), (std::vector<std::string>{
                             "Mapped disk 2 -> /dev/nvme0 (type: nvme)",
                             "Running smartctl -j -a /dev/nvme0 -d nvme...",
                             "smartctl exitCode=0",
                             "smartctl returned valid JSON on /dev/nvme0 (exitCode=0)",
                         }));
}

// Valid JSON from the first query is taken as it is, except exit 2 without SMART data.
TEST(RunSmartctlForDisk, FirstQueryAcceptedWithValidJson) {
  struct Case {
    const char* fixtureName;
    int exit;
  };
  // The first two rows exit with 2 but carry SMART data, so they are accepted. The last two have
  // no usable data but exit with 4 and 0, and are accepted as well. It takes both conditions
  // together to start the ladder.
  const Case cases[] = {{"smartctl/nvme_health.json", 2},
                        {"smartctl/ata_attributes.json", 2},
                        {"smartctl/open_failed.json", 4},
                        {"smartctl/open_failed.json", 0}};
  for (const Case& c : cases) {
    FakeTools tools;
    tools.on(kSmartctl, query("/dev/sdb", "sat")).out(fixture(c.fixtureName)).exit(c.exit);
    const auto r = QCoro::waitFor(runSmartctlForDisk(1, "USB", threeDevices()));
    EXPECT_EQ(r.data, Json::parse(fixture(c.fixtureName).toStdString())) << c.fixtureName;
    EXPECT_EQ(r.exitCode, c.exit);
    EXPECT_EQ(r.protocol, "sat");
    EXPECT_FALSE(r.retried);
    EXPECT_EQ(r.retryProtocol, std::nullopt);
    // A single call shows that neither the ladder nor the last resort ran after the answer was
    // accepted.
    EXPECT_EQ(tools.calls(kSmartctl).size(), 1) << c.fixtureName << " exit " << c.exit;
  }
}

// Exit 2 without data: the ladder skips the type already used and, off USB, the bridge types.
TEST(RunSmartctlForDisk, RetryLadderOrder) {
  struct Case {
    const char* type;
    const char* bus;
    QStringList retried;
  };
  // The full ladder is auto, nvme, sntrealtek, sntjmicron, sat, ata, scsi. For "sat" on SATA the
  // used type and the two snt types drop out, which leaves auto, nvme, ata, scsi. For "scsi" on
  // USB just the used type goes, leaving six. The bus is matched in either case and an empty bus
  // counts as not USB.
  const Case cases[] = {
      {"sat", "SATA", {"auto", "nvme", "ata", "scsi"}},
      {"sat", "", {"auto", "nvme", "ata", "scsi"}},
      {"scsi", "USB", {"auto", "nvme", "sntrealtek", "sntjmicron", "sat", "ata"}},
      {"scsi", "usb", {"auto", "nvme", "sntrealtek", "sntjmicron", "sat", "ata"}},
      {"nvme", "NVMe", {"auto", "sat", "ata", "scsi"}},
      {"sntjmicron", "USB", {"auto", "nvme", "sntrealtek", "sat", "ata", "scsi"}},
      {"SAT", "SATA", {"auto", "nvme", "sat", "ata", "scsi"}},  // compared case-sensitively
  };
  for (const Case& c : cases) {
    FakeTools tools;
    tools.onGlob(kSmartctl, "*").exit(2);  // no output at all: never accepted
    const std::vector<SmartctlDevice> devices{{"/dev/sda", c.type}};
    const auto r = QCoro::waitFor(runSmartctlForDisk(0, c.bus, devices));

    // The expected calls are the first query, the ladder and the last resort. For "scsi" on USB
    // that makes 1 + 6 + 1 = 8.
    QList<QStringList> expected{query("/dev/sda", c.type)};
    for (const QString& t : c.retried) expected << query("/dev/sda", t);
    expected << lastResort("/dev/sda");
    EXPECT_EQ(argsOf(tools), expected) << c.type << " on " << c.bus;

    EXPECT_TRUE(r.data.empty());
    EXPECT_EQ(r.exitCode, 2);
    // The protocol names the type of the first query even though nothing was accepted, so it is no
    // sign of success.
    EXPECT_EQ(r.protocol, c.type);
    EXPECT_FALSE(r.retried);
  }
}

TEST(RunSmartctlForDisk, UsbBridgeAnsweringOnlyToItsOwnType) {
  FakeTools tools;
  ScanLogCapture log;
  // The exact rule is registered ahead of the glob, which would match these arguments too. The
  // glob answers the other types with JSON that has no usable data and exit 2, which keeps the
  // ladder going.
  tools.on(kSmartctl, query("/dev/sdb", "sntjmicron"))
      .out(fixture("smartctl/ata_attributes.json"))
      .exit(4);
  tools.onGlob(kSmartctl, "-j --all /dev/sdb -d *")
      .out(fixture("smartctl/open_failed.json"))
      .exit(2);
  const auto r = QCoro::waitFor(
      runSmartctlForDisk(0, "USB", std::vector<SmartctlDevice>{{"/dev/sdb", "scsi"}}));

  EXPECT_EQ(r.data, Json::parse(fixture("smartctl/ata_attributes.json").toStdString()));
  // Data and exit code come from the accepted retry, while protocol keeps the type first tried.
  // The type that worked is found in retryProtocol alone.
  EXPECT_EQ(r.exitCode, 4);
  EXPECT_EQ(r.protocol, "scsi");
  EXPECT_TRUE(r.retried);
  EXPECT_EQ(r.retryProtocol, "sntjmicron");
  // The ladder stops at the first usable answer: sat and ata, which would come next on USB, are
  // not tried, and neither is the last resort.
  EXPECT_EQ(argsOf(tools),
            (QList<QStringList>{query("/dev/sdb", "scsi"), query("/dev/sdb", "auto"),
                                query("/dev/sdb", "nvme"), query("/dev/sdb", "sntrealtek"),
                                query("/dev/sdb", "sntjmicron")}));
  const auto lines = log.lines();
  // Must stop the test here, because with fewer than two lines the unsigned index below would wrap
  // around.
  ASSERT_GE(lines.size(), 2u);
  EXPECT_EQ(lines[lines.size() - 2],
            "smartctl retry returned valid JSON on /dev/sdb with -d sntjmicron (exitCode=4)");
  EXPECT_EQ(lines.back(),
            "smartctl retry with -d sntjmicron produced usable SMART data — accepting");
}

// Every way a retry can fail, each with its lines, then a last resort that fails too.
TEST(RunSmartctlForDisk, FailedLadderAndLastResortLines) {
  FakeTools tools;
  // A 10 s limit shrinks to 0.5 s with this factor. The log still gives the unscaled figure, so
  // the expected text says 10s.
  ScopedTimeScale fast(0.05);
  ScanLogCapture log;
  tools.on(kSmartctl, query("/dev/sdb", "sat"))
      .out(fixture("smartctl/open_failed.json"))
      .err("open failed\n")
      .exit(2);
  tools.on(kSmartctl, query("/dev/sdb", "auto")).out(fixture("smartctl/open_failed.json")).exit(2);
  // Exit 1 on a retry does not end the ladder. It is the first query's exit code that decides
  // whether there is one, and after that the types are worked through whatever they return.
  tools.on(kSmartctl, query("/dev/sdb", "nvme")).out("NVMe Status 0x4002").err("no nvme").exit(1);
  // An array parses but is not a report. It gets neither the "valid JSON" nor the "invalid JSON"
  // line, just the closing "failed" line.
  tools.on(kSmartctl, query("/dev/sdb", "ata")).out("[1, 2]").exit(2);
  tools.on(kSmartctl, query("/dev/sdb", "scsi")).hang();
  tools.on(kSmartctl, lastResort("/dev/sdb")).out("{\"smartctl\": ").exit(1);

  const auto r = QCoro::waitFor(runSmartctlForDisk(1, "SATA", threeDevices()));
  const std::string smartctl = windowsSmartctlPath().toStdString();
  EXPECT_TRUE(r.data.empty());
  // The last resort exited with 1, but a failed last resort leaves the earlier exit code and
  // protocol in place.
  EXPECT_EQ(r.exitCode, 2);
  EXPECT_EQ(r.protocol, "sat");
  EXPECT_FALSE(r.retried);
  EXPECT_EQ(r.retryProtocol, std::nullopt);
  // Error output is logged as it came: the newline after "open failed" stays in the line, and "no
  // nvme" has none. A retry that timed out has no exit code, so its exception line stands alone
  // without a "failed" line.
  EXPECT_EQ(log.lines(),
            (std::vector<std::string>{
                "Mapped disk 1 -> /dev/sdb (type: sat)",
                "Running smartctl -j -a /dev/sdb -d sat...",
                "smartctl exitCode=2",
                "smartctl returned valid JSON on /dev/sdb (exitCode=2)",
                "smartctl exit 2 with no usable SMART data — proceeding to retry",
                "smartctl failed on /dev/sdb (exitCode=2, device open failed - wrong bridge "
                "protocol?)",
                "smartctl stderr: open failed\n",
                "Retrying smartctl -j -a /dev/sdb -d auto...",
                "smartctl retry exitCode=2",
                "smartctl retry returned valid JSON on /dev/sdb with -d auto (exitCode=2)",
                "smartctl retry with -d auto returned JSON but no usable SMART data — trying next",
                "smartctl retry failed on /dev/sdb with -d auto (exitCode=2)",
                "Retrying smartctl -j -a /dev/sdb -d nvme...",
                "smartctl retry exitCode=1",
                "smartctl retry returned invalid JSON on /dev/sdb with -d nvme (exitCode=1): " +
                    parseErrorOf("NVMe Status 0x4002"),
                "smartctl retry failed on /dev/sdb with -d nvme (exitCode=1)",
                "smartctl retry stderr: no nvme",
                "Retrying smartctl -j -a /dev/sdb -d ata...",
                "smartctl retry exitCode=2",
                "smartctl retry failed on /dev/sdb with -d ata (exitCode=2)",
                "Retrying smartctl -j -a /dev/sdb -d scsi...",
                "smartctl retry exception on /dev/sdb with -d scsi: Process timed out after 10s: " +
                    smartctl,
                "Last resort: trying /dev/sdb without -d flag",
                "Last resort smartctl exitCode=1",
                "Last resort smartctl returned invalid JSON on /dev/sdb (exitCode=1): " +
                    parseErrorOf("{\"smartctl\": "),
            }));
}

// Not exit 2: no ladder, straight to the last resort, which takes any object.
TEST(RunSmartctlForDisk, InvalidJsonGoesToTheLastResort) {
  FakeTools tools;
  ScanLogCapture log;
  tools.on(kSmartctl, query("/dev/sda", "ata")).out("smartctl: bad output").err("oops").exit(0);
  // The same fixture with exit 2 that sends a first query to the ladder is accepted here, since
  // nothing is left to try after the last resort.
  tools.on(kSmartctl, lastResort("/dev/sda")).out(fixture("smartctl/open_failed.json")).exit(2);

  const auto r = QCoro::waitFor(runSmartctlForDisk(0, "SATA", threeDevices()));
  EXPECT_EQ(r.data, Json::parse(fixture("smartctl/open_failed.json").toStdString()));
  EXPECT_EQ(r.exitCode, 2);
  // The accepted answer came from a query without a type, so the protocol set by the first query
  // is cleared. Compare the failed last resort, which leaves it.
  EXPECT_EQ(r.protocol, std::nullopt);
  EXPECT_FALSE(r.retried);
  EXPECT_EQ(argsOf(tools), (QList<QStringList>{query("/dev/sda", "ata"), lastResort("/dev/sda")}));
  EXPECT_EQ(log.lines(), (std::vector<std::string>{
                             "Mapped disk 0 -> /dev/sda (type: ata)",
                             "Running smartctl -j -a /dev/sda -d ata...",
                             "smartctl exitCode=0",
                             "smartctl returned invalid JSON on /dev/sda (exitCode=0): " +
                                 parseErrorOf("smartctl: bad output"),
                             "smartctl failed on /dev/sda (exitCode=0)",
                             "smartctl stderr: oops",
                             "Last resort: trying /dev/sda without -d flag",
                             "Last resort smartctl exitCode=2",
                             "Last resort smartctl returned valid JSON on /dev/sda (exitCode=2)",
                         }));
}

// Output nested beyond any real report is refused as invalid; a huge flat report is fine.
TEST(RunSmartctlForDisk, DeeplyNestedAndHugeOutput) {
  FakeTools tools;
  ScanLogCapture log;
  // The brackets are balanced, so this is well-formed JSON that is refused for its depth alone.
  // Exit 0 then leads past the ladder to the last resort.
  tools.on(kSmartctl, query("/dev/sda", "ata"))
      .out(QByteArray(200000, '[') + QByteArray(200000, ']'))
      .exit(0);
  // 8 << 20 is 8388608 characters in one string. Size by itself must not be a reason for refusal,
  // and the value has to arrive uncut.
  const QByteArray huge = "{\"model_name\": \"" + QByteArray(8 << 20, 'x') + "\"}";
  tools.on(kSmartctl, lastResort("/dev/sda")).out(huge);

  const auto r = QCoro::waitFor(runSmartctlForDisk(0, "SATA", threeDevices()));
  EXPECT_EQ(r.data["model_name"].get<std::string>().size(), size_t{8} << 20);
  EXPECT_TRUE(log.contains(
      "smartctl returned invalid JSON on /dev/sda (exitCode=0): JSON nested deeper than 64 "
      "levels"));
}

// A first query that hangs gets no ladder; a hung last resort leaves the empty result.
TEST(RunSmartctlForDisk, HungQueriesAreLoggedNotRaised) {
  FakeTools tools;
  // The 30 s limit becomes 0.6 s. Two queries run into it one after the other.
  ScopedTimeScale fast(0.02);
  ScanLogCapture log;
  tools.onGlob(kSmartctl, "*").hang();

  const auto r = QCoro::waitFor(runSmartctlForDisk(2, "NVMe", threeDevices()));
  // A time-out names the program as it was started: on Windows by its full path.
  const std::string smartctl = windowsSmartctlPath().toStdString();
  EXPECT_TRUE(r.data.empty());
  // No process finished, so the exit code keeps its initial 0. As that is not 2, the ladder is
  // passed over and two calls remain.
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_EQ(r.protocol, "nvme");
  EXPECT_EQ(argsOf(tools),
            (QList<QStringList>{query("/dev/nvme0", "nvme"), lastResort("/dev/nvme0")}));
  EXPECT_EQ(log.lines(),
            (std::vector<std::string>{
                "Mapped disk 2 -> /dev/nvme0 (type: nvme)",
                "Running smartctl -j -a /dev/nvme0 -d nvme...",
                "smartctl exception on /dev/nvme0: Process timed out after 30s: " + smartctl,
                "Last resort: trying /dev/nvme0 without -d flag",
                "Last resort smartctl exception on /dev/nvme0: Process timed out after 30s: " +
                    smartctl,
            }));
}

// Volumes of one disk query the same device at the same time; the calls share nothing.
TEST(RunSmartctlForDisk, ConcurrentQueriesOfOneDevice) {
  FakeTools tools;
  // The delay holds the first answer back long enough for the second query to start while the
  // first is still running.
  tools.on(kSmartctl, query("/dev/nvme0", "nvme"))
      .out(fixture("smartctl/nvme_health.json"))
      .delay(0.05);
  // The list is taken by value, so the coroutine's own frame holds it across the suspensions
  // below.
  auto both = [](std::vector<SmartctlDevice> devices)
      -> QCoro::Task<std::pair<SmartctlRunResult, SmartctlRunResult>> {
    // A QCoro task starts running when it is called, not when it is awaited. Both queries are
    // therefore under way before the first co_await, and writing co_await on these two lines would
    // make them run one after the other.
    auto a = runSmartctlForDisk(2, "NVMe", devices);
    auto b = runSmartctlForDisk(2, "NVMe", devices);
    SmartctlRunResult first = co_await a;
    SmartctlRunResult second = co_await b;
    co_return std::make_pair(std::move(first), std::move(second));
  };
  const auto [first, second] = QCoro::waitFor(both(threeDevices()));
  EXPECT_FALSE(first.data.empty());
  EXPECT_EQ(first.data, second.data);
  // Two processes for two calls: a result is not handed from one query to the other, even for the
  // same device.
  EXPECT_EQ(tools.calls(kSmartctl).size(), 2);
}

}  // namespace
}  // namespace corvell
