/*
 * Turns scan records into label and value rows and holds the state behind the on-demand speed test
 * of a drive. The row builders are free functions without state; those that answer an optional
 * give none when the drive lacks the data. The view model copies the drives and battery out of the
 * scan result, then fills several vectors that share one index with the drives. runSpeedTest later
 * replaces one drive entry and its card, and announces both through cardChanged.
 */
#include "gui/models/technical_model.h"

#include <QPointer>
#include <exception>

#include "core/base/benchmark_gate.h"
#include "core/base/format.h"

namespace corvell {

namespace {

QString text(const std::string& s) { return QString::fromUtf8(s.data(), static_cast<int>(s.size())); }
QString fixed(double value, int decimals) { return text(formatFixed(value, decimals)); }

// A CrystalDiskInfo entry as the user reads it; an absent or null entry is a dash.
QString upper(const std::string& name) { return text(name).toUpper(); }

}  // namespace

// Zero is answered first, so the plural is chosen among real counts: 1 gives "1 scan stored", 3
// gives "3 scans stored".
QString historyWithoutChartText(std::size_t scans) {
  if (scans == 0) return texts::kNoHistoryYet;
  return QString::number(scans) + (scans == 1 ? QStringLiteral(" scan") : QStringLiteral(" scans")) +
         QStringLiteral(" stored, none with a health figure to chart");
}

// The labels say GB and TB but the steps are 1024: 2000398934016 bytes come to 1863.02, which
// passes the 1000 limit, is divided once more and reads "1.82 TB".
QString formatBytesText(std::int64_t bytes) {
  const double gigabytes = static_cast<double>(bytes) / 1073741824.0;
  if (gigabytes >= 1000.0) return fixed(gigabytes / 1024.0, 2) + QStringLiteral(" TB");
  return fixed(gigabytes, 2) + QStringLiteral(" GB");
}

// The partition is checked before the file system, so a drive with neither reads "No partition"
// and not "Unformatted".
QString technicalDriveTitle(const DriveInfo& drive) {
  if (!drive.hasPartition) return QStringLiteral("No partition");
  if (drive.hasFileSystem) return text(drive.letter);
  return QStringLiteral("Unformatted");
}

// runSpeedTest checks this again itself, so a caller that skips it still cannot start a test on a
// drive that fails it.
bool canRunSpeedTest(const DriveInfo& drive) {
  // The scanner writes "-" for a drive without a letter; "—" is the older placeholder.
  return (drive.type == DriveType::nvme || drive.type == DriveType::sataSsd) &&
         drive.hasFileSystem && !drive.letter.empty() && drive.letter != "-" &&
         drive.letter != "\u2014";
}

// The number and order of rows stay the same whatever the drive lacks; a missing figure becomes
// words or a dash instead of a dropped row.
std::vector<LabelValue> driveRows(const DriveInfo& drive) {
  const auto yesNo = [](bool b) { return b ? QStringLiteral("Yes") : QStringLiteral("No"); };
  return {
      {QStringLiteral("Type"), upper(toString(drive.type))},
      {QStringLiteral("Model"), text(drive.model)},
      {QStringLiteral("Serial"), text(drive.serialNumber)},
      {QStringLiteral("Partition"), yesNo(drive.hasPartition)},
      {QStringLiteral("Filesystem"), yesNo(drive.hasFileSystem)},
      {QStringLiteral("Temperature"), drive.knownTemperature()
                                          ? QString::number(*drive.knownTemperature()) +
                                                QString::fromUtf8("\u00B0C")
                                          : QStringLiteral("Unknown")},
      {QStringLiteral("Capacity"), formatBytesText(drive.capacityBytes)},
      // Without a file system there is no free space to count, only nothing.
      {QStringLiteral("Free"), !drive.hasPartition    ? QStringLiteral("No volume on this drive")
                               : !drive.hasFileSystem ? QStringLiteral("No file system to count free space on")
                                                      : formatBytesText(drive.freeBytes)},
      {QStringLiteral("Used"), drive.hasPartition && drive.hasFileSystem
                                   ? fixed(drive.usedPercent, 1) + QStringLiteral("%")
                                   : QStringLiteral("-")},
      // "Unknown" is not a percentage.
      {QStringLiteral("SMART Health"),
       drive.healthPercent ? fixed(*drive.healthPercent, 1) + QStringLiteral("%")
                           : QStringLiteral("Unknown")},
  };
}

std::optional<std::vector<LabelValue>> cdiRows(const DriveInfo& drive) {
  // The life figure decides for the whole block. Past this point the other figures may still be
  // missing, and each then shows its own dash.
  if (!drive.cdiComparison || !drive.cdiComparison->lifePercent) return std::nullopt;
  const CdiComparison& cdi = *drive.cdiComparison;
  const auto figure = [](const std::optional<std::int64_t>& v) {
    return v ? QString::number(*v) : QStringLiteral("-");
  };
  const QString deltaText = cdi.healthDelta ? fixed(*cdi.healthDelta, 1) : QStringLiteral("-");
  QString temperature = figure(cdi.temperature);
  // The unit goes on a real reading only, or a missing one would read "-°C".
  if (cdi.temperature) temperature += QString::fromUtf8("\u00B0C");
  return std::vector<LabelValue>{
      {QStringLiteral("CDI Health Status"), text(cdiStatusWords(cdi.healthStatus))},
      {QStringLiteral("CDI Life %"), figure(cdi.lifePercent)},
      {QStringLiteral("CDI Temperature"), temperature},
      {QStringLiteral("CDI Power-On Hours"), figure(cdi.powerOnHours)},
      {QStringLiteral("Health Delta (CV - CDI)"), deltaText},
  };
}

std::optional<std::vector<LabelValue>> speedRows(const DriveInfo& drive) {
  if (!drive.speedResult) return std::nullopt;
  const SpeedTestResult& r = *drive.speedResult;
  const auto ms = [](double v) { return fixed(v, 2) + QStringLiteral(" ms"); };
  return std::vector<LabelValue>{
      {QStringLiteral("Sequential Read"), fixed(r.sequentialReadMbps, 1) + QStringLiteral(" MB/s")},
      {QStringLiteral("Random Latency Avg"), ms(r.randomLatencyAvgMs)},
      {QStringLiteral("Random Latency P95"), ms(r.randomLatencyP95Ms)},
      {QStringLiteral("Random Latency P99"), ms(r.randomLatencyP99Ms)},
  };
}

std::vector<LabelValue> batteryRows(const BatteryInfo& battery) {
  return {
      {QStringLiteral("Capacity"), fixed(battery.capacityPercent, 1) + QStringLiteral("%")},
      {QStringLiteral("Status"), upper(toString(battery.status))},
      {QStringLiteral("Cycle Count"), QString::number(battery.cycleCount)},
      {QStringLiteral("Design Capacity"), QString::number(battery.designCapacityMwh) + QStringLiteral(" mWh")},
      {QStringLiteral("Current Capacity"),
       QString::number(battery.currentCapacityMwh) + QStringLiteral(" mWh")},
  };
}

QString batterySubtitle(const BatteryInfo& battery) {
  return fixed(battery.capacityPercent, 1) + QStringLiteral("% capacity");
}

std::vector<LabelValue> lifeRows(const DriveLife& life) {
  std::vector<LabelValue> rows{{QStringLiteral("Estimate"), text(life.life.headline)}};
  const WrittenSummary& w = life.written;
  // An unset total means the drive does not count its writes; a total of 0 is still a figure and
  // gets formatted.
  if (w.totalBytes) {
    QString written = text(formatWrittenBytes(static_cast<double>(*w.totalBytes)));
    // `since` is read on the strength of bytesPerDay alone, so whoever fills the summary must set
    // both together. The first ten characters of the ISO time are its date.
    if (w.bytesPerDay) {
      written += QStringLiteral(", ") + text(formatWrittenBytes(*w.bytesPerDay)) +
                 QStringLiteral(" a day since ") + text(formatLocalIso(*w.since).substr(0, 10));
    }
    rows.push_back({QStringLiteral("Data Written"), written});
  } else {
    rows.push_back({QStringLiteral("Data Written"), QStringLiteral("Not counted by this drive")});
  }
  if (life.sectorTrend) rows.push_back({QStringLiteral("Sectors"), text(*life.sectorTrend)});
  return rows;
}

SmartView smartView(const DriveInfo& drive) {
  SmartView view;
  if (!drive.rawSmartData) return view;
  view.attributes = SmartParser::shownAttributes(drive);
  // The JSON is made only when the table came out empty, so at most one of the two forms is
  // filled.
  if (view.attributes.empty()) {
    // The replace handler puts a substitute character where a string is not valid UTF-8; the JSON
    // library's default handler would throw there.
    view.rawJson = text(drive.rawSmartData->dump(2, ' ', false, Json::error_handler_t::replace));
  }
  return view;
}

DriveInfo withSpeedResult(const DriveInfo& drive, const SpeedTestResult& result) {
  // Health, status and issues stay as the scan rated them.
  return drive.copyWith({.latencyAvgMs = result.overallAvgLatencyMs,
                         .latencyP95Ms = result.overallP95LatencyMs,
                         .speedAvgMbps = result.overallAvgSpeedMbps,
                         .speedHealthPercent = result.speedHealthPercent,
                         .speedResult = result,
                         .zoneLatencyMs = result.zoneRandomLatencyMs,
                         .zoneSpeedMbps = result.zoneSequentialMbps});
}

TechnicalViewModel::TechnicalViewModel(std::optional<ScanResult> result, SpeedTester tester,
                                       QObject* parent, const QString& historyPath)
    : QObject(parent), result_(std::move(result)), tester_(std::move(tester)) {
  if (result_) {
    drives_ = result_->drives;
    battery_ = result_->battery;
  }
  // Sized before the early returns and the try block, so the accessors' at(index) works for each
  // drive even when the history gives nothing. Entries that are never reached keep their empty
  // defaults.
  cards_.resize(drives_.size());
  healthHistory_.resize(drives_.size());
  historyScans_.resize(drives_.size());
  driveLife_.resize(drives_.size());
  if (!result_) return;
  try {
    // Read-only: looking at the history never creates, repairs or moves the file.
    const HistoryStore store(HistoryStore::Mode::readOnly, historyPath);
    if (!store.isOpen()) return;
    // One moment serves all series, so the drives and the battery are measured against the same
    // time.
    const Timestamp now = std::chrono::system_clock::now();
    for (std::size_t i = 0; i < drives_.size(); ++i) {
      const std::vector<DriveHistoryRow> rows =
          rowsNotAhead(store.driveSeries(DriveHistoryRow::keyOf(drives_[i])), now);
      // Counts the rows before healthPoints picks from them, so it can be above zero while the
      // chart is empty; historyWithoutChartText has the words for that case.
      historyScans_[i] = rows.size();
      healthPoints(rows).swap(healthHistory_[i]);
      driveLife_[i] = projectDriveLife(rows, drives_[i].type, now);
    }
    if (battery_.exists) {
      const std::vector<BatteryHistoryRow> rows = rowsNotAhead(store.batterySeries(), now);
      batteryHistory_ = capacityPoints(rows, battery_);
      const std::optional<BatteryHistoryRow> current =
          BatteryHistoryRow::fromBattery(battery_, now);
      batteryLife_ = projectBatteryLife(rowsOfBattery(rows, current->battery), now);
    }
  } catch (const std::exception&) {
    // Only memory exhaustion gets here: the screen shows its figures without the charts.
  }
}

// The range check comes first because the two checks after it index the vectors directly. A
// refused call emits nothing.
QCoro::Task<void> TechnicalViewModel::runSpeedTest(std::size_t index) {
  if (index >= drives_.size() || cards_[index].speedTestRunning || !canRunSpeedTest(drives_[index]))
    co_return;
  // The model can be destroyed while this coroutine is suspended, so members are touched after a
  // co_await only once `self` has been checked. The drive, row and tester are copied into the
  // coroutine for the same reason; the tester's copy also keeps its captures alive while its task
  // runs.
  QPointer<TechnicalViewModel> self(this);
  const DriveInfo drive = drives_[index];
  const int row = static_cast<int>(index);
  const SpeedTester tester = tester_;
  // Marked as running before the first suspension, so a second press during the wait is turned
  // away above. This also clears the error of an earlier run.
  cards_[index] = {true, std::nullopt};
  emit cardChanged(row);

  std::optional<QString> error;
  std::optional<SpeedTestResult> result;
  // Both of these failures are settled without taking the gate, so they show at once even while
  // another benchmark holds it.
  if (!drive.physicalDiskNumber) {
    error = texts::kNoDiskNumber;
  } else if (!tester) {
    error = texts::kNoBenchmarkData;
  } else {
    // The lease lives inside this block, so the gate is released on success, on an exception and
    // on the early return alike.
    try {
      // The scan's background benchmark may be reading a disk: wait for it.
      BenchmarkGate::Lease lease = co_await BenchmarkGate::instance().acquire();
      // Closed while waiting its turn: nobody would see the figures.
      if (!self || !self->attached_) co_return;
      result = co_await tester(*drive.physicalDiskNumber, drive.capacityBytes);
      // An empty answer is reported as an error too, so the card never ends a run with neither a
      // result nor a message.
      if (!result) error = texts::kNoBenchmarkData;
    } catch (const std::exception& e) {
      error = QString::fromUtf8(e.what());
    } catch (...) {
      error = QStringLiteral("unknown error");
    }
  }
  // Checked again because the benchmark itself may have suspended for a long time.
  if (!self || !self->attached_) co_return;
  // The index is still good, since drives_ is not resized after the constructor. A failed run
  // leaves the entry, with any earlier result, as it was.
  if (result) drives_[index] = withSpeedResult(drive, *result);
  // The prefix goes before the fixed texts as well as real exceptions: "Speed test failed:
  // Exception: Benchmark returned no data".
  cards_[index] = {false, error ? std::optional<QString>(texts::kSpeedTestFailed +
                                                         QStringLiteral("Exception: ") + *error)
                                : std::nullopt};
  // Emitted after the drive and the card are both updated, so a slot that reads them sees the
  // final state.
  emit cardChanged(row);
}

}  // namespace corvell
