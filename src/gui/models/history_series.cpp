/*
 * Builds chart points from history rows, keeping the order in which the rows arrive. The battery
 * reader opens the store, passes its rows through a time filter and then keeps only those of the
 * battery at hand.
 */
#include "gui/models/history_series.h"

#include <exception>

#include "core/store/remaining_life.h"

namespace corvell {

std::vector<TrendPoint> healthPoints(const std::vector<DriveHistoryRow>& rows) {
  std::vector<TrendPoint> points;
  points.reserve(rows.size());
  for (const DriveHistoryRow& row : rows) {
    // A row without a health value leaves a gap rather than a zero, which would draw as a failed
    // drive.
    if (row.healthPercent) points.push_back({row.scannedAt, *row.healthPercent});
  }
  return points;
}

std::vector<TrendPoint> capacityPoints(const std::vector<BatteryHistoryRow>& rows,
                                       const BatteryInfo& battery) {
  std::vector<TrendPoint> points;
  // This row serves only to get the battery's key for matching, so its timestamp is a placeholder.
  const auto current = BatteryHistoryRow::fromBattery(battery, Timestamp{});
  if (!current) return points;
  for (const BatteryHistoryRow& row : rows) {
    if (row.battery == current->battery) points.push_back({row.scannedAt, row.capacityPercent});
  }
  return points;
}

std::vector<TrendPoint> readBatteryTrend(const BatteryInfo& battery, const QString& path) {
  if (!battery.exists) return {};
  try {
    const HistoryStore store(HistoryStore::Mode::readOnly, path);
    return capacityPoints(rowsNotAhead(store.batterySeries(), std::chrono::system_clock::now()),
                          battery);
  } catch (const std::exception&) {
    // Only memory exhaustion gets here: the card goes without its chart.
    return {};
  }
}

}  // namespace corvell
