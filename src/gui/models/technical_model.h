#pragma once

// The technical details screen without widgets: the words of every row, the SMART table or its
// raw form, and the on-demand speed test of one drive. The screen works on its own copy of the
// drives; nothing goes back to the home screen.

#include <qcoro/qcorotask.h>

#include <QObject>
#include <QString>
#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

#include "core/model/scan_records.h"
#include "core/smart/smart_parser.h"
#include "core/store/remaining_life.h"
#include "gui/models/history_series.h"

namespace corvell {

// Benchmarks one physical disk (number, capacity in bytes). Built by the program from its
// platform layer; none when the benchmark gave nothing.
using SpeedTester =
    std::function<QCoro::Task<std::optional<SpeedTestResult>>(int diskNumber, std::int64_t capacityBytes)>;

struct LabelValue {
  QString label;
  QString value;
  bool operator==(const LabelValue&) const = default;
};

// "931.51 GB"; from 1000 GiB on, in TiB: "0.98 TB".
QString formatBytesText(std::int64_t bytes);
// "No partition", the letter, or "Unformatted".
QString technicalDriveTitle(const DriveInfo& drive);
// Internal SSDs with a file system and a real letter ("", "-" and "—" are placeholders).
bool canRunSpeedTest(const DriveInfo& drive);

// Type through "SMART Health", in the screen's order.
std::vector<LabelValue> driveRows(const DriveInfo& drive);
// The CrystalDiskInfo cross-check; none unless the drive has a CDI life figure.
std::optional<std::vector<LabelValue>> cdiRows(const DriveInfo& drive);
// The four speed-test rows; none without a result.
std::optional<std::vector<LabelValue>> speedRows(const DriveInfo& drive);
std::vector<LabelValue> batteryRows(const BatteryInfo& battery);
// "82.0% capacity".
QString batterySubtitle(const BatteryInfo& battery);

// Under "Remaining life": the estimate and what the drive wrote ("4.1 TB, 12 GB a day", or
// that the drive does not count it).
std::vector<LabelValue> lifeRows(const DriveLife& life);

// How the SMART data is shown: the attribute table when the rules can read one, else the whole
// record as two-space JSON; neither without SMART data. Never throws: odd data gives the JSON.
struct SmartView {
  std::vector<ShownAttribute> attributes;  // raw values and flags as smartctl prints them
  std::optional<QString> rawJson;
};
SmartView smartView(const DriveInfo& drive);

// The result of a speed test copied into a drive: the result and the six figures taken from it.
DriveInfo withSpeedResult(const DriveInfo& drive, const SpeedTestResult& result);

struct TechnicalCardState {
  bool speedTestRunning = false;
  std::optional<QString> speedTestError;
};

class TechnicalViewModel : public QObject {
  Q_OBJECT

 public:
  // Reads the drives' and the battery's history from `historyPath` once, here: a screen that
  // repaints or rebuilds a card never goes back to the file.
  TechnicalViewModel(std::optional<ScanResult> result, SpeedTester tester,
                     QObject* parent = nullptr,
                     const QString& historyPath = HistoryStore::defaultPath());

  bool hasResult() const { return result_.has_value(); }
  const std::vector<DriveInfo>& drives() const { return drives_; }
  const BatteryInfo& battery() const { return battery_; }
  const TechnicalCardState& card(std::size_t index) const { return cards_.at(index); }
  // Drive `index`'s health over time, oldest first (the history's key for the drive is the one
  // the scans record under, serial or not); empty without rows with a health figure, and when
  // the history cannot be read.
  const std::vector<TrendPoint>& healthHistory(std::size_t index) const {
    return healthHistory_.at(index);
  }
  // How many scans of drive `index` the history holds, with or without a health figure.
  std::size_t historyScans(std::size_t index) const { return historyScans_.at(index); }
  // The battery's capacity over time, oldest first.
  const std::vector<TrendPoint>& batteryHistory() const { return batteryHistory_; }
  // Remaining life from the history; none when the history could not be read.
  const std::optional<DriveLife>& driveLife(std::size_t index) const {
    return driveLife_.at(index);
  }
  const std::optional<LifeEstimate>& batteryLife() const { return batteryLife_; }

  // Completions arriving once the screen has left the stack change nothing.
  bool attached() const { return attached_; }
  void setAttached(bool attached) { attached_ = attached; }

  // Benchmarks drive `index` through the program's one benchmark gate and puts the result into
  // that same entry. Does nothing while that card's test runs or when it offers no test.
  QCoro::Task<void> runSpeedTest(std::size_t index);

 signals:
  // Card `index` changed (its drive or its speed-test state).
  void cardChanged(int index);

 private:
  std::optional<ScanResult> result_;
  std::vector<DriveInfo> drives_;
  BatteryInfo battery_;
  std::vector<TechnicalCardState> cards_;
  std::vector<std::vector<TrendPoint>> healthHistory_;
  std::vector<std::size_t> historyScans_;
  std::vector<TrendPoint> batteryHistory_;
  std::vector<std::optional<DriveLife>> driveLife_;
  std::optional<LifeEstimate> batteryLife_;
  SpeedTester tester_;
  bool attached_ = true;
};

namespace texts {
inline const QString kNoScanData = QStringLiteral("No scan data available");
inline const QString kEstimatedNote = QString::fromUtf8(
    "Health rating is estimated \u2014 some SMART attributes were unavailable");
inline const QString kRunSpeedTest = QStringLiteral("Run Speed Test");
inline const QString kRunning = QStringLiteral("Running...");
inline const QString kCdiHeading = QStringLiteral("CrystalDiskInfo Comparison");
inline const QString kSpeedHeading = QStringLiteral("Speed Test Results");
inline const QString kIssues = QStringLiteral("Issues");
inline const QString kSmartAttributes = QStringLiteral("SMART Attributes");
inline const QString kRawSmartData = QStringLiteral("Raw SMART Data");
inline const QString kNoDiskNumber = QStringLiteral("Physical disk number unknown for this drive");
inline const QString kNoBenchmarkData = QStringLiteral("Benchmark returned no data");
inline const QString kSpeedTestFailed = QStringLiteral("Speed test failed: ");
inline const QString kHealthHistory = QStringLiteral("Health history");
inline const QString kCapacityHistory = QStringLiteral("Capacity history");
inline const QString kNoHistoryYet = QStringLiteral("No history yet");
inline const QString kRemainingLife = QStringLiteral("Remaining life");
}  // namespace texts

// Under "Health history" when there is no chart: "No history yet" without scans, else how many
// scans are stored and that none had a health figure to draw.
QString historyWithoutChartText(std::size_t scans);

}  // namespace corvell
