/*
 * Runs the Windows benchmark against a scripted powershell.exe and checks what its output turns
 * into: a result, no result with one log line saying why, or an error thrown to the caller. A test
 * creates a BenchmarkEnvironment, normally scripts an answer for a disk number, and then calls
 * bench with that number. Afterwards the same environment supplies the recorded calls, the log
 * lines and the files left in the temporary folder.
 */
#include "platform/windows/disk_benchmark.h"

#include <gtest/gtest.h>

#include <QFileInfo>
#include <QRegularExpression>

#include "platform/windows/benchmark_test_support.h"

namespace corvell::test {
namespace {

using Result = std::optional<SpeedTestResult>;

// Keeps three outcomes apart: error is set when the run threw, value holds an empty optional when
// the benchmark gave no result, and value holds a filled one on success. That is why the tests
// check error first and then look through two levels of optional.
Outcome<Result> bench(int disk, std::int64_t capacity) {
  return QCoro::waitFor(capture(WindowsBenchmark::runBenchmark(disk, capacity)));
}

constexpr std::int64_t kOneTb = 1000204886016;  // 931.5 GiB

TEST(WindowsBenchmark, TurnsTheScriptOutputIntoAResult) {
  BenchmarkEnvironment env;
  // The last three numbers are the overall average latency, the 95th percentile latency and the
  // average speed. They fit the zones: (0.08 + 0.09 + 3.4) / 3 = 1.19 and (2100.5 + 1980.25 + 420)
  // / 3 = 1500.25.
  env.answer(1, successJson("2100.5,1980.25,420.0", "0.08,0.09,3.4", 1.19, 3.4, 1500.25));

  // Gives testedAt a lower bound, since its exact value cannot be known.
  const auto before = std::chrono::system_clock::now();
  const Outcome<Result> o = bench(1, kOneTb);
  ASSERT_FALSE(o.error) << errorText(o.error);
  ASSERT_TRUE(o.value && *o.value);
  const SpeedTestResult& r = **o.value;
  // The overall values also fill the sequential and random latency fields. The 99th percentile and
  // the health percentage have no source in this output and stay 0.
  EXPECT_EQ(r.sequentialReadMbps, 1500.25);
  EXPECT_EQ(r.randomLatencyAvgMs, 1.19);
  EXPECT_EQ(r.randomLatencyP95Ms, 3.4);
  EXPECT_EQ(r.randomLatencyP99Ms, 0.0);
  EXPECT_EQ(r.speedHealthPercent, 0.0);
  EXPECT_GE(r.testedAt, before);
  EXPECT_EQ(r.drivePath, "\\\\.\\PhysicalDrive1");
  EXPECT_EQ(r.zoneSequentialMbps, (std::vector<double>{2100.5, 1980.25, 420.0}));
  EXPECT_EQ(r.zoneRandomLatencyMs, (std::vector<double>{0.08, 0.09, 3.4}));
  EXPECT_EQ(r.overallAvgLatencyMs, 1.19);
  EXPECT_EQ(r.overallP95LatencyMs, 3.4);
  EXPECT_EQ(r.overallAvgSpeedMbps, 1500.25);

  // One run, eleven arguments, script and output named alike in the temporary folder, the name
  // from the system's random source (64 bits) so no one can lay a file or link there first.
  const auto calls = env.tools().calls("powershell.exe");
  ASSERT_EQ(calls.size(), 1);
  const QStringList& args = calls[0].args;
  // Fatal on failure, because the arguments are read by index up to args[10] below.
  ASSERT_EQ(args.size(), 11);
  EXPECT_EQ(args.mid(0, 4), (QStringList{"-NoProfile", "-ExecutionPolicy", "Bypass", "-File"}));
  EXPECT_EQ(args.mid(5, 5),
            (QStringList{"-DiskNumber", "1", "-CapacityBytes", "1000204886016", "-OutPath"}));
  // Sixteen hexadecimal digits of 4 bits each make up the 64 random bits. They are captured so
  // that the names of script and output can be compared.
  const QRegularExpression name("^cv3_bench_1_([0-9a-f]{16})\\.(ps1|json)$");
  const auto script = name.match(QFileInfo(args[4]).fileName());
  const auto output = name.match(QFileInfo(args[10]).fileName());
  ASSERT_TRUE(script.hasMatch() && output.hasMatch()) << args.join(' ').toStdString();
  EXPECT_EQ(script.captured(2), "ps1");
  EXPECT_EQ(output.captured(2), "json");
  EXPECT_EQ(script.captured(1), output.captured(1));
  EXPECT_EQ(QFileInfo(args[4]).absolutePath(), env.tempDir());
  EXPECT_EQ(QFileInfo(args[10]).absolutePath(), env.tempDir());

  // The script ran as carried; Windows PowerShell reads a BOM-less script as ANSI.
  EXPECT_EQ(calls[0].script, QByteArray(WindowsBenchmark::scriptText()));
  // A clear top bit in each byte means plain ASCII, which reads the same as ANSI and as UTF-8.
  for (char c : calls[0].script) ASSERT_EQ(static_cast<unsigned char>(c) & 0x80, 0);

  EXPECT_TRUE(env.leftovers().isEmpty()) << env.leftovers().join(' ').toStdString();
  // The size in the first line is the capacity divided by 1024 three times: 1000204886016 /
  // 1073741824 = 931.5.
  EXPECT_EQ(env.logMessages(),
            (QStringList{"[Bench] Starting benchmark on PhysicalDrive1 (931.5 GB)",
                         "[Bench] Benchmark complete for PhysicalDrive1: avgLat=1.19ms, "
                         "p95Lat=3.4ms, avgSpeed=1500.25MB/s, zones=[0.08, 0.09, 3.4]"}));
}

TEST(WindowsBenchmark, ToleratesMissingMembersAndAByteOrderMark) {
  BenchmarkEnvironment env;
  // Only success and the latency list are present. The missing speed list becomes an empty vector
  // and the missing numbers become 0.0, so the run still counts as a result.
  env.answer(0, "\xEF\xBB\xBF{\"success\": true, \"zoneRandomLatencyMs\": [0.1, 0.2, 0.3]}");
  // The LL suffix is needed: 256 GiB does not fit a 32-bit int, so shifting a plain 256 by 30
  // would overflow.
  const Outcome<Result> o = bench(0, 256LL << 30);
  ASSERT_FALSE(o.error) << errorText(o.error);
  ASSERT_TRUE(o.value && *o.value);
  EXPECT_TRUE((*o.value)->zoneSequentialMbps.empty());
  EXPECT_EQ((*o.value)->zoneRandomLatencyMs, (std::vector<double>{0.1, 0.2, 0.3}));
  EXPECT_EQ((*o.value)->overallAvgSpeedMbps, 0.0);
  EXPECT_EQ((*o.value)->sequentialReadMbps, 0.0);
}

// Every reported failure: no result, one line saying why, nothing left behind.
TEST(WindowsBenchmark, ReportedFailuresGiveNoResult) {
  // Each case arranges a new environment, so scripted answers and log lines do not carry over to
  // the next one.
  struct Case {
    const char* name;
    std::function<void(BenchmarkEnvironment&)> arrange;
    QString line;
  };
  // Only the JSON value true counts as success. The text "yes" takes the failure path, where the
  // absent error member is printed as null.
  const std::vector<Case> cases = {
      {"non-zero exit",
       [](BenchmarkEnvironment& env) {
         env.tools().onGlob("powershell.exe", "*").err("Access is denied.").exit(1);
       },
       "[Bench] Benchmark PowerShell failed for PhysicalDrive2: Access is denied."},
      {"no output file",
       [](BenchmarkEnvironment& env) { env.tools().onGlob("powershell.exe", "*"); },
       "[Bench] Benchmark output file missing for PhysicalDrive2"},
      {"script failure",
       [](BenchmarkEnvironment& env) {
         // A raw string leaves the backslashes to the JSON parser, while in the expected line the
         // compiler resolves the same escapes; both end up as the same text.
         env.answer(2, R"({"zoneSequentialMbps":[],"zoneRandomLatencyMs":[],)"
                       R"("overallAvgLatencyMs":null,"overallP95LatencyMs":null,)"
                       R"("overallAvgSpeedMbps":null,"success":false,)"
                       R"("error":"Acc\u00e8s refus\u00e9 au chemin"})");
       },
       "[Bench] Benchmark reported failure for PhysicalDrive2: Acc\u00e8s refus\u00e9 au chemin"},
      {"success not true", [](BenchmarkEnvironment& env) { env.answer(2, R"({"success":"yes"})"); },
       "[Bench] Benchmark reported failure for PhysicalDrive2: null"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    BenchmarkEnvironment env;
    c.arrange(env);
    const Outcome<Result> o = bench(2, 500LL << 30);
    ASSERT_FALSE(o.error) << errorText(o.error);
    ASSERT_TRUE(o.value);
    EXPECT_FALSE(*o.value);
    const QStringList log = env.logMessages();
    // The start line and the reason, nothing more. Fatal on failure, as the second line is read
    // next.
    ASSERT_EQ(log.size(), 2);
    EXPECT_EQ(log[1], c.line);
    EXPECT_TRUE(env.leftovers().isEmpty()) << env.leftovers().join(' ').toStdString();
  }
}

// A run past the limit is no measurement: no zeros that would read as a slow drive, and the
// still-running PowerShell does not stay behind reading the disk.
TEST(WindowsBenchmark, TimeOutKillsPowerShellAndGivesNoResult) {
  BenchmarkEnvironment env;
  // The process does not end by itself, so only the time limit can finish this run.
  env.tools().onGlob("powershell.exe", BenchmarkEnvironment::callPattern(3)).hang();
#ifdef Q_OS_WIN
  ScopedTimeScale fast(0.02);  // 120 s -> 2.4 s: under Wine a stand-in takes a while to start
#else
  ScopedTimeScale fast(0.002);  // 120 s -> 240 ms
#endif

  const Outcome<Result> o = bench(3, 128LL << 30);
  ASSERT_FALSE(o.error) << errorText(o.error);
  ASSERT_TRUE(o.value);
  EXPECT_FALSE(*o.value);
  // The message names the full limit of 120 s, whatever the time scale. If the line is absent,
  // value(1) gives an empty string instead of reading past the end.
  EXPECT_EQ(env.logMessages().value(1),
            "[Bench] Benchmark timed out after 120s for PhysicalDrive3 \u2014 skipping");
  EXPECT_TRUE(env.leftovers().isEmpty()) << env.leftovers().join(' ').toStdString();

  const auto calls = env.tools().calls("powershell.exe");
  ASSERT_EQ(calls.size(), 1);
  // Without a process id the check below would prove nothing.
  ASSERT_NE(calls[0].pid, 0);
  EXPECT_FALSE(processRuns(calls[0].pid)) << "powershell.exe still running";
}

// Unexpected errors reach the caller, and still leave nothing behind.
TEST(WindowsBenchmark, UnexpectedErrorsPassToTheCaller) {
  struct Case {
    const char* name;
    QByteArray output;
  };
  // A reported failure ends in a log line, but output of the wrong form is thrown. The zone list
  // with a text in the middle must be refused whole, not shortened to the two numbers around it.
  for (const Case& c : std::vector<Case>{
           {"not JSON", "Zugriff verweigert"},
           {"not an object", "[1,2,3]"},
           {"non-number zone", R"({"success":true,"zoneSequentialMbps":[1,"2",3]})"},
           {"non-number overall", R"({"success":true,"overallAvgSpeedMbps":"fast"})"},
           // Printing such an "error" in the failure line would exhaust the stack.
           {"nested too deep", "{\"success\":false,\"error\":" + QByteArray(100000, '[') +
                                   QByteArray(100000, ']') + "}"},
       }) {
    SCOPED_TRACE(c.name);
    BenchmarkEnvironment env;
    env.answer(4, c.output);
    const Outcome<Result> o = bench(4, 64LL << 30);
    EXPECT_TRUE(o.error);
    EXPECT_TRUE(env.leftovers().isEmpty()) << env.leftovers().join(' ').toStdString();
  }

  // With an empty folder as the whole PATH there is no powershell.exe to start. The path object is
  // created after the environment and destroyed before it, so changes are undone in reverse order.
  BenchmarkEnvironment env;
  TempDir emptyBin;
  ScopedPathOnly path(emptyBin.path());
  const Outcome<Result> o = bench(4, 64LL << 30);
  EXPECT_TRUE(o.error) << "PowerShell missing must not pass as a result";
  EXPECT_TRUE(env.leftovers().isEmpty()) << env.leftovers().join(' ').toStdString();
}

TEST(WindowsBenchmark, UnwritableScriptPassesToTheCaller) {
  BenchmarkEnvironment env;
#ifdef Q_OS_WIN
  // A temporary folder that does not exist: nothing can be created there.
  ScopedTempPath tmp(QDir(env.tempDir()).filePath("missing"));
#else
  // Nobody, not even root, can create files there (a missing TMPDIR would read as "/").
  ScopedTempPath tmp(QStringLiteral("/proc"));
#endif
  const Outcome<Result> o = bench(5, 64LL << 30);
  EXPECT_TRUE(o.error);
  // The script file has to be written before the process can start, so a failure there must leave
  // no PowerShell call.
  EXPECT_TRUE(env.tools().calls("powershell.exe").isEmpty());
}

}  // namespace
}  // namespace corvell::test
