// The health report for 8 drives with 5 years of history each: read from a real history file,
// written out as HTML (its size as a counter), and the remaining-life fit alone on the largest
// history.

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QTemporaryDir>
#include <chrono>
#include <cstdio>

#include "core/store/health_report.h"
#include "core/store/remaining_life.h"
#include "support/report_machine.h"

namespace {

using namespace corvell;

const Timestamp kNow = Timestamp(std::chrono::seconds(1797336000));

struct Fixture {
  QTemporaryDir dir;
  ScanResult scan = test::reportMachineScan(kNow);
  ReportHistory history = test::reportMachineHistory(scan, kNow);
  QString historyPath = QDir(dir.path()).filePath("history.sqlite");

  Fixture() {
    HistoryStore store(HistoryStore::Mode::readWrite, historyPath);
    std::vector<DriveHistoryRow> rows;
    for (const auto& [key, series] : history.drives)
      rows.insert(rows.end(), series.begin(), series.end());
    store.writeScan(rows, std::nullopt);
    for (const BatteryHistoryRow& b : history.battery) store.writeScan({}, b);
  }
};

Fixture& fixture() {
  static Fixture f;
  return f;
}

// What "Save report…" and --report do: read the history, build the page, write the file.
void BM_Report8Drives5Years(benchmark::State& state) {
  Fixture& f = fixture();
  const QString out = QDir(f.dir.path()).filePath("report.html");
  for (auto _ : state) {
    ReportHistory history;
    {
      const HistoryStore store(HistoryStore::Mode::readOnly, f.historyPath);
      history = readReportHistory(store, f.scan);
    }
    const std::string html = healthReportHtml({f.scan, std::nullopt, std::nullopt}, history, kNow);
    if (writeHealthReport(out, html)) state.SkipWithError("not written");
    state.counters["bytes"] = static_cast<double>(QFileInfo(out).size());
  }
}
BENCHMARK(BM_Report8Drives5Years)->Unit(benchmark::kMillisecond);

// The page alone, from rows already in memory.
void BM_ReportHtmlOnly(benchmark::State& state) {
  Fixture& f = fixture();
  for (auto _ : state) {
    benchmark::DoNotOptimize(
        healthReportHtml({f.scan, std::nullopt, std::nullopt}, f.history, kNow));
  }
}
BENCHMARK(BM_ReportHtmlOnly)->Unit(benchmark::kMillisecond);

// The fit on the largest history (5 years; the last 30 days four scans a day).
void BM_FitLargestHistory(benchmark::State& state) {
  Fixture& f = fixture();
  const std::vector<DriveHistoryRow>* largest = nullptr;
  for (const auto& [key, rows] : f.history.drives)
    if (!largest || rows.size() > largest->size()) largest = &rows;
  state.counters["rows"] = static_cast<double>(largest->size());
  for (auto _ : state) {
    benchmark::DoNotOptimize(projectDriveLife(*largest, DriveType::nvme, kNow));
  }
}
BENCHMARK(BM_FitLargestHistory)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
