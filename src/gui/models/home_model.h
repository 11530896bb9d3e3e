#pragma once

// The home screen's state and its scan cycle, without widgets. One cycle: battery and system
// information start alongside the drive scan (up to three attempts), the reports are stored once
// the drives and the system information are in, the result is assembled; then, in the
// background, the internal SSDs are benchmarked through the process-wide gate and the scan is
// filed with the customer-account service once this cycle's battery and system information are
// known. The stages are the core ones (core/cycle/scan_cycle.h; the history, alerts and filing at
// the end in core/cycle/cycle_end.h).
//
// Cycles are numbered. Only the newest cycle writes the state: an older cycle's benchmark or
// filing may still finish, but never overwrites what a newer cycle shows. Completions check that
// the model still exists and that the screen is attached before they touch anything.
//
// The widget reads state() after every changed().

#include <qcoro/qcorotask.h>

#include <QObject>
#include <QString>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <vector>

#include "core/base/format.h"
#include "core/base/machine_queries.h"
#include "core/model/scan_records.h"
#include "core/scan/scanner.h"
#include "core/store/drive_alerts.h"
#include "core/store/remaining_life.h"
#include "gui/models/history_series.h"

namespace corvell {

struct HomeState {
  std::optional<ScanResult> lastResult;
  std::vector<DriveInfo> drives;
  BatteryInfo battery;
  // The battery's capacity over time from the history: read when the first battery reading
  // arrives and again after each scan is recorded, never while cards are built.
  std::vector<TrendPoint> batteryHistory;
  // Remaining life from the history, by the drive's history key (DriveHistoryRow::keyOf), and
  // the battery's: worked out after each scan is recorded.
  std::map<std::string, DriveLife> driveLife;
  std::optional<LifeEstimate> batteryLife;
  SystemInfo systemInfo;
  bool drivesLoaded = false;
  bool batteryLoaded = false;
  bool systemInfoLoaded = false;
  std::optional<Timestamp> lastScanTime;
  bool benchmarking = false;
  std::optional<QString> scanError;         // failure view
  std::optional<QString> diagnosticsError;  // shown in the empty state
  QString emptyListReason;                  // the scanner's own, shown without an error
  std::optional<QString> uploadStatus;      // line under "Last scanned: "
  bool uploadStatusIsFailure = false;       // red when true (also "No drives detected"), else green
  bool scanning = false;                    // foreground part of a cycle runs
};

class HomeViewModel : public QObject {
  Q_OBJECT

 public:
  // A fresh scanner per cycle.
  using ScannerFactory = std::function<std::shared_ptr<PlatformScanner>()>;

  // `machine` answers what the filing needs to know of the machine (none: nothing is asked).
  explicit HomeViewModel(ScannerFactory scannerFactory,
                         std::shared_ptr<MachineQueries> machine = {}, QObject* parent = nullptr);
  ~HomeViewModel() override;

  const HomeState& state() const { return state_; }

  // The screen is in the window's stack (the window itself may be hidden in the tray).
  // Completions arriving while detached change nothing. Attached from the start.
  bool attached() const { return attached_; }
  void setAttached(bool attached);

  // Number of the newest cycle (0 before the first).
  int cycleNumber() const { return cycleNumber_; }
  // A device change arrived during a scan; one re-run follows the current cycle.
  bool rescanPending() const { return rescanPending_; }

  // Runs one cycle; completes when its foreground part has ended (benchmark and filing go on
  // in the background). Does nothing while a cycle's foreground part runs.
  QCoro::Task<void> scan();

 public slots:
  // Refresh, Retry, Retry Scan, F5, the tray's Scan Now: start a cycle unless one is scanning.
  void runScan();
  // Drives came or went: start a cycle, or remember one re-run when a scan is running.
  void onDeviceChange();

 signals:
  // The state changed; rebuild the screen.
  void changed();
  // Cycle `cycle` started / ended its foreground part.
  void scanStarted(int cycle);
  void scanFinished(int cycle);
  // Cycle `cycle` ended its background part (benchmark and filing, or nothing to do).
  void backgroundFinished(int cycle);
  // Drives that got worse since their previous scan (each change once).
  void driveAlerts(const std::vector<corvell::DriveAlert>& alerts);

 private:
  struct Cycle;
  QCoro::Task<void> watchBattery(std::shared_ptr<Cycle> cycle);
  QCoro::Task<void> watchSystemInfo(std::shared_ptr<Cycle> cycle);
  QCoro::Task<void> followUp(std::shared_ptr<Cycle> cycle, QCoro::Task<void> batteryWatch,
                             QCoro::Task<void> systemWatch);
  bool writes(const Cycle& cycle) const;
  void rebuild();

  ScannerFactory scannerFactory_;
  std::shared_ptr<MachineQueries> machine_;
  HomeState state_;
  bool attached_ = true;
  bool batteryHistoryRead_ = false;
  int cycleNumber_ = 0;
  bool rescanPending_ = false;
};

}  // namespace corvell
