#pragma once

// How long a drive or battery has left at the rate this machine's own history shows, and what
// the drive has written. A robust fit (Theil–Sen: the median of the slopes between every two
// days) over the last year of one series, so a single odd reading does not swing it; a series
// ends where its figure went the wrong way (a wear reset, another drive under the same serial,
// another battery) or where the clock went backwards (the power-on hours or the battery's cycles
// went down as time went on). Shown on the cards, in Technical Details, by --history and in the
// health report; never in the scan record, the reports or the account payloads.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/base/json_text.h"
#include "core/model/scan_records.h"
#include "core/store/history_store.h"

namespace corvell {

// What is shown is capped here: beyond it "more than 10 years".
inline constexpr auto kLifeHorizon = std::chrono::days(3652);
// A projection needs readings on this many days, spanning at least kMinLifeSpan, over which the
// fitted figure moved at least kMinLifeChange points (percentage used moves in whole percents, so
// anything less is within one step of its rounding).
inline constexpr int kMinLifeDays = 3;
inline constexpr auto kMinLifeSpan = std::chrono::days(30);
inline constexpr double kMinLifeChange = 2.0;
// The rows the fit takes: the last year of the series.
inline constexpr auto kLifeWindow = std::chrono::days(365);
// How far after now a reading may be dated and still count: clocks of two machines disagree.
inline constexpr auto kClockSlack = std::chrono::days(1);

// `rows` without those dated more than kClockSlack after `now`: their clock was wrong, and no
// trend, chart or estimate takes them.
template <typename Row>
std::vector<Row> rowsNotAhead(std::vector<Row> rows, Timestamp now) {
  std::erase_if(rows, [&](const Row& r) { return r.scannedAt > now + kClockSlack; });
  return rows;
}

struct LifeEstimate {
  enum class Kind {
    projected,         // daysLeft holds the estimate
    beyondHorizon,     // more than 10 years at the current rate
    wornOut,           // at or past the point the projection aims for
    notEnoughHistory,  // too short, too few days, or too little change yet
    noWearFigure,      // a drive that reports no wear (a hard disk)
  };
  Kind kind = Kind::notEnoughHistory;
  std::optional<double> daysLeft;     // projected only
  std::optional<double> ratePerYear;  // points a year the figure moves towards its end
  std::optional<double> current;      // the fitted figure at the latest reading
  std::optional<Timestamp> since;     // the first reading the estimate rests on
  int days = 0;                       // days with readings it rests on
  std::optional<Timestamp> enoughAt;  // not enough history: when the span will be long enough
  std::string headline;               // "About 6 years left at the current rate"
  std::string basis;  // "Estimate from this machine's own history since 2025-03-01 (…)"

  // What a card says under the headline: "Estimate from this machine's own history since
  // 2025-03-01" for an estimate, else nothing.
  std::optional<std::string> shortBasis() const;
  Json toJson() const;
};

struct WrittenSummary {
  std::optional<std::int64_t> totalBytes;
  std::optional<double> bytesPerDay;  // the average since `since`, over a week or more
  std::optional<Timestamp> since;
  std::string text;  // "4.1 TB written, 12 GB/day"; "" when the drive does not count it
};

struct DriveLife {
  LifeEstimate life;
  WrittenSummary written;
  // A drive without a wear figure: how its reallocated and pending sectors went ("Reallocated
  // sectors up from 0 to 12 since 2025-03-01"); none when there is nothing to say.
  std::optional<std::string> sectorTrend;

  // The one line of the card: "About 6 years left at the current rate, 4.1 TB written,
  // 12 GB/day".
  std::string line() const;
  Json toJson() const;
};

// `rows`: one drive's history, oldest first (HistoryStore::driveSeries). `type` says whether
// the missing wear figure is a hard disk's (unknown: not said).
DriveLife projectDriveLife(const std::vector<DriveHistoryRow>& rows, DriveType type, Timestamp now);
// `rows`: one battery's history, oldest first; projected to 50 % of the design capacity, where
// the battery rule calls it bad.
LifeEstimate projectBatteryLife(const std::vector<BatteryHistoryRow>& rows, Timestamp now);
// The rows of the battery `battery` names (all rows of the latest battery when it has none).
std::vector<BatteryHistoryRow> rowsOfBattery(const std::vector<BatteryHistoryRow>& rows,
                                             const std::optional<std::string>& battery);

// The Theil–Sen slope of (x, y) points: the median of the slopes between every two points of
// different x; 0 with fewer than two such.
double theilSenSlope(const std::vector<std::pair<double, double>>& points);

// "4.1 TB", "512 GB", "730 MB": sizes in units of 2^10 (TB from 1000 GB on), as the program
// writes every size.
std::string formatWrittenBytes(double bytes);

}  // namespace corvell
