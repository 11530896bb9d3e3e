// The drive history: writing one scan of 8 drives, opening and reading a 5-year store, and the
// file's size after 5 years of daily scans (thinning included).

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <chrono>
#include <memory>

#include "core/store/drive_alerts.h"
#include "core/store/history_store.h"
#include "support/test_support.h"

namespace {

using namespace corvell;
using std::chrono::days;

constexpr int kDrives = 8;
const Timestamp kStart = Timestamp(std::chrono::hours(24 * 19000));

// A scan of 8 SATA drives with a full attribute table, as the scanner builds them.
ScanResult scanAt(Timestamp at, int reallocated) {
  ScanResult scan;
  scan.scannedAt = at;
  for (int i = 0; i < kDrives; ++i) {
    DriveInfo d;
    d.serialNumber = "SERIAL-" + std::to_string(i);
    d.model = "Model " + std::to_string(i);
    d.letter = std::string(1, static_cast<char>('C' + i)) + ":";
    d.healthPercent = 95.0 - i;
    d.status = healthStatusFromPercent(d.healthPercent);
    d.temperature = 35;
    d.healthSource = HealthSource::smartctl;
    Json table = Json::array();
    for (int id : {1, 5, 9, 12, 194, 196, 197, 198, 199}) {
      table.push_back({{"id", id},
                       {"name", "Attr"},
                       {"value", 100},
                       {"worst", 100},
                       {"thresh", 10},
                       {"raw", {{"value", id == 5 ? reallocated : 100}}}});
    }
    d.rawSmartData = Json{{"ata_smart_attributes", {{"table", table}}}};
    scan.drives.push_back(std::move(d));
  }
  scan.battery.exists = true;
  scan.battery.capacityPercent = 82;
  return scan;
}

// One store with 5.5 years of daily scans recorded as the program records them; built once.
struct FiveYears {
  test::TempDir dir;
  QString path = dir.filePath("history.sqlite");
  FiveYears() {
    HistoryStore store(HistoryStore::Mode::readWrite, path);
    for (int day = 0; day < 2009; ++day)
      recordScan(scanAt(kStart + days(day), day / 100), true, store);
  }
  Timestamp end() const { return kStart + days(2008); }
  static FiveYears& get() {
    static FiveYears instance;
    return instance;
  }
};

void BM_WriteOneScanOf8Drives(benchmark::State& state) {
  test::TempDir dir;
  HistoryStore store(HistoryStore::Mode::readWrite, dir.filePath("history.sqlite"));
  Timestamp at = kStart;
  std::vector<DriveHistoryRow> rows;
  for (const DriveInfo& d : scanAt(at, 0).drives) rows.push_back(DriveHistoryRow::fromDrive(d, at));
  for (auto _ : state) {
    for (auto& r : rows) r.scannedAt += std::chrono::minutes(1);
    if (!store.writeScan(rows, std::nullopt)) state.SkipWithError("write failed");
  }
}
BENCHMARK(BM_WriteOneScanOf8Drives)->Unit(benchmark::kMillisecond);

// The whole per-scan work: previous rows and alert memory read, rows written, thinning (once a
// day) on a store already holding 5 years.
void BM_RecordScanOn5YearStore(benchmark::State& state) {
  FiveYears& years = FiveYears::get();
  test::TempDir dir;
  const QString copy = dir.filePath("history.sqlite");
  QFile::copy(years.path, copy);
  HistoryStore store(HistoryStore::Mode::readWrite, copy);
  Timestamp at = years.end() + days(1);
  for (auto _ : state) {
    at += std::chrono::hours(6);  // four scans a day: one in four thins
    recordScan(scanAt(at, 100), true, store);
  }
}
BENCHMARK(BM_RecordScanOn5YearStore)->Unit(benchmark::kMillisecond);

void BM_OpenFiveYearStore(benchmark::State& state) {
  FiveYears& years = FiveYears::get();
  for (auto _ : state) {
    HistoryStore store(HistoryStore::Mode::readOnly, years.path);
    benchmark::DoNotOptimize(store.isOpen());
  }
}
BENCHMARK(BM_OpenFiveYearStore)->Unit(benchmark::kMillisecond);

void BM_ReadFiveYearSeriesOfOneDrive(benchmark::State& state) {
  FiveYears& years = FiveYears::get();
  HistoryStore store(HistoryStore::Mode::readOnly, years.path);
  size_t rows = 0;
  for (auto _ : state) rows = store.driveSeries("SERIAL-3").size();
  state.counters["rows"] = static_cast<double>(rows);
  state.counters["file_bytes"] = static_cast<double>(QFileInfo(years.path).size());
  state.counters["wal_bytes"] = static_cast<double>(QFileInfo(years.path + "-wal").size());
}
BENCHMARK(BM_ReadFiveYearSeriesOfOneDrive)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
