#include "platform/windows/benchmark_runner.h"

#include <gtest/gtest.h>

#include "core/health/performance_penalty.h"
#include "platform/windows/benchmark_test_support.h"

namespace corvell::test {
namespace {

// Blocks until the coroutine has finished, so a test can check its results in plain sequential
// code. Leaving out `progress` passes an empty callback, which the run has to accept.
std::vector<DriveInfo> runAll(std::vector<DriveInfo> drives, BenchmarkProgress progress = {}) {
  return QCoro::waitFor(runBenchmarks(std::move(drives), std::move(progress)));
}

// An NVMe map rated 97 (3 % used).
Json nvmeSmart() {
  return Json::parse(R"({"device":{"name":"/dev/nvme0","type":"nvme","protocol":"NVMe"},
    "model_name":"Fast NVMe 1TB",
    "nvme_smart_health_information_log":{"percentage_used":3,"media_errors":0,"temperature":310}})");
}

// A SATA SSD map rated 98: 4 reallocated sectors (2 points), life left 100 %.
Json sataSmart() {
  return Json::parse(R"({"model_name":"Plain SSD 500GB","rotation_rate":0,
    "ata_smart_attributes":{"table":[
      {"id":5,"name":"Reallocated_Sector_Ct","value":100,"raw":{"value":4}},
      {"id":231,"name":"SSD_Life_Left","value":100,"raw":{"value":0}}]}})");
}

// Health, SMART and benchmark fields are left unset here, so a figure found in them later came
// from the test or from the run. The capacity matters too: 1000204886016 / 1024^3 is the 931.5 GB
// expected in the log test.
DriveInfo drive(std::string letter, DriveType type, std::optional<int> disk) {
  DriveInfo d;
  d.letter = std::move(letter);
  d.model = "Drive " + d.letter;
  d.capacityBytes = 1000204886016;
  d.type = type;
  d.physicalDiskNumber = disk;
  return d;
}

// A record as the assessment leaves it after rating `smart`.
DriveInfo rated(DriveInfo d, Json smart, double health, std::vector<std::string> issues = {}) {
  d.rawSmartData = std::move(smart);
  d.healthPercent = health;
  // Derived from the figure, so the starting status agrees with the starting health and a changed
  // status after a run reflects the penalty.
  d.status = healthStatusFromPercent(health);
  d.issues = std::move(issues);
  d.healthEstimated = false;
  d.healthSource = HealthSource::smartctl;
  return d;
}

// The averages match the zones: 4500.75 / 3 = 1500.25 MB/s and 3.57 / 3 = 1.19 ms. The speed is
// well above the NVMe threshold, so the 20 points come from the uneven zones (10) and the 3.4 ms
// stall (10).
const QByteArray kUnevenNvme =
    successJson("2100.5,1980.25,420.0", "0.08,0.09,3.4", 1.19, 3.4, 1500.25);
// 180 MB/s lies below both the SATA (200) and the NVMe (300) threshold, so this answer costs 15
// points on either type. Zones are even and latency is low, which keeps the other two signs out.
const QByteArray kSlowSata = successJson("180,180,180", "0.08,0.08,0.08", 0.08, 0.08, 180);

// Three signs add up: low average speed 15, uneven zone speeds 10, a stalling zone 10. The cases
// take them alone, together and at their limits.
TEST(PerformancePenalty, AddsUpTheSlowUnevenAndStallingSigns) {
  struct Case {
    const char* name;
    DriveType type;
    std::optional<double> speed;
    std::optional<std::vector<double>> zoneSpeeds;
    std::optional<std::vector<double>> zoneLatencies;
    bool usb;
    double penalty;
  };
  // 250 MB/s separates the thresholds: 15 points on NVMe, none on SATA. Both limits are strict, as
  // exactly 200 MB/s and exactly 3.0 ms cost nothing. Stalls count once however many zones have
  // them: latencies of 4, 5 and 6 ms add 10, giving 15 + 10 + 10 = 35. Without an average speed
  // the uneven zones are ignored, but a 3.5 ms stall still costs its 10.
  const std::vector<Case> cases = {
      {"uneven NVMe with one stall", DriveType::nvme, 1500.25,
       std::vector<double>{2100.5, 1980.25, 420.0}, std::vector<double>{0.08, 0.09, 3.4}, false,
       20},
      {"slow SATA, even zones", DriveType::sataSsd, 180, std::vector<double>{180, 180, 180},
       std::vector<double>{0.08, 0.08, 0.08}, false, 15},
      {"NVMe threshold is 300", DriveType::nvme, 250, std::nullopt, std::nullopt, false, 15},
      {"SATA threshold is 200", DriveType::sataSsd, 250, std::nullopt, std::nullopt, false, 0},
      {"at the threshold is not slow", DriveType::sataSsd, 200, std::nullopt, std::nullopt, false,
       0},
      {"everything wrong: 35", DriveType::sataSsd, 100, std::vector<double>{10, 100, 190},
       std::vector<double>{4, 5, 6}, false, 35},
      {"3.0 ms is not a stall", DriveType::nvme, 2000, std::nullopt,
       std::vector<double>{3.0, 3.0, 3.0}, false, 0},
      {"zones judged only with a speed", DriveType::nvme, std::nullopt,
       std::vector<double>{10, 100, 190}, std::vector<double>{3.5}, false, 10},
      {"USB bridge never penalised", DriveType::sataSsd, 20, std::vector<double>{1, 20, 40},
       std::vector<double>{9}, true, 0},
      {"no figures", DriveType::nvme, std::nullopt, std::nullopt, std::nullopt, false, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    DriveInfo d = drive("C:", c.type, 0);
    d.speedAvgMbps = c.speed;
    d.zoneSpeedMbps = c.zoneSpeeds;
    d.zoneLatencyMs = c.zoneLatencies;
    d.isUsbBridge = c.usb;
    EXPECT_EQ(computePerformancePenalty(d), c.penalty);
  }
}

// Only internal SSDs with a disk number are read, strictly one after another, and each
// replaced record is reported as it is done.
TEST(RunBenchmarks, BenchmarksEligibleDrivesOneAtATime) {
  BenchmarkEnvironment env;
  // Each run takes long enough that two at once would overlap.
  env.answer(0, kSlowSata).delay(0.1);
  env.answer(2, kSlowSata).delay(0.1);

  DriveInfo usb = drive("E:", DriveType::sataSsd, 3);
  usb.isUsbBridge = true;
  // Each skipped entry has one disqualifying trait: hard disk, USB bridge, no disk number, empty
  // letter, unknown type. A letter of "-" does not disqualify, so disk 2 is read while disk 4,
  // with an empty letter, is not.
  const std::vector<DriveInfo> input = {
      drive("C:", DriveType::nvme, 0),
      drive("D:", DriveType::hdd, 1),
      usb,
      drive("-", DriveType::sataSsd, 2),
      drive("F:", DriveType::nvme, std::nullopt),
      drive("", DriveType::sataSsd, 4),
      drive("G:", DriveType::unknown, 5),
  };
  std::vector<std::size_t> reported;
  // The callback gets the position in the input list, not the disk number: disk 2 is reported as
  // 3. The speed check shows that the record passed is already the updated one.
  const std::vector<DriveInfo> out = runAll(input, [&](std::size_t i, const DriveInfo& d) {
    reported.push_back(i);
    EXPECT_TRUE(d.speedAvgMbps.has_value());
  });

  const auto calls = env.tools().calls("powershell.exe");
  QStringList disks;
  // Counting from 0, argument 6 is the value after -DiskNumber in the call pattern.
  for (const auto& call : calls) disks << call.args.value(6);
  EXPECT_EQ(disks, (QStringList{"0", "2"}));
  // Fatal on purpose, since the next lines index both calls.
  ASSERT_EQ(calls.size(), 2);
  // An end time of 0 would let the comparison below pass whatever the order of the runs.
  ASSERT_NE(calls[0].endedNs, 0u);
  EXPECT_GT(calls[1].startedNs, calls[0].endedNs) << "the second run started before the first ended";
  EXPECT_EQ(reported, (std::vector<std::size_t>{0, 3}));
  ASSERT_EQ(out.size(), input.size());
  EXPECT_EQ(out[0].speedAvgMbps, 180.0);
  EXPECT_EQ(out[3].speedAvgMbps, 180.0);
  for (std::size_t i : {1, 2, 4, 5, 6}) EXPECT_FALSE(out[i].speedAvgMbps) << i;
  EXPECT_TRUE(env.leftovers().isEmpty());
}

// The penalty is subtracted from the health already in the record, and only for some sources:
// smartctl and NVMe log ratings take it, while the reliability counters and CrystalDiskInfo
// ratings here keep health, status and issues untouched.
TEST(RunBenchmarks, RecalculatesSmartHealthWithTheSpeedPenalty) {
  struct Case {
    const char* name;
    DriveInfo drive;
    QByteArray answer;
    std::optional<double> health;
    HealthStatus status;
    std::vector<std::string> issues;
    bool estimated;
    std::optional<HealthSource> source;
  };
  // A complete SMART map is present, yet the rating is marked as an estimate from another source.
  // The map alone must therefore not be enough to trigger a recalculation.
  DriveInfo counters =
      rated(drive("C:", DriveType::nvme, 0), nvmeSmart(), 97, {"found by the scan"});
  counters.healthEstimated = true;
  counters.healthSource = HealthSource::reliabilityCounters;
  DriveInfo noSmart = drive("C:", DriveType::sataSsd, 0);
  noSmart.healthPercent = 90;
  noSmart.status = HealthStatus::good;
  noSmart.issues = {"found by the scan"};
  noSmart.healthSource = HealthSource::cdi;
  // This map has no wear figure and reports 0 media errors, while the record says 60 % and 8
  // errors. Rating the map again would lose both, so the expected 40 (60 - 20) and the kept issue
  // show that the stored verdict is the base.
  Json noFigure = nvmeSmart();
  noFigure["nvme_smart_health_information_log"].erase("percentage_used");
  DriveInfo fromIoctl = rated(drive("C:", DriveType::nvme, 0), noFigure, 60,
                              {"NVMe media/data-integrity errors: 8"});
  fromIoctl.healthSource = HealthSource::nvmeLog;
  // Rated from CrystalDiskInfo's readings; smartctl answered, but with an empty attribute table.
  DriveInfo fromCdi = drive("C:", DriveType::sataSsd, 0);
  fromCdi.rawSmartData = Json::parse(R"({"ata_smart_attributes":{"revision":1,"table":[]}})");
  fromCdi.healthPercent = 88.5;
  fromCdi.status = HealthStatus::caution;
  fromCdi.issues = {"Reallocated sectors: 23"};
  fromCdi.healthSource = HealthSource::cdi;

  // Worked results: 98 - 15 = 83 is caution, 97 - 20 = 77 is bad. New issue lines go after the
  // existing ones. The latency line quotes the average of 1.19 ms, not the 3.4 ms peak, and uneven
  // zones cost points without adding a line of their own.
  const std::vector<Case> cases = {
      {"slow SATA SSD",
       rated(drive("C:", DriveType::sataSsd, 0), sataSmart(), 98, {"Reallocated sectors: 4"}),
       kSlowSata,
       83,
       HealthStatus::caution,
       {"Reallocated sectors: 4", "Low speed: 180MB/s (threshold: 200MB/s)"},
       false,
       HealthSource::smartctl},
      {"uneven NVMe with a stall",
       rated(drive("C:", DriveType::nvme, 0), nvmeSmart(), 97),
       kUnevenNvme,
       77,
       HealthStatus::bad,
       {"High latency: 1.190ms"},
       false,
       HealthSource::smartctl},
      {"fast NVMe: no penalty, no penalty lines",
       rated(drive("C:", DriveType::nvme, 0), nvmeSmart(), 97),
       successJson("3000,3000,3000", "0.5,0.5,0.5", 0.5, 0.5, 3000),
       97,
       HealthStatus::good,
       {},
       false,
       HealthSource::smartctl},
      {"reliability counters keep their verdict",
       counters,
       kUnevenNvme,
       97,
       HealthStatus::good,
       {"found by the scan"},
       true,
       HealthSource::reliabilityCounters},
      {"no SMART map keeps its verdict",
       noSmart,
       kSlowSata,
       90,
       HealthStatus::good,
       {"found by the scan"},
       false,
       HealthSource::cdi},
      {"CrystalDiskInfo's rating stays beside an empty smartctl table",
       fromCdi,
       kSlowSata,
       88.5,
       HealthStatus::caution,
       {"Reallocated sectors: 23"},
       false,
       HealthSource::cdi},
      {"the NVMe log's rating takes the penalty too, whatever smartctl's map holds",
       fromIoctl,
       kUnevenNvme,
       40,
       HealthStatus::bad,
       {"NVMe media/data-integrity errors: 8", "High latency: 1.190ms"},
       false,
       HealthSource::nvmeLog},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh environment per case, because every case uses disk 0 and needs its own answer for
    // it.
    BenchmarkEnvironment env;
    env.answer(0, c.answer);
    const std::vector<DriveInfo> out = runAll({c.drive});
    ASSERT_EQ(out.size(), 1);
    const DriveInfo& d = out[0];
    EXPECT_EQ(d.healthPercent, c.health);
    EXPECT_EQ(d.status, c.status);
    EXPECT_EQ(d.issues, c.issues);
    EXPECT_EQ(d.healthEstimated, c.estimated);
    EXPECT_EQ(d.healthSource, c.source);
    // The figures are stored whatever happens to the health; the speed test's field is not.
    EXPECT_TRUE(d.latencyAvgMs && d.latencyP95Ms && d.speedAvgMbps && d.zoneLatencyMs &&
                d.zoneSpeedMbps);
    EXPECT_FALSE(d.speedResult);
    // The run changes the rating but must leave the SMART map it was based on as it was.
    EXPECT_EQ(d.rawSmartData, c.drive.rawSmartData);
  }
}

// The whole log is compared as one string, so a missing, extra or reordered line fails as well as
// a changed one.
TEST(RunBenchmarks, LogsEachStep) {
  BenchmarkEnvironment env;
  env.answer(0, kUnevenNvme);
  DriveInfo d = rated(drive("C:", DriveType::nvme, 0), nvmeSmart(), 97);
  // Set only so that the generation shows up in the two log lines that print it.
  d.pcieGen = 4;
  runAll({d});
  // The letter keeps its colon, so the last line reads "C:: ".
  EXPECT_EQ(
      env.logMessages().join('\n').toStdString(),
      QStringList({
                      "Running benchmark for C: (PhysicalDrive0)...",
                      "[Bench] Starting benchmark on PhysicalDrive0 (931.5 GB)",
                      "[Bench] Benchmark complete for PhysicalDrive0: avgLat=1.19ms, p95Lat=3.4ms, "
                      "avgSpeed=1500.25MB/s, zones=[0.08, 0.09, 3.4]",
                      "Bench data on drive: lat=1.19ms, speed=1500.25MB/s, pcieGen=4, "
                      "isUsbBridge=false, rawSmartData=present, zones=[0.08, 0.09, 3.4]",
                      "Penalty applied: perf=20.0 pts, type=nvme, pcieGen=4",
                      "Health recalculated: old=97.0% \u2192 new=77.0%",
                      "Benchmark complete for C:: lat=1.19ms, speed=1500.25MB/s",
                  })
          .join('\n')
          .toStdString());
}

// A drive whose run fails stays exactly as the scan left it, and the next drive is still read.
// A run past the time limit in particular must not turn into a slow drive.
TEST(RunBenchmarks, AFailedDriveStaysAsItWasAndTheRunGoesOn) {
  BenchmarkEnvironment env;
  // 120 s -> 1.2 s: long enough that the drives that answer still do on a loaded machine.
  ScopedTimeScale fast(0.01);
  env.tools().onGlob("powershell.exe", BenchmarkEnvironment::callPattern(0)).hang();
  // Here an output file does arrive but cannot be parsed, a different failure from the hanging run
  // on disk 0.
  env.answer(1, "not json");
  env.answer(2, kSlowSata);
  env.answer(3, kSlowSata);
  // The rating is not read again from the map: one the rules could not read takes the penalty
  // off the assessment's figure like any other.
  Json broken = nvmeSmart();
  broken["nvme_smart_health_information_log"]["percentage_used"] = "three";

  // The two failing drives come first, so results for E: and F: prove that neither failure ended
  // the loop.
  const std::vector<DriveInfo> input = {
      rated(drive("C:", DriveType::sataSsd, 0), sataSmart(), 98),
      rated(drive("D:", DriveType::sataSsd, 1), sataSmart(), 98),
      rated(drive("E:", DriveType::nvme, 2), broken, 97),
      rated(drive("F:", DriveType::sataSsd, 3), sataSmart(), 98),
  };
  const std::vector<DriveInfo> out = runAll(input);
  ASSERT_EQ(out.size(), 4);
  for (std::size_t i = 0; i < 2; ++i) {
    SCOPED_TRACE(i);
    // Comparing the full JSON covers every serialised field, so a partly stored benchmark would
    // show up too.
    EXPECT_EQ(out[i].toJson(), input[i].toJson());
  }
  // 97 - 15 = 82: the slow answer is below the NVMe threshold as well. F: below goes from 98 to 83
  // in the same way.
  EXPECT_EQ(out[2].healthPercent, 82.0);
  EXPECT_EQ(out[3].healthPercent, 83.0);

  const QStringList log = env.logMessages();
  // A timeout is logged as a null result, unparsable output as an error. The timeout message names
  // the nominal 120 s although the scaled wait is 1.2 s.
  EXPECT_TRUE(log.contains("Benchmark returned null for C:")) << log.join('\n').toStdString();
  EXPECT_TRUE(
      log.contains("[Bench] Benchmark timed out after 120s for PhysicalDrive0 \u2014 skipping"));
  // Matches only the start of the line, leaving the error text free, and counts so that a failure
  // logged twice is noticed.
  const auto errorFor = [&](const QString& letter) {
    return std::count_if(log.begin(), log.end(), [&](const QString& line) {
      return line.startsWith("Benchmark error for " + letter + ": ");
    });
  };
  EXPECT_EQ(errorFor("D:"), 1);
  EXPECT_EQ(errorFor("E:"), 0);
  EXPECT_TRUE(log.contains("Benchmark complete for F:: lat=0.08ms, speed=180.0MB/s"));
  EXPECT_TRUE(env.leftovers().isEmpty());
}

}  // namespace
}  // namespace corvell::test
