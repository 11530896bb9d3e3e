#pragma once

// The end of one scan cycle, the same in the window and the console scan: the finished scan goes
// into the drive history, the drives that got worse since their previous scan are told, then the
// scan is filed with the customer-account service.

#include <qcoro/qcorotask.h>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "core/base/machine_queries.h"
#include "core/model/scan_records.h"
#include "core/service/account_filing.h"
#include "core/store/drive_alerts.h"
#include "core/store/history_store.h"

namespace corvell {

struct CycleEndSteps {
  // Right after the scan went into the history, with the store, or when it could not be written
  // the history as stored before, read-only (either may not be open, when the history could not
  // be used): for what is read back from it (the window's battery chart, remaining life).
  std::function<void(HistoryStore& history)> recorded;
  // Hears the drives that got worse (each change once), before the filing starts; not called
  // when there are none.
  std::function<void(const std::vector<DriveAlert>&)> alerts;
  // File the scan with the customer account (the console scan only with --upload). A scan
  // without drives is never filed.
  bool file = true;
  // Asked for the machine key and name the filing needs.
  std::shared_ptr<MachineQueries> machine;
};

struct CycleEnd {
  std::vector<DriveAlert> alerts;
  // The filing's outcome, when the scan was filed.
  std::optional<FilingOutcome> filing;
};

// Records `result` in the drive history (alerts as the Settings switch says), tells the alerts,
// then files the scan when asked to and it holds drives. Never throws; a history that cannot be
// opened is said once and costs the alerts only; one that cannot be written is said once, and
// the alerts are told all the same.
QCoro::Task<CycleEnd> endScanCycle(ScanResult result, CycleEndSteps steps);

}  // namespace corvell
