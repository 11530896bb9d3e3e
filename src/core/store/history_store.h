#pragma once

// The drive and battery history: one row per drive and per battery for every scan, in
// "history.sqlite" in the data folder (SQLite in WAL mode, through Qt SQL). Old rows are thinned:
// every scan of the last 30 days, then the last row of each day, nothing older than 5 years.
// Nothing here throws: a store that cannot be opened or written logs one line and answers
// empty, so a scan never fails because of its history.

#include <QString>
#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/model/scan_records.h"

class QSqlDatabase;
class QTemporaryDir;

namespace corvell {

// One drive as one scan saw it. Counters are absent when the drive's data did not have them.
struct DriveHistoryRow {
  // The drive's key in the history (see keyOf); the serial number for every drive that has one.
  std::string serial;
  std::string model;
  std::string label;  // drive letter ("C:") or "-"
  Timestamp scannedAt{};
  std::optional<double> healthPercent;
  HealthStatus status = HealthStatus::unknown;
  std::optional<std::string> source;  // healthSource
  std::optional<int> temperature;     // degrees C; absent when unknown
  std::optional<std::int64_t> reallocatedSectors;
  std::optional<std::int64_t> pendingSectors;
  std::optional<std::int64_t> uncorrectableSectors;
  std::optional<std::int64_t> mediaErrors;     // NVMe
  std::optional<std::int64_t> percentageUsed;  // NVMe
  std::optional<std::int64_t> powerOnHours;
  std::optional<double> readSpeedMbps;    // when a benchmark ran
  std::optional<double> randomLatencyMs;  // when a benchmark ran
  std::optional<std::int64_t> dataWrittenBytes;  // what the host wrote, where the drive counts it

  // The row of `drive` for a scan at `scannedAt`: counters from its SMART map, speeds from the
  // benchmark figures or the speed test.
  // The one key a drive's history is stored and looked up under, by the scan that records it,
  // the window that charts it and the console's --history: the serial number, or for a drive
  // that reports none "no serial: " + model + ", " + capacity in bytes (two such drives of one
  // model and size share a history; a letter would follow the slot, not the drive).
  static std::string keyOf(const DriveInfo& drive);
  static DriveHistoryRow fromDrive(const DriveInfo& drive, Timestamp scannedAt);

  bool operator==(const DriveHistoryRow&) const = default;
  nlohmann::ordered_json toJson() const;
};

// One battery as one scan saw it.
struct BatteryHistoryRow {
  std::string battery;  // serial number, else name, else ""
  Timestamp scannedAt{};
  double capacityPercent = 0;
  std::int64_t fullCapacityMwh = 0;
  std::int64_t designCapacityMwh = 0;
  std::int64_t cycleCount = 0;
  HealthStatus status = HealthStatus::unknown;

  // Absent for a machine without a battery.
  static std::optional<BatteryHistoryRow> fromBattery(const BatteryInfo& battery,
                                                      Timestamp scannedAt);

  bool operator==(const BatteryHistoryRow&) const = default;
  nlohmann::ordered_json toJson() const;
};

// A drive the store knows, with its latest label and model.
struct HistoryDrive {
  std::string serial;
  std::string model;
  std::string label;
  Timestamp lastSeen{};
  int rows = 0;
};

class HistoryStore {
 public:
  static constexpr const char* kFileName = "history.sqlite";
  // A file SQLite calls corrupt, or a sound SQLite file whose tables are not ours, is renamed to
  // this (plus a number if taken) and a new one started.
  static constexpr const char* kSetAsideSuffix = ".bad";
  static constexpr auto kKeepEveryScan = std::chrono::days(30);
  static constexpr auto kKeepAtMost = std::chrono::days(5 * 365 + 1);
  // The longest gap between two scans that still counts as the clock running on: a machine left
  // off over a holiday. A scan further ahead, or behind the last one, does not thin.
  static constexpr auto kLongestStep = std::chrono::days(7);

  enum class Mode { readWrite, readOnly };

  // Opens (read-write: creates the folder and the file) the store at `path`, by default
  // history.sqlite in the data folder. A read-only store never creates anything: a missing file
  // simply gives an empty history.
  explicit HistoryStore(Mode mode = Mode::readWrite, QString path = defaultPath());
  ~HistoryStore();
  HistoryStore(const HistoryStore&) = delete;
  HistoryStore& operator=(const HistoryStore&) = delete;

  static QString defaultPath();

  bool isOpen() const { return open_; }
  const QString& path() const { return path_; }

  // The row of a drive's last recorded scan (whatever its time says), and what was already
  // alerted for it (worst value per cause).
  std::optional<DriveHistoryRow> latestDriveRow(const std::string& serial) const;
  std::map<std::string, double> alertedWorst(const std::string& serial) const;

  // Writes one scan in one transaction: the rows, and the alerts' new worst values
  // (serial -> cause -> value). False (and one log line) when it could not be written.
  bool writeScan(const std::vector<DriveHistoryRow>& drives,
                 const std::optional<BatteryHistoryRow>& battery,
                 const std::map<std::string, std::map<std::string, double>>& alerted = {});

  // Drops what the retention rules no longer keep, as of `now`. Runs at most once per UTC day
  // unless `force`, and only when `now` is in step with the history's own clock: not behind the
  // last scan that thinned, at most kLongestStep after it (or after a run of scans in step with
  // each other for kKeepEveryScan). Out of step nothing is dropped. False when it failed.
  bool thin(Timestamp now, bool force = false);

  // Series oldest first.
  std::vector<DriveHistoryRow> driveSeries(const std::string& serial) const;
  std::vector<BatteryHistoryRow> batterySeries() const;
  // Drives by the time they were last seen, most recent first.
  std::vector<HistoryDrive> drives() const;

 private:
  // Whether `nowMs` is in step with the history's clock (and moves it); none when the store
  // could not be read or written.
  std::optional<bool> clockAgrees(QSqlDatabase& db, std::int64_t nowMs);
  bool openFile();
  bool setAsideAndRestart();
  // Reading: the file (and its write-ahead log) copied into a private temporary folder and
  // opened there. False when that could not be done.
  bool openPrivateCopy();
  void close();
  void learnColumns();
  QString driveSelectList() const;
  void fail(const QString& what, const QString& error) const;
  QString nativePath() const;

  QString path_;
  QString connection_;
  Mode mode_;
  bool open_ = false;
  bool restarted_ = false;
  bool hasDataWritten_ = false;  // drive_scan has data_written (a read-only older file may not)
  QString setAsideReason_;
  mutable bool logged_ = false;
  std::unique_ptr<QTemporaryDir> privateCopy_;  // removed with the store, after close()
};

}  // namespace corvell
