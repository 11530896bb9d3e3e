// The SMART helper that pkexec starts as root: what it refuses, how it runs smartctl, and the
// Linux scanner going through it as a user who is not root. The helper here is its test build,
// which reads /sys, /dev and smartctl under CORVELL_SYSROOT and takes a regular file holding
// "MAJ:MIN" for a device node; the installed one has no such hooks.

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <qcoro/qcorotask.h>

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>

#include "core/base/process_utils.h"
#include "core/base/scan_logger.h"
#include "core/smart/nvme_query_buffer.h"
#include "platform/linux/fixture_sysroot.h"
#include "platform/linux/linux_scanner.h"
#include "platform/linux/smart_helper_client.h"
#include "platform/linux/smart_words.h"
#include "support/test_support.h"

namespace corvell {
namespace {

using test::FixtureSysroot;
using ::testing::HasSubstr;

constexpr qint64 kGiBytes = qint64{1} << 30;
const QString kPciPath = "/sys/devices/pci0000:00";

// A machine with a SATA SSD (sda, one partition), an NVMe SSD, a loop device, and /dev nodes
// that are not what /sys/block says: sdb a symlink, sdc another device's number, sdd not a
// device, sde missing.
void buildMachine(FixtureSysroot& m) {
  const QString ata = kPciPath + "/0000:00:17.0/ata1/host0/target0:0:0/0:0:0:0";
  m.file(ata + "/model", "Samsung SSD 860\n");
  const QString sda = m.disk("sda", ata, 976773168, "8:0");
  m.partition(sda, "sda1", "8:1");
  // Partitions appear in /sys/class/block but not in /sys/block. With this link sda1 can be named
  // as a partition, where an unknown name is only "not listed".
  m.link("/sys/class/block/sda1", sda + "/sda1");
  // A node is accepted when its number equals the one in the disk's sysfs dev file, here 8:0 for
  // both.
  m.file("/dev/sda", "8:0\n");
  m.file("/dev/sda1", "8:1\n");

  const QString ctrl = kPciPath + "/0000:00:1d.0/0000:02:00.0/nvme/nvme0";
  m.file(ctrl + "/model", "Samsung SSD 980 PRO 1TB\n");
  m.disk("nvme0n1", ctrl, 1953525168, "259:0", ctrl + "/nvme0n1");
  m.file("/dev/nvme0n1", "259:0\n");

  // All four are listed in /sys/block with a size and a number, so what is wrong with each lies
  // only in its /dev node, set up below. sde gets no node.
  for (const auto& [name, dev] : {std::pair{"sdb", "8:16"}, {"sdc", "8:32"}, {"sdd", "8:48"},
                                  {"sde", "8:64"}}) {
    m.disk(name, kPciPath + "/0000:00:17.0/ata2/host1/target1:0:0/" + name, 1000, dev);
  }
  // The link leads to a disk that would be accepted under its own name, so the refusal has to come
  // from the link itself and not from its target.
  m.link("/dev/sdb", "/dev/sda");
  m.file("/dev/sdc", "8:99\n");
  m.file("/dev/sdd", "not a device\n");
  m.file("/sys/devices/virtual/block/loop0/size", "204800\n");
  // Number and node agree for the loop device, which leaves its kind as the only ground for
  // refusing it.
  m.file("/sys/devices/virtual/block/loop0/dev", "7:0\n");
  m.link("/sys/block/loop0", "/sys/devices/virtual/block/loop0");
  m.file("/dev/loop0", "7:0\n");
  m.mounts("30 1 8:1 / / rw - ext4 /dev/sda1 rw\n");
}

// smartctl at its fixed place in the machine: records its arguments and environment per disk and
// prints answers/<disk>.json with the exit code in answers/<disk>.exit.
void installSmartctl(FixtureSysroot& m) {
  const QString dir = m.root() + "/usr/sbin";
  QDir().mkpath(dir + "/calls");
  QDir().mkpath(dir + "/answers");
  // The device is the third argument, after -j and --all, and its base name picks the files.
  // Arguments and environment are recorded first, so even a run that hangs or fails leaves a
  // trace. exec puts sleep in the shell's place, so stopping the process stops the wait itself.
  // Without an .exit file the status is 0.
  test::writeScript(dir + "/smartctl",
                    "#!/bin/sh\n"
                    "d=$(dirname \"$0\")\n"
                    "disk=$(basename \"$3\")\n"
                    "printf '%s\\n' \"$@\" > \"$d/calls/$disk.args\"\n"
                    "env > \"$d/calls/$disk.env\"\n"
                    "[ -f \"$d/answers/$disk.hang\" ] && exec sleep 30\n"
                    "cat \"$d/answers/$disk.json\"\n"
                    "exit $(cat \"$d/answers/$disk.exit\" 2>/dev/null || echo 0)\n");
}

void answer(FixtureSysroot& m, const QString& disk, const QByteArray& json, int exit = 0) {
  test::writeFile(m.root() + "/usr/sbin/answers/" + disk + ".json", json);
  test::writeFile(m.root() + "/usr/sbin/answers/" + disk + ".exit", QByteArray::number(exit));
}

// Each run leaves NAME.args and NAME.env, so an empty list proves that smartctl was not started
// for any disk.
QStringList smartctlCalls(FixtureSysroot& m) {
  return QDir(m.root() + "/usr/sbin/calls").entryList(QDir::Files, QDir::Name);
}

struct HelperRun {
  int exit = -1;
  QByteArray out, err;
};

// The child inherits this process's environment, including the CORVELL_SYSROOT set by the fixture;
// without it the helper would look at the real machine. Entries in extra replace inherited ones of
// the same name.
HelperRun runHelper(const QStringList& args, const QProcessEnvironment& extra = {}) {
  QProcess p;
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  env.insert(extra);
  p.setProcessEnvironment(env);
  p.start(QStringLiteral(CORVELL_SMART_HELPER_EXE), args);
  // The 20 seconds are shorter than the fake smartctl's 30-second sleep, so a helper that failed
  // to stop it would not pass by merely waiting.
  p.waitForFinished(20000);
  return {p.exitCode(), p.readAllStandardOutput(), p.readAllStandardError()};
}

TEST(SmartHelper, RefusesEverythingButOneWholeDisk) {
  FixtureSysroot m;
  buildMachine(m);
  installSmartctl(m);
  // A valid answer is ready for sda, so a request that wrongly got through to it would end with
  // exit 0 and output instead of failing for lack of data.
  answer(m, "sda", "{}");
  struct Case {
    QStringList args;
    const char* why;
  };
  // The rows go from the form of the request to the state of the machine: argument count, options,
  // paths outside /dev or below it, characters in the name, then partition, kind, listing and
  // node. The escape byte in one name must come back as "?", so that a message cannot send control
  // codes to a terminal.
  const Case cases[] = {
      {{}, "usage: corvell-smart-helper /dev/NAME (one whole disk)"},
      {{"/dev/sda", "/dev/nvme0n1"}, "usage: corvell-smart-helper /dev/NAME"},
      {{""}, "refused \"\": no device given"},
      {{"-a"}, "refused \"-a\": options are not accepted"},
      {{"--scan"}, "options are not accepted"},
      {{"sda"}, "only a disk given as /dev/NAME is accepted"},
      {{"/tmp/sda"}, "only a disk given as /dev/NAME is accepted"},
      {{"/dev/../etc/shadow"}, "'..' is not accepted"},
      {{"/dev/.."}, "'..' is not accepted"},
      {{"/dev/disk/by-id/ata-Samsung_SSD_860"}, "only a device directly under /dev is accepted"},
      {{"/dev/"}, "not a disk name"},
      {{"/dev/SDA"}, "not a disk name"},
      {{"/dev/sda;reboot"}, "not a disk name"},
      {{"/dev/sda -d sat"}, "not a disk name"},
      {{"/dev/sd\x1b[2Ja"}, "refused \"/dev/sd?[2Ja\": not a disk name"},
      {{"/dev/sda1"}, "sda1 is a partition, not a whole disk"},
      {{"/dev/loop0"}, "loop0 is not a hardware disk"},
      {{"/dev/nvme9n1"}, "nvme9n1 is not a disk listed in /sys/block"},
      {{"/dev/sdb"}, "/dev/sdb is a symlink"},
      {{"/dev/sdc"}, "/dev/sdc is not the device /sys/block lists as sdc"},
      {{"/dev/sdd"}, "/dev/sdd is not a block device"},
      {{"/dev/sde"}, "/dev/sde does not exist"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args.join(' ').toStdString());
    const HelperRun run = runHelper(c.args);
    // Every refusal uses the same status, 64, and prints nothing on stdout, so a caller cannot
    // mistake one for a report.
    EXPECT_EQ(run.exit, 64);
    EXPECT_TRUE(run.out.isEmpty());
    EXPECT_THAT(run.err.toStdString(), HasSubstr("corvell-smart-helper: "));
    EXPECT_THAT(run.err.toStdString(), HasSubstr(c.why));
  }
  // Checked after the whole table: none of the requests may have reached smartctl.
  EXPECT_TRUE(smartctlCalls(m).isEmpty()) << smartctlCalls(m).join(' ').toStdString();
}

TEST(SmartHelper, RunsSmartctlWithFixedArgumentsAndACleanEnvironment) {
  FixtureSysroot m;
  buildMachine(m);
  installSmartctl(m);
  const QByteArray report = test::fixture("smartctl/sata_ssd.json");
  // smartctl sets bits in its exit status even when the report is complete, so 4 together with
  // valid JSON must pass through unchanged.
  answer(m, "sda", report, 4);
  QProcessEnvironment noise;
  // LD_PRELOAD would load foreign code into a program started as root, so it must not reach
  // smartctl. The second variable stands for any other inherited name.
  noise.insert("LD_PRELOAD", "/tmp/evil.so");
  noise.insert("SMARTCTL_EXTRA", "x");
  const HelperRun run = runHelper({"/dev/sda"}, noise);
  EXPECT_EQ(run.exit, 4);  // smartctl's own status bits
  EXPECT_EQ(run.out, report);
  // The complete argument list. The device path carries the fixture's root because the test build
  // prefixes it.
  EXPECT_EQ(test::readFile(m.root() + "/usr/sbin/calls/sda.args"),
            "-j\n--all\n" + (m.root() + "/dev/sda").toUtf8() + "\n");
  QStringList env = QString::fromUtf8(test::readFile(m.root() + "/usr/sbin/calls/sda.env"))
                        .split('\n', Qt::SkipEmptyParts);
  // The recording shell adds PWD, SHLVL and _ by itself. They have to go before the comparison,
  // which is exact and so also catches unexpected extra variables.
  env.removeAll("PWD=" + QDir::currentPath());  // the shell's own
  env.removeIf([](const QString& line) { return line.startsWith("SHLVL=") || line.startsWith("_="); });
  env.sort();
  EXPECT_EQ(env, (QStringList{"LC_ALL=C", "PATH=/usr/sbin:/usr/bin:/sbin:/bin"}));
}

TEST(SmartHelper, StopsAHungSmartctlAndSaysWhenItIsMissing) {
  FixtureSysroot m;
  buildMachine(m);
  installSmartctl(m);
  test::writeFile(m.root() + "/usr/sbin/answers/sda.hang", "");
  QProcessEnvironment quick;
  // Lowers the helper's limit to 300 ms, so the test need not sit through the normal one.
  quick.insert("CORVELL_SMART_HELPER_LIMIT_MS", "300");
  const HelperRun hung = runHelper({"/dev/sda"}, quick);
  // A status of its own for the time limit, apart from 64 for a refusal and 69 for missing data.
  EXPECT_EQ(hung.exit, 124);
  EXPECT_THAT(hung.err.toStdString(), HasSubstr("smartctl did not answer"));

  QFile::remove(m.root() + "/usr/sbin/smartctl");
  const HelperRun missing = runHelper({"/dev/sda"});
  EXPECT_EQ(missing.exit, 69);
  EXPECT_THAT(missing.err.toStdString(), HasSubstr("smartctl is not installed"));
  // Without smartctl an NVMe disk's log page is read directly; a file has none to give.
  const HelperRun nvme = runHelper({"/dev/nvme0n1"});
  EXPECT_EQ(nvme.exit, 69);
  EXPECT_THAT(nvme.err.toStdString(), HasSubstr("cannot read the NVMe health log"));
}

TEST(SmartHelper, AnswersAsTheScannerReadsThem) {
  using linuxsys::SmartHelperAnswer;
  using linuxsys::readSmartHelperAnswer;
  // The three values are exit status, stdout and stderr. Readable JSON decides the kind: status 4
  // and a warning on stderr do not turn the report into a failure.
  const SmartHelperAnswer report =
      readSmartHelperAnswer({4, R"({"device":{"name":"/dev/sda"}})", "smartctl warning"});
  EXPECT_EQ(report.kind, SmartHelperAnswer::smartctl);
  EXPECT_EQ(report.exitCode, 4);
  EXPECT_EQ(report.data["device"]["name"], "/dev/sda");

  // Two bytes that are not zero are enough to show that the page survives the trip through hex in
  // the right positions.
  nvme::LogPage page{};
  page[3] = 100;  // available spare
  page[5] = 7;    // percentage used
  QString hex = QString::fromLatin1(QByteArray(reinterpret_cast<const char*>(page.data()),
                                               static_cast<int>(page.size())).toHex());
  const SmartHelperAnswer log =
      readSmartHelperAnswer({0, "{\"corvell_nvme_health_log\":\"" + hex + "\"}\n", ""});
  // Has to stop the test on a mismatch, because the next line dereferences page, which is only
  // there for this kind.
  ASSERT_EQ(log.kind, SmartHelperAnswer::nvmeLog);
  EXPECT_EQ(*log.page, page);
  // "00" decodes to a single byte. A page of the wrong length is a failure, not a log filled up
  // with zeros.
  EXPECT_EQ(readSmartHelperAnswer({0, "{\"corvell_nvme_health_log\":\"00\"}", ""}).kind,
            SmartHelperAnswer::failed);

  // The program name in front and the newline at the end are dropped from the message.
  const SmartHelperAnswer refused = readSmartHelperAnswer(
      {64, "", "corvell-smart-helper: refused \"/dev/sda1\": sda1 is a partition, not a whole disk\n"});
  EXPECT_EQ(refused.kind, SmartHelperAnswer::failed);
  EXPECT_EQ(refused.message, "refused \"/dev/sda1\": sda1 is a partition, not a whole disk");
}

// What pkexec and the helper say when there is no SMART data, and what the person reads instead;
// the tool's own words stay for the scan log.
TEST(SmartHelper, FailuresInAPersonsWords) {
  using linuxsys::SmartHelperAnswer;
  struct Row {
    int exit;
    const char* stdErr;
    SmartHelperAnswer::Kind kind;
    const char* shown;
    const char* raw;
  };
  // Status 127 alone does not say what went wrong: stderr separates a missing polkit, a missing
  // agent, a broken pkexec and a real refusal. Only "Not authorized" and status 126 give denied;
  // the others are failed. Where stderr is empty, raw falls back to the exit code, so the log
  // still has something to show.
  const Row rows[] = {
      // No polkit daemon to ask is not a refusal.
      {127,
       "Error getting authority: Error initializing authority: Could not connect: No such file or "
       "directory\n",
       SmartHelperAnswer::failed,
       "SMART data needs administrator rights, and the system's authorization service (polkit) "
       "is not running: start it, or run corvell-scan with sudo",
       "Error getting authority: Error initializing authority: Could not connect: No such file or "
       "directory"},
      {127, "Error executing command as another user: No authentication agent found.\n",
       SmartHelperAnswer::failed,
       "SMART data needs administrator rights, and nothing in this session can ask for a "
       "password (no polkit authentication agent): scan from the desktop session, or run "
       "corvell-scan with sudo",
       "Error executing command as another user: No authentication agent found."},
      {127, "pkexec must be setuid root\n", SmartHelperAnswer::failed,
       "SMART data needs administrator rights, and pkexec cannot grant them (it is not installed "
       "setuid root): reinstall the pkexec package, or run corvell-scan with sudo",
       "pkexec must be setuid root"},
      {127, "", SmartHelperAnswer::failed,
       "SMART data needs administrator rights, and pkexec could not ask for them: run "
       "corvell-scan with sudo",
       "exit code 127"},
      {127, "Error executing command as another user: Not authorized\n", SmartHelperAnswer::denied,
       "reading SMART data was not authorised: an administrator has to allow it, or run "
       "corvell-scan with sudo",
       "Error executing command as another user: Not authorized"},
      {126, "", SmartHelperAnswer::denied,
       "reading SMART data was not authorised (the password prompt was dismissed): scan again to "
       "be asked again",
       "exit code 126"},
      {69, "corvell-smart-helper: smartctl is not installed\n", SmartHelperAnswer::failed,
       "smartctl is not installed: install the smartmontools package",
       "corvell-smart-helper: smartctl is not installed"},
      {64, "corvell-smart-helper: refused \"/dev/sda1\": sda1 is a partition, not a whole disk\n",
       SmartHelperAnswer::failed, "refused \"/dev/sda1\": sda1 is a partition, not a whole disk",
       "corvell-smart-helper: refused \"/dev/sda1\": sda1 is a partition, not a whole disk"},
      {1, "segfault", SmartHelperAnswer::failed, "the SMART helper failed: segfault", "segfault"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.stdErr);
    const SmartHelperAnswer answer = linuxsys::readSmartHelperAnswer({row.exit, "", row.stdErr});
    EXPECT_EQ(answer.kind, row.kind);
    EXPECT_EQ(answer.message, row.shown);
    EXPECT_EQ(answer.raw, row.raw);
  }
}

// smartctl's messages about a disk it could not read, as the drive's issue line says them.
TEST(SmartHelper, SmartctlMessagesInAPersonsWords) {
  // The texts are matched by what they contain, since device names and bridge numbers vary. An
  // unknown message is quoted in full inside a general sentence, so nothing smartctl said is lost.
  const std::pair<const char*, const char*> rows[] = {
      {"", "smartctl gave no SMART data"},
      {"/dev/vda: Unable to detect device type",
       "smartctl cannot tell what kind of disk this is (virtual disks have no SMART data)"},
      {"Smartctl open device: /dev/sda failed: Permission denied",
       "SMART data needs root (run with sudo)"},
      {"/dev/sdb: Unknown USB bridge [0x152d:0x0578 (0x214)]",
       "the disk sits behind a USB adapter that does not pass SMART data on"},
      {"Smartctl open device: /dev/sdc failed: No such device",
       "the disk was gone when smartctl looked: scan again"},
      {"Read Device Identity failed: scsi error unsupported field in scsi command",
       "smartctl could not read it (Read Device Identity failed: scsi error unsupported field in "
       "scsi command)"},
  };
  for (const auto& [said, shown] : rows)
    EXPECT_EQ(linuxsys::smartctlFailureWords(said), shown) << said;
}

// The scanner as a user who is not root, with the helper installed: a stand-in pkexec on PATH
// runs the helper (unprivileged) the way pkexec would after polkit said yes, or refuses.
class ScannerThroughHelper : public ::testing::Test {
 protected:
  void SetUp() override {
    buildMachine(m_);
    // Only the two real disks: the odd nodes are for the refusal table.
    for (const char* odd : {"sdb", "sdc", "sdd", "sde", "loop0"}) QFile::remove(m_.root() + "/sys/block/" + odd);
    installSmartctl(m_);
    const QString libexec = m_.root() + "/usr/libexec/corvell";
    QDir().mkpath(libexec);
    // A link to the test build at the place inside the machine where the helper is installed.
    // Since helper_ is only a link, a test can remove it without touching the program.
    QFile::link(QStringLiteral(CORVELL_SMART_HELPER_EXE), libexec + "/corvell-smart-helper");
    helper_ = libexec + "/corvell-smart-helper";
  }

  // Each call first adds its arguments as one line to pkexec.calls and then runs body. Recording
  // comes first, so calls that body refuses are counted too.
  void pkexec(const QByteArray& body) {
    test::writeScript(bin_.filePath("pkexec"),
                      "#!/bin/sh\nprintf '%s\\n' \"$*\" >> \"" + bin_.filePath("pkexec.calls").toUtf8() +
                          "\"\n" + body);
  }
  QStringList pkexecCalls() {
    return QString::fromUtf8(test::readFile(bin_.filePath("pkexec.calls"))).split('\n', Qt::SkipEmptyParts);
  }
  DriveScan scan(LinuxPlatformScanner& scanner) {
    return QCoro::waitFor(scanner.scanDrives());
  }

  FixtureSysroot m_;
  test::TempDir bin_;
  // Depends on bin_, so it must stay declared after it: members are built in order of declaration,
  // and the folder has to exist before its path goes in front of PATH.
  test::ScopedPathPrepend path_{bin_.path()};
  QString helper_;
};

TEST_F(ScannerThroughHelper, ReadsEveryDiskThroughTheHelper) {
  // Exits with 99 unless the first argument is --disable-internal-agent, then drops it and runs
  // the rest, the helper and its disk, in the shell's place. The helper's output and status thus
  // reach the scanner unchanged.
  pkexec("[ \"$1\" = --disable-internal-agent ] || exit 99\nshift\nexec \"$@\"\n");
  answer(m_, "sda", test::fixture("smartctl/sata_ssd.json"));
  answer(m_, "nvme0n1", test::fixture("smartctl/nvme.json"));
  LinuxPlatformScanner scanner(
      [](const std::string&) {
        return std::optional<linuxsys::FileSystemSpace>(
            linuxsys::FileSystemSpace{100 * kGiBytes, 0});
      },
      /*root=*/false);
  const DriveScan result = scan(scanner);
  const std::vector<DriveInfo>& drives = result.drives;
  ASSERT_EQ(drives.size(), 2u);
  for (const DriveInfo& drive : drives) {
    SCOPED_TRACE(drive.model);
    EXPECT_EQ(drive.healthSource, HealthSource::smartctl);
    EXPECT_GT(drive.healthPercent, 0);
  }
  QStringList calls = pkexecCalls();
  // Sorted because the order in which the disks are asked is not part of what is tested. The exact
  // list still proves one call per disk.
  calls.sort();
  EXPECT_EQ(calls, (QStringList{"--disable-internal-agent " + helper_ + " /dev/nvme0n1",
                                "--disable-internal-agent " + helper_ + " /dev/sda"}));
  EXPECT_FALSE(result.diagnostics.notice.has_value());
  // There is no smartctl on the test's own PATH script folder; the answers that came through the
  // helper are enough to report it as available.
  EXPECT_EQ(result.diagnostics.smartctlAvailable, true);
}

TEST_F(ScannerThroughHelper, ARefusalIsAskedOnceAndExplained) {
  pkexec("echo 'Error executing command as another user: Not authorized' >&2\nexit 127\n");
  LinuxPlatformScanner scanner({}, /*root=*/false);
  const DriveScan result = scan(scanner);
  const std::vector<DriveInfo>& drives = result.drives;
  ASSERT_EQ(drives.size(), 2u);
  for (const DriveInfo& drive : drives) {
    EXPECT_EQ(drive.healthSource, HealthSource::unavailable);
    EXPECT_EQ(drive.issues.back(),
              "No SMART data: reading SMART data was not authorised: an administrator has to "
              "allow it, or run corvell-scan with sudo");
  }
  // One call for two disks: after the first refusal the second disk takes over the same answer, so
  // the person is not asked for a password again.
  EXPECT_EQ(pkexecCalls().size(), 1);
  EXPECT_EQ(result.diagnostics.notice, LinuxPlatformScanner::kNotAuthorisedNotice);
}

// Where polkit does not run, each disk says what is missing and what to do; pkexec's own words
// are in the scan log for whoever helps.
TEST_F(ScannerThroughHelper, NoPolkitIsSaidPlainlyAndLoggedAsPkexecSaidIt) {
  test::TempDir data;
  // Set before the scan, so that scan_log.txt lands in the temporary folder where the test reads
  // it back.
  const test::ScopedEnv dataEnv("CORVELL_DATA_DIR", data.path());
  // Done before and after the scan, so that logger state from one test does not carry over into
  // another, least of all a temporary folder that is gone by then.
  ScanLogger::resetForTesting();
  pkexec(
      "echo 'Error getting authority: Error initializing authority: Could not connect: No such "
      "file or directory' >&2\nexit 127\n");
  LinuxPlatformScanner scanner({}, /*root=*/false);
  const DriveScan result = scan(scanner);
  ASSERT_EQ(result.drives.size(), 2u);
  for (const DriveInfo& drive : result.drives) {
    EXPECT_EQ(drive.issues.back(),
              "No SMART data: SMART data needs administrator rights, and the system's "
              "authorization service (polkit) is not running: start it, or run corvell-scan with "
              "sudo");
  }
  // The log must hold pkexec's raw sentence with the disk's name, while the issue line above holds
  // only the plain wording.
  const QString log = QString::fromUtf8(test::readFile(data.filePath("scan_log.txt")));
  EXPECT_THAT(log.toStdString(),
              HasSubstr("SMART helper gave nothing for /dev/sda: Error getting authority: Error "
                        "initializing authority: Could not connect: No such file or directory"));
  ScanLogger::resetForTesting();
}

TEST_F(ScannerThroughHelper, WithoutTheHelperOrAsRootSmartctlRunsAsBefore) {
  // Nothing in this test may call pkexec. If something does, the call is recorded and then fails
  // with 99.
  pkexec("exit 99\n");
  // smartctl on PATH is refused the device, as for a normal user without the helper.
  test::writeScript(bin_.filePath("smartctl"),
                    "#!/bin/sh\ncase \"$*\" in --version) echo 'smartctl 7.3';; --scan*) echo '{}';;\n"
                    "*) echo '{\"smartctl\":{\"messages\":[{\"string\":\"Smartctl open device: "
                    "failed: Permission denied\"}]}}'; exit 2;; esac\n");
  // Deletes the link only. With no helper to start, the scanner has to use smartctl from PATH even
  // though pkexec is there.
  QFile::remove(helper_);
  {
    LinuxPlatformScanner scanner({}, /*root=*/false);
    const DriveScan result = scan(scanner);
    const std::vector<DriveInfo>& drives = result.drives;
    ASSERT_EQ(drives.size(), 2u);
    EXPECT_EQ(drives[0].issues.back(), "No SMART data: SMART data needs root (run with sudo)");
    // A different notice from the one after a polkit refusal: here nobody was asked, so the advice
    // is to run as root.
    EXPECT_EQ(result.diagnostics.notice, LinuxPlatformScanner::kNeedsRootNotice);
  }
  // Puts the helper back, so in the second scan being root is the only reason not to use it.
  QFile::link(QStringLiteral(CORVELL_SMART_HELPER_EXE), helper_);
  LinuxPlatformScanner asRoot({}, /*root=*/true);
  scan(asRoot);
  // Covers both scans, since the call file is not cleared between them.
  EXPECT_TRUE(pkexecCalls().isEmpty());
}

}  // namespace
}  // namespace corvell
