#include "gui/models/home_model.h"

#include <qcoro/qcorotimer.h>

#include <QPointer>
#include <QTimer>
#include <chrono>
#include <cstdio>
#include <exception>
#include <stdexcept>
#include <utility>

#include "core/base/owned_task.h"
#include "core/cycle/cycle_end.h"
#include "core/cycle/scan_cycle.h"
#include "core/service/account_filing.h"
#include "core/store/drive_alerts.h"
#include "gui/models/card_texts.h"

namespace corvell {

namespace {

const QString kNoScanReason = QStringLiteral("Hardware scan failed.");

void printLine(const std::string& line) {
  std::fputs((line + "\n").c_str(), stdout);
  std::fflush(stdout);
}

QString errorText(std::exception_ptr error) {
  try {
    std::rethrow_exception(error);
  } catch (const std::exception& e) {
    const QString text = QString::fromUtf8(e.what());
    return text.isEmpty() ? kNoScanReason : text;
  } catch (...) {
  }
  return kNoScanReason;
}

}  // namespace

// One cycle's own working state. Held by every task of the cycle, so it outlives the model when
// the screen goes mid-scan; the scanner goes with the last task.
struct HomeViewModel::Cycle {
  Cycle(int number, std::shared_ptr<PlatformScanner> scanner, Timestamp startedAt,
        BatteryInfo lastBattery, SystemInfo lastSystemInfo)
      : number(number),
        scanner(scanner),
        startedAt(startedAt),
        battery(std::move(lastBattery)),
        systemInfo(lastSystemInfo),
        saver(std::move(lastSystemInfo), /*uploadAfterSave=*/true) {}

  const int number;
  const std::shared_ptr<PlatformScanner> scanner;
  const Timestamp startedAt;
  std::vector<DriveInfo> drives;
  std::string machineName;
  // This cycle's readings; the last known ones until (and unless) its scans answer.
  BatteryInfo battery;
  SystemInfo systemInfo;
  CycleReportSaver saver;
};

HomeViewModel::HomeViewModel(ScannerFactory scannerFactory, std::shared_ptr<MachineQueries> machine,
                             QObject* parent)
    : QObject(parent), scannerFactory_(std::move(scannerFactory)), machine_(std::move(machine)) {}

HomeViewModel::~HomeViewModel() = default;

void HomeViewModel::setAttached(bool attached) {
  attached_ = attached;
}

bool HomeViewModel::writes(const Cycle& cycle) const {
  return attached_ && cycle.number == cycleNumber_;
}

void HomeViewModel::rebuild() {
  emit changed();
}

void HomeViewModel::runScan() {
  startOwned(this, "scan", scan());
}

void HomeViewModel::onDeviceChange() {
  if (!attached_) return;
  if (state_.scanning) {
    // Volumes changed under a running scan: what it found may already be out of date.
    rescanPending_ = true;
    return;
  }
  runScan();
}

QCoro::Task<void> HomeViewModel::scan() {
  if (state_.scanning) co_return;
  QPointer<HomeViewModel> self(this);
  const int number = ++cycleNumber_;
  rescanPending_ = false;

  state_.scanning = true;
  state_.drivesLoaded = false;
  state_.batteryLoaded = false;
  state_.systemInfoLoaded = false;
  state_.benchmarking = false;
  state_.uploadStatus.reset();
  state_.uploadStatusIsFailure = false;
  state_.scanError.reset();
  const Timestamp startedAt = std::chrono::system_clock::now();
  state_.lastScanTime = startedAt;
  rebuild();
  emit scanStarted(number);

  std::shared_ptr<Cycle> cycle;
  std::optional<QString> failure;
  QCoro::Task<void> batteryWatch;
  QCoro::Task<void> systemWatch;
  try {
    std::shared_ptr<PlatformScanner> scanner = scannerFactory_ ? scannerFactory_() : nullptr;
    if (!scanner) throw std::runtime_error("");
    cycle = std::make_shared<Cycle>(number, std::move(scanner), startedAt, state_.battery,
                                    state_.systemInfo);
    batteryWatch = watchBattery(cycle);
    systemWatch = watchSystemInfo(cycle);

    std::function<void(const std::string&)> progress = [](const std::string& line) {
      printLine(line);
    };
    DriveScan found = co_await scanDrivesWithRetries(cycle->scanner, progress);
    cycle->drives = found.drives;
    cycle->machineName = found.machineName;
    cycle->saver.drivesArrived(std::move(found.reports));
    if (!self) co_return;

    if (writes(*cycle)) {
      state_.drives = cycle->drives;
      state_.drivesLoaded = true;
      state_.benchmarking = true;
      state_.diagnosticsError.reset();
      if (found.diagnostics.error)
        state_.diagnosticsError = QString::fromStdString(*found.diagnostics.error);
      state_.emptyListReason = QString::fromStdString(cycle->scanner->emptyListReason());
      if (cycle->drives.empty()) {
        state_.uploadStatus = texts::kNoDrives;
        // Nothing found is not good news.
        state_.uploadStatusIsFailure = true;
      }
      state_.lastResult = assembleScanResult(cycle->drives, cycle->battery, cycle->systemInfo,
                                             startedAt, cycle->machineName);
      rebuild();
    }
  } catch (...) {
    failure = errorText(std::current_exception());
  }
  if (!self) co_return;

  if (failure) {
    printLine("[Home] Scan failed: " + failure->toStdString());
    if (attached_ && number == cycleNumber_) {
      state_.scanError = failure;
      state_.drivesLoaded = true;
      state_.batteryLoaded = true;
      state_.systemInfoLoaded = true;
      state_.benchmarking = false;
      state_.diagnosticsError = failure;
    }
  }
  state_.scanning = false;
  rebuild();
  emit scanFinished(number);

  if (!failure) {
    startOwned(this, "scan follow-up",
               followUp(cycle, std::move(batteryWatch), std::move(systemWatch)));
  }
  if (rescanPending_) {
    rescanPending_ = false;
    QTimer::singleShot(0, this, &HomeViewModel::runScan);
  }
}

QCoro::Task<void> HomeViewModel::watchBattery(std::shared_ptr<Cycle> cycle) {
  QPointer<HomeViewModel> self(this);
  std::optional<BatteryInfo> battery;
  try {
    battery = co_await cycle->scanner->scanBattery();
  } catch (...) {
    // Only marks the battery as loaded; the last reading stays.
  }
  if (battery) cycle->battery = *battery;
  if (!self || !writes(*cycle)) co_return;
  if (battery) state_.battery = std::move(*battery);
  if (!batteryHistoryRead_ && state_.battery.exists) {
    // Later cycles refresh it from the store they record into.
    batteryHistoryRead_ = true;
    state_.batteryHistory = readBatteryTrend(state_.battery);
  }
  state_.batteryLoaded = true;
  rebuild();
}

QCoro::Task<void> HomeViewModel::watchSystemInfo(std::shared_ptr<Cycle> cycle) {
  QPointer<HomeViewModel> self(this);
  std::optional<SystemInfo> systemInfo;
  try {
    systemInfo = co_await cycle->scanner->scanSystemInfo();
  } catch (...) {
    // A failure settles too: the reports are stored with the last known record.
  }
  if (systemInfo) cycle->systemInfo = *systemInfo;
  cycle->saver.systemInfoSettled(systemInfo);
  if (!self || !writes(*cycle)) co_return;
  if (systemInfo) state_.systemInfo = std::move(*systemInfo);
  state_.systemInfoLoaded = true;
  rebuild();
}

QCoro::Task<void> HomeViewModel::followUp(std::shared_ptr<Cycle> cycle,
                                          QCoro::Task<void> batteryWatch,
                                          QCoro::Task<void> systemWatch) {
  QPointer<HomeViewModel> self(this);
  const int number = cycle->number;
  // The foreground part ends first; the follow-up starts on the next turn of the event loop.
  co_await QCoro::sleepFor(std::chrono::milliseconds(0));

  if (!cycle->drives.empty()) {
    // A cycle overtaken by a newer one while it waited for the gate leaves the benchmark (and
    // the filing) to the newer one.
    std::function<bool()> stillWanted = [self, number] {
      return self && self->cycleNumber_ == number;
    };
    const BenchmarkRun run = co_await benchmarkThroughGate(cycle->scanner, cycle->drives,
                                                           stillWanted);
    if (!run.ran) {
      if (self) emit self->backgroundFinished(number);
      co_return;
    }
    cycle->drives = run.drives;
  }
  if (!self || !attached_) co_return;
  if (writes(*cycle)) {
    state_.benchmarking = false;
    state_.drives = cycle->drives;
    rebuild();
  }

  // The records filed belong to this cycle: its battery and machine, not the last ones known.
  co_await std::move(batteryWatch);
  co_await std::move(systemWatch);
  if (!self) co_return;

  ScanResult result = assembleScanResult(cycle->drives, cycle->battery, cycle->systemInfo,
                                         cycle->startedAt, cycle->machineName);
  if (writes(*cycle)) {
    state_.lastResult = result;
    rebuild();
  }
  if (result.drives.empty()) {
    emit backgroundFinished(number);
    co_return;
  }

  // Every finished cycle goes into the drive history; drives that got worse since their last
  // row are told once; then the scan is filed.
  CycleEndSteps steps;
  steps.recorded = [this, self, cycle, drives = result.drives,
                    battery = result.battery](HistoryStore& history) {
    if (!self || !writes(*cycle) || !history.isOpen()) return;
    const Timestamp now = std::chrono::system_clock::now();
    std::map<std::string, DriveLife> lives;
    for (const DriveInfo& drive : drives) {
      const std::string key = DriveHistoryRow::keyOf(drive);
      lives[key] = projectDriveLife(history.driveSeries(key), drive.type, now);
    }
    state_.driveLife = std::move(lives);
    if (battery.exists) {
      const std::vector<BatteryHistoryRow> rows = rowsNotAhead(history.batterySeries(), now);
      state_.batteryHistory = capacityPoints(rows, battery);
      batteryHistoryRead_ = true;
      const std::optional<BatteryHistoryRow> current = BatteryHistoryRow::fromBattery(battery, now);
      state_.batteryLife = projectBatteryLife(rowsOfBattery(rows, current->battery), now);
    }
    rebuild();
  };
  steps.alerts = [self](const std::vector<DriveAlert>& alerts) {
    if (self) emit self->driveAlerts(alerts);
  };
  steps.machine = machine_;
  const CycleEnd end = co_await endScanCycle(std::move(result), std::move(steps));
  if (!self) co_return;
  if (!end.filing) {
    emit backgroundFinished(number);
    co_return;
  }
  const FilingOutcome& outcome = *end.filing;
  const std::optional<QString> status = filingStatusText(outcome);
  if (status && writes(*cycle)) {
    state_.uploadStatus = status;
    // A line that names what was not filed is not good news either.
    state_.uploadStatusIsFailure = isFailureStatus(*status) || filingIncomplete(outcome);
    rebuild();
  }
  emit backgroundFinished(number);
}

}  // namespace corvell
