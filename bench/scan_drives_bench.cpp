// How long a whole drive scan takes when every drive's smartctl answer is slow: the per-drive
// runs overlap, so four drives should cost about one drive plus the enumeration. Also the peak
// memory of the console scan on the stand-in machine.
//
//   build/bench/scan_drives_bench

#include <benchmark/benchmark.h>
#include <qcoro/qcorotask.h>

#include <QCoreApplication>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>

#include "core/base/app_paths.h"
#include "core/base/scan_logger.h"
#include "platform/windows/windows_scanner.h"
#include "support/fake_tools.h"
#include "support/fixture_machine.h"
#include "support/test_support.h"

namespace {

using corvell::test::FakeTools;
using corvell::test::fixture;
using corvell::test::ScopedEnv;
using corvell::test::TempDir;

// `disks` NVMe disks without volumes, each answering smartctl after `seconds`.
class SlowMachine {
 public:
  SlowMachine(int disks, double seconds)
      : dataEnv_("CORVELL_DATA_DIR", data_.path().toLocal8Bit()),
        tmpEnv_("TMPDIR", tmp_.path().toLocal8Bit()) {
    corvell::ScanLogger::resetForTesting();
    const QString ps = QStringLiteral("powershell.exe");
    tools_.on(ps, {"-NoProfile", "-Command", "[System.Environment]::MachineName"}).out("BENCH\n");
    corvell::Json physical = corvell::Json::array();
    corvell::Json devices = corvell::Json::array();
    for (int i = 0; i < disks; ++i) {
      const std::string n = std::to_string(i);
      physical.push_back({{"DeviceId", n},
                          {"FriendlyName", "Samsung SSD 980 PRO 1TB"},
                          {"MediaType", "SSD"},
                          {"BusType", "NVMe"},
                          {"Size", 1000204886016},
                          {"SerialNumber", "S5GXNX0T31234" + n},
                          {"HealthStatus", "Healthy"},
                          {"PcieGen", 4}});
      devices.push_back({{"name", "/dev/nvme" + n}, {"type", "nvme"}});
      tools_.on("smartctl", {"-j", "--all", QString::fromStdString("/dev/nvme" + n), "-d", "nvme"})
          .out(fixture("machine/nvme_980pro.json"))
          .delay(seconds);
    }
    tools_.onGlob(ps, corvell::test::FixtureMachine::physicalDisksGlob())
        .out(QByteArray::fromStdString(physical.dump()));
    // No fixed volumes: every disk is one entry without a letter.
    tools_.onGlob(ps, "-NoProfile -Command Get-WmiObject Win32_LogicalDisk*").out("");
    tools_.on("smartctl", {"--version"}).out("smartctl 7.4\n");
    tools_.on("smartctl", {"--scan", "-j"})
        .out(QByteArray::fromStdString(corvell::Json{{"devices", devices}}.dump()));
  }
  ~SlowMachine() { corvell::ScanLogger::resetForTesting(); }

 private:
  TempDir data_;
  TempDir tmp_;
  ScopedEnv dataEnv_;
  ScopedEnv tmpEnv_;
  FakeTools tools_;
};

void scanDrives(benchmark::State& state, double seconds) {
  const int disks = static_cast<int>(state.range(0));
  SlowMachine machine(disks, seconds);
  size_t found = 0;
  for (auto _ : state) {
    corvell::WindowsPlatformScanner scanner;
    found = QCoro::waitFor(scanner.scanDrives()).drives.size();
  }
  if (found != static_cast<size_t>(disks)) state.SkipWithError("drives missing from the scan");
  state.counters["drives"] = static_cast<double>(found);
}

// Every smartctl answer takes one second.
void BM_ScanDrivesSlowSmartctl(benchmark::State& state) {
  scanDrives(state, 1.0);
}
BENCHMARK(BM_ScanDrivesSlowSmartctl)
    ->Arg(1)
    ->Arg(4)
    ->Iterations(3)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// The same machines with instant answers: the enumeration and the pipeline's own cost.
void BM_ScanDrivesInstantSmartctl(benchmark::State& state) {
  scanDrives(state, 0.0);
}
BENCHMARK(BM_ScanDrivesInstantSmartctl)
    ->Arg(1)
    ->Arg(4)
    ->Iterations(3)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// corvell-scan --json on the stand-in laptop, under /usr/bin/time -v: its peak resident memory.
void BM_CorvellScanPeakMemory(benchmark::State& state) {
  const QString exe = QStringLiteral(CORVELL_SCAN_EXE);
  if (exe.isEmpty() || !QFileInfo::exists("/usr/bin/time")) {
    state.SkipWithError("corvell-scan or /usr/bin/time missing");
    return;
  }
  corvell::test::FixtureMachine machine;
  double peakMb = 0;
  for (auto _ : state) {
    QProcess process;
    process.start("/usr/bin/time", {"-v", exe, "--json"});
    process.waitForFinished(120000);
    const QString report = QString::fromUtf8(process.readAllStandardError());
    const auto m =
        QRegularExpression(R"(Maximum resident set size \(kbytes\): (\d+))").match(report);
    if (process.exitCode() != 0 || !m.hasMatch()) {
      state.SkipWithError("corvell-scan failed");
      return;
    }
    peakMb = std::max(peakMb, m.captured(1).toDouble() / 1024.0);
  }
  state.counters["peak_rss_MB"] = peakMb;
}
BENCHMARK(BM_CorvellScanPeakMemory)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  // Nothing beside the benchmark binary, nothing in the home folder.
  QTemporaryDir exeDir;
  QTemporaryDir home;
  corvell::testing::setExecutableDir(exeDir.path());
  qputenv("HOME", home.path().toLocal8Bit());
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
