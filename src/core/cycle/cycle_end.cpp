#include "core/cycle/cycle_end.h"

#include <QFileInfo>
#include <utility>

namespace corvell {

QCoro::Task<CycleEnd> endScanCycle(ScanResult result, CycleEndSteps steps) {
  CycleEnd end;
  {
    // Closed before the filing, which may take minutes.
    HistoryStore history;
    end.alerts = recordScan(result, alertsEnabledSetting(), history);
    if (steps.recorded) {
      if (history.isOpen() || !QFileInfo(history.path()).isFile()) {
        steps.recorded(history);
      } else {
        // Not written (a read-only data folder, a full disk): what was stored before still
        // reads, for the charts and remaining life.
        HistoryStore stored(HistoryStore::Mode::readOnly, history.path());
        steps.recorded(stored);
      }
    }
  }
  if (!end.alerts.empty() && steps.alerts) steps.alerts(end.alerts);
  if (steps.file && !result.drives.empty()) {
    end.filing = co_await fileScanWithAccount(std::move(result), std::move(steps.machine));
  }
  co_return end;
}

}  // namespace corvell
