#include "platform/windows/reliability_counter.h"

#include <gtest/gtest.h>
#include <qcoro/qcorotask.h>

#include <QDir>
#include <cstdint>
#include <limits>

#include "platform/windows/scan_log_capture.h"
#include "platform/windows/system_tools.h"
#include "support/fake_tools.h"

namespace corvell {
namespace {

using test::FakeTools;
using test::scanLogMessages;
using test::ScopedEnv;
using test::ScopedExecutableDir;
using test::ScopedTimeScale;
using test::TempDir;

using Lines = std::vector<std::string>;

// The first star takes in the temporary folder and the second the part of the file name that
// differs from call to call.
const QString kAnyScript = "-NoProfile -ExecutionPolicy Bypass -File *cv3_wmi_*.ps1";

class ReliabilityCounterTest : public ::testing::Test {
 protected:
  // The tests compare the log as a whole, so a single line kept from an earlier test would fail
  // them.
  void SetUp() override {
    ScanLogger::resetForTesting();
    ScanLogger::clear();
  }
  void TearDown() override { ScanLogger::resetForTesting(); }

  // Looks for the same name prefix as kAnyScript; an empty list means the run removed its file.
  QStringList leftoverScripts() const {
    return QDir(tmp_.path()).entryList({"cv3_wmi_*"}, QDir::Files);
  }

  // Order matters: the folders come before the overrides that take their paths. Destruction runs
  // backwards, so the overrides end while the folders still exist.
  TempDir exeDir_;
  TempDir tmp_;
  ScopedExecutableDir exe_{exeDir_.path()};
  test::ScopedTempPath tmpdir_{tmp_.path()};
  FakeTools tools_;
};

TEST_F(ReliabilityCounterTest, RunsTheScriptFileAndReadsTheCounters) {
  // Wear not reported: the other counters still count.
  const QByteArray json =
      "{\r\n    \"wearPresent\":  false,\r\n    \"wear\":  null,\r\n    \"temperature\":  41,\r\n"
      "    \"readErrorsUncorrected\":  0,\r\n    \"writeErrorsUncorrected\":  2,\r\n"
      "    \"powerOnHours\":  1234.9\r\n}\r\n";
  tools_.onGlob("powershell.exe", kAnyScript).out(json);

  // A null wear becomes an absent value and not 0, while 1234.9 hours lose their fraction and
  // become 1234.
  EXPECT_EQ(QCoro::waitFor(getWindowsNvmeHealth(1)),
            (ReliabilityCounters{.wearPresent = false,
                                 .wear = std::nullopt,
                                 .temperature = 41,
                                 .readErrorsUncorrected = 0,
                                 .writeErrorsUncorrected = 2,
                                 .powerOnHours = 1234}));

  const auto calls = tools_.calls("powershell.exe");
  ASSERT_EQ(calls.size(), 1);
  ASSERT_EQ(calls[0].args.size(), 5);
  EXPECT_EQ(calls[0].args.mid(0, 4),
            (QStringList{"-NoProfile", "-ExecutionPolicy", "Bypass", "-File"}));
  EXPECT_EQ(QFileInfo(calls[0].args[4]).absolutePath(), QDir(tmp_.path()).absolutePath());
  EXPECT_EQ(calls[0].script, reliabilityCounterScript(1).toLatin1());
  EXPECT_TRUE(calls[0].script.startsWith(
      "$counter = Get-PhysicalDisk -DeviceNumber 1 | Get-StorageReliabilityCounter\n"));
  EXPECT_TRUE(leftoverScripts().isEmpty());

  // Only the ends of the output are trimmed; the line breaks inside the JSON stay in the one log
  // message.
  EXPECT_EQ(scanLogMessages(), Lines{"Windows NVMe raw output: " + json.trimmed().toStdString()});
}

// Numbers of any kind are taken; only a JSON true counts as wear present.
TEST_F(ReliabilityCounterTest, WearPresentOnlyForTrueAndNumbersTruncated) {
  tools_.onGlob("powershell.exe", kAnyScript)
      .out(R"({"wearPresent": 1, "wear": 3, "temperature": -2.7, "powerOnHours": 5,)"
           R"("readErrorsUncorrected": 1e30, "writeErrorsUncorrected": 18446744073709551615})");
  // Both 1e30 and 18446744073709551615 lie above 9223372036854775807, the largest int64_t, and are
  // held at that limit. Truncation goes toward zero, so -2.7 gives -2, and wear stays a
  // floating-point 3.0.
  constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
  EXPECT_EQ(QCoro::waitFor(getWindowsNvmeHealth(0)),
            (ReliabilityCounters{.wearPresent = false,
                                 .wear = 3.0,
                                 .temperature = -2,
                                 .readErrorsUncorrected = kMax,
                                 .writeErrorsUncorrected = kMax,
                                 .powerOnHours = 5}));
}

// Every way of failing: absent, one line saying why, no script left behind.
TEST_F(ReliabilityCounterTest, FailuresGiveAbsentAndOneLine) {
  // An empty log marks the cases that end in an exception, whose text after the prefix is left
  // open; the others must match their lines exactly.
  struct Case {
    const char* name;
    int exit;
    QByteArray out, err;
    Lines log;
  };
  // The JSON after the warning is valid by itself, yet the result is absent: the output is judged
  // from its first character. It is logged raw, with no exception line after it.
  const QByteArray warning = "WARNING: module not loaded\n{\"wearPresent\": true}";
  // Blank output counts as a failed query even with exit code 0. The second case shows that stderr
  // goes into the log untrimmed, with its line break.
  const Case cases[] = {
      {"no counter for the disk",
       0,
       "  \r\n",
       "",
       {"Windows NVMe health query failed: exitCode=0, stderr="}},
      {"non-zero exit",
       1,
       "{}",
       "Get-PhysicalDisk : No MSFT_PhysicalDisk objects found\r\n",
       {"Windows NVMe health query failed: exitCode=1, stderr=Get-PhysicalDisk : No "
        "MSFT_PhysicalDisk objects found\r\n"}},
      {"warning before the JSON",
       0,
       warning,
       "",
       {"Windows NVMe raw output: " + warning.toStdString()}},
      {"malformed JSON", 0, "{\"wear\": ", "", {}},
      {"wrong kind", 0, R"({"wearPresent": true, "temperature": "hot"})", "", {}},
      {"null counter", 0, R"({"wearPresent": true, "powerOnHours": null})", "", {}},
      {"wear as text", 0, R"({"wearPresent": true, "wear": "5"})", "", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScanLogger::clear();
    FakeTools tools;
    tools.onGlob("powershell.exe", kAnyScript).out(c.out).err(c.err).exit(c.exit);
    EXPECT_EQ(QCoro::waitFor(getWindowsNvmeHealth(2)), std::nullopt);
    const Lines log = scanLogMessages();
    if (c.log.empty()) {
      // Bad JSON: the raw output, then the exception.
      ASSERT_EQ(log.size(), 2);
      EXPECT_TRUE(log[1].starts_with("Windows NVMe health fallback exception: ")) << log[1];
    } else {
      EXPECT_EQ(log, c.log);
    }
    EXPECT_TRUE(leftoverScripts().isEmpty());
  }
}

TEST_F(ReliabilityCounterTest, TimeOutKillsTheRunAndRemovesTheScript) {
  ScopedTimeScale fast(0.002);  // 60 s -> 120 ms
  tools_.onGlob("powershell.exe", kAnyScript).hang();
  EXPECT_EQ(QCoro::waitFor(getWindowsNvmeHealth(3)), std::nullopt);
  // The message names the nominal limit of 60s, not the scaled time that really passed.
  EXPECT_EQ(scanLogMessages(),
            Lines{"Windows NVMe health fallback exception: Process timed out after 60s: " +
                  powerShellExe().toStdString()});
  EXPECT_TRUE(leftoverScripts().isEmpty());
}

TEST_F(ReliabilityCounterTest, ScriptThatCannotBeWrittenStartsNothing) {
  // This folder is never created, so writing the script fails before any process starts. The
  // failure must come back as an absent value and a log line, not as an exception to the caller.
  test::ScopedTempPath missing(tmp_.filePath("missing"));
  EXPECT_EQ(QCoro::waitFor(getWindowsNvmeHealth(0)), std::nullopt);
  const Lines log = scanLogMessages();
  ASSERT_EQ(log.size(), 1);
  EXPECT_TRUE(log[0].starts_with("Windows NVMe health fallback exception: ")) << log[0];
  EXPECT_TRUE(tools_.calls("powershell.exe").isEmpty());
}

// The per-drive runs start together: each must read its own disk's counters.
TEST_F(ReliabilityCounterTest, OverlappingCallsKeepTheirOwnScripts) {
#ifdef Q_OS_WIN
  GTEST_SKIP() << "Not in the Windows run: the stand-in answers with sh code that reads the "
                  "disk number out of the script; the Linux run covers it";
#endif
  // Answers from the script the call was given, after a pause that makes the runs overlap.
  tools_.onGlob("powershell.exe", kAnyScript)
      .delay(0.2)
      .run(
          "n=$(sed -n 's/.*-DeviceNumber \\([0-9]*\\) .*/\\1/p' \"$5\")\n"
          "echo \"{\\\"wearPresent\\\": true, \\\"wear\\\": $n, \\\"powerOnHours\\\": $n}\"\n");

  // A QCoro task runs as soon as it is called, up to its first wait, so both runs are under way
  // before either is awaited. With one shared script file, both could report the same disk number.
  auto first = getWindowsNvmeHealth(4);
  auto second = getWindowsNvmeHealth(7);
  const std::optional<ReliabilityCounters> a = QCoro::waitFor(std::move(first));
  const std::optional<ReliabilityCounters> b = QCoro::waitFor(std::move(second));
  ASSERT_TRUE(a && b);
  EXPECT_EQ(a->wear, 4.0);
  EXPECT_EQ(a->powerOnHours, 4);
  EXPECT_EQ(b->wear, 7.0);
  EXPECT_EQ(b->powerOnHours, 7);

  const auto calls = tools_.calls("powershell.exe");
  ASSERT_EQ(calls.size(), 2);
  // Argument 4 is the script's path; distinct names are what keeps the two runs apart.
  EXPECT_NE(calls[0].args[4], calls[1].args[4]);
  EXPECT_TRUE(leftoverScripts().isEmpty());
}

}  // namespace
}  // namespace corvell
