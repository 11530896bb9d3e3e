#pragma once

// The series the history charts draw (a drive's health, the battery's capacity), taken from the
// history store without widgets. Reading never fails the caller: a store that cannot be opened
// or read gives an empty series.

#include <QString>
#include <string>
#include <vector>

#include "core/base/format.h"
#include "core/model/scan_records.h"
#include "core/store/history_store.h"

namespace corvell {

struct TrendPoint {
  Timestamp time{};
  double value = 0;  // percent, 0..100
  bool operator==(const TrendPoint&) const = default;
};

// Values from `good` up are good, from `caution` up caution, below it bad.
struct TrendBands {
  double good = 90;
  double caution = 80;

  static TrendBands drive() { return {90, 80}; }
  static TrendBands battery() { return {80, 50}; }
};

// The health of every row that has one, in the rows' order.
std::vector<TrendPoint> healthPoints(const std::vector<DriveHistoryRow>& rows);
// The capacity of `battery`'s rows only: a replaced battery starts a series of its own.
std::vector<TrendPoint> capacityPoints(const std::vector<BatteryHistoryRow>& rows,
                                       const BatteryInfo& battery);

// The same, read from the history file at `path` (read-only; nothing is created or moved).
std::vector<TrendPoint> readBatteryTrend(const BatteryInfo& battery,
                                         const QString& path = HistoryStore::defaultPath());

}  // namespace corvell
