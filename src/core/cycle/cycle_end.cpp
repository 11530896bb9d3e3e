#include "core/cycle/cycle_end.h"

#include <utility>

namespace corvell {

QCoro::Task<CycleEnd> endScanCycle(ScanResult result, CycleEndSteps steps) {
  CycleEnd end;
  {
    // Closed before the filing, which may take minutes.
    HistoryStore history;
    end.alerts = recordScan(result, alertsEnabledSetting(), history);
    if (steps.recorded) steps.recorded(history);
  }
  if (!end.alerts.empty() && steps.alerts) steps.alerts(end.alerts);
  if (steps.file && !result.drives.empty()) {
    end.filing = co_await fileScanWithAccount(std::move(result), std::move(steps.machine));
  }
  co_return end;
}

}  // namespace corvell
