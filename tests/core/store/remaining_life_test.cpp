/*
 * Feeds made-up drive and battery histories to the life projections and checks the headline, the
 * basis text and the figures that come back. Every drive and battery history is laid out backwards
 * from one fixed instant, which is also passed in as the current time, so the expected dates and
 * rates can be worked out by hand. The last two tests check the written-bytes text and the slope
 * estimate on their own.
 */
#include "core/store/remaining_life.h"

#include <gtest/gtest.h>

#include <functional>

#include "core/base/format.h"

namespace corvell {
namespace {

using std::chrono::days;

// Noon UTC, 2026-12-15.
const Timestamp kLifeNow = Timestamp(std::chrono::seconds(1797336000));

// Keeps the YYYY-MM-DD part. Expected texts build their dates here, in local time, so they follow
// the zone the tests run in.
std::string date(Timestamp t) {
  return formatLocalIso(t).substr(0, 10);
}

// A reading every `step` days for `span` days up to kLifeNow; `wear(day)` the figure (none: no
// row).
std::vector<DriveHistoryRow> driveRows(int span, int step,
                                       const std::function<std::optional<int>(int)>& wear) {
  std::vector<DriveHistoryRow> rows;
  // Day 0 is the oldest reading. Both ends are included when step divides span, so 365 days in
  // steps of 5 give 74 rows, the last one at kLifeNow.
  for (int day = 0; day <= span; day += step) {
    const std::optional<int> w = wear(day);
    if (!w) continue;
    DriveHistoryRow r;
    r.serial = "S";
    r.scannedAt = kLifeNow - days(span - day);
    r.percentageUsed = *w;
    // Hours rise by 8 a day along with the scan time. A row that breaks this pairing looks like a
    // scan made under a wrong clock.
    r.powerOnHours = 1000 + day * 8;
    rows.push_back(r);
  }
  return rows;
}

// Ten points a year in whole percents, from 10 a year ago.
std::optional<int> steadyWear(int day) {
  // The cast drops the fraction, so wear moves in steps: day 365 gives 10 + 9 = 19. The 81 points
  // left at about ten a year make the 8 years expected below.
  return 10 + static_cast<int>(day / 36.525);
}

// An empty headline skips the headline check; an empty basisHas matches any basis, since find()
// then returns 0.
struct Case {
  const char* name;
  std::vector<DriveHistoryRow> rows;
  std::string headline;
  std::string basisHas;
};

TEST(RemainingLife, DriveWearCases) {
  std::vector<DriveHistoryRow> outlier = driveRows(365, 5, steadyWear);
  // Index 30 is day 150, where the steady figure is 14.
  outlier[30].percentageUsed = 60;  // one odd reading mid-way
  std::vector<DriveHistoryRow> reset = driveRows(200, 5, [](int day) {
    // Wear climbs from 40 to 49 by day 185, then reads 0 on days 190, 195 and 200, leaving just
    // three readings in the new series.
    return day < 190 ? std::optional<int>(40 + day / 20) : std::optional<int>(0);
  });
  std::vector<DriveHistoryRow> clockBack = driveRows(120, 5, steadyWear);
  // A scan under a clock set 100 days back, recorded after the others (more power-on hours).
  DriveHistoryRow early = clockBack.back();
  // The copy keeps the last row's 1960 power-on hours but is dated before the row with 1000, so
  // hours fall while dates rise. The new series therefore starts at that next row, 120 days ago.
  early.scannedAt = kLifeNow - days(220);
  early.percentageUsed = 10;
  clockBack.insert(clockBack.begin(), early);
  // And one under a clock set a year ahead: left out.
  DriveHistoryRow ahead = clockBack.back();
  ahead.scannedAt = kLifeNow + days(365);
  ahead.percentageUsed = 99;
  clockBack.push_back(ahead);

  const Timestamp resetDay = kLifeNow - days(10);
  // The check-again date is 30 days after a series starts: a first reading 10 days ago gives
  // kLifeNow + 20 days. Two readings 300 days apart have passed that date but are still too few,
  // so the answer is the next day.
  const Case cases[] = {
      {"steady wear", driveRows(365, 5, steadyWear), "About 8 years left at the current rate",
       "Estimate from this machine's own history since " + date(kLifeNow - days(365)) +
           " (74 days of readings): wear up "},
      {"no change", driveRows(200, 1, [](int) { return 3; }),
       "More than 10 years left at the current rate", "wear moved less than 2 points"},
      {"one outlier", outlier, "About 8 years left at the current rate", "wear up "},
      {"wear reset", reset,
       "Not enough history yet for an estimate: check again after " + date(resetDay + days(30)),
       "A new series began on " + date(resetDay) + ": the wear figure went down"},
      {"clock jump back", clockBack, "",
       "A new series began on " + date(kLifeNow - days(120)) + ": the clock went backwards"},
      {"too little history", driveRows(10, 10, steadyWear),
       "Not enough history yet for an estimate: check again after " + date(kLifeNow + days(20)),
       "History since " + date(kLifeNow - days(10)) + " (2 days of readings)"},
      {"two points far apart", driveRows(300, 300, [](int day) { return 5 + day / 10; }),
       "Not enough history yet for an estimate: check again after " + date(kLifeNow + days(1)), ""},
      {"worn out", driveRows(100, 10, [](int) { return 104; }), "Rated wear used up (104% used)",
       ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const DriveLife life = projectDriveLife(c.rows, DriveType::nvme, kLifeNow);
    if (!c.headline.empty()) {
      EXPECT_EQ(life.life.headline, c.headline);
    }
    EXPECT_NE(life.life.basis.find(c.basisHas), std::string::npos) << life.life.basis;
  }
}

TEST(RemainingLife, ABatteryLosingCapacityIsProjectedToWhereTheRuleCallsItBad) {
  std::vector<BatteryHistoryRow> rows;
  for (int day = 0; day <= 365; day += 3) {
    // Ten points a year from 90, with the scatter of real full-charge readings.
    const double scatter = (day % 9 == 0) ? 0.8 : (day % 9 == 3 ? -0.6 : 0.1);
    // Steps of 3 end at day 363, so the newest reading is two days older than kLifeNow.
    rows.push_back({"B1", kLifeNow - days(365 - day), 90.0 - day / 36.525 + scatter, 0, 50000,
                    100 + day, HealthStatus::good});
  }
  // Row 60 is day 180, where the capacity would otherwise be about 86. The single dip must not
  // bend the trend.
  rows[60].capacityPercent = 40;  // a reading taken mid-calibration
  LifeEstimate life = projectBatteryLife(rows, kLifeNow);
  // Capacity ends near 80, so the 30 points down to 50 at ten a year take three years.
  EXPECT_EQ(life.headline,
            "About 3 years until it holds half its design capacity, at the current rate");
  EXPECT_NE(life.basis.find("capacity down 10."), std::string::npos) << life.basis;
  EXPECT_NE(life.basis.find("bad below 50%"), std::string::npos) << life.basis;

  // A new battery under the same name reads far higher: its own series starts.
  BatteryHistoryRow fresh = rows.back();
  // The scan time stays that of the last row; only the capacity and the cycle count, down from 463
  // to 2, set this reading apart.
  fresh.capacityPercent = 100;
  fresh.cycleCount = 2;
  rows.push_back(fresh);
  life = projectBatteryLife(rows, kLifeNow + days(1));
  EXPECT_EQ(life.kind, LifeEstimate::Kind::notEnoughHistory);
}

TEST(RemainingLife, AHardDiskSaysItHasNoWearAndShowsItsSectorsAndWrites) {
  std::vector<DriveHistoryRow> rows;
  for (int day = 0; day <= 100; day += 10) {
    DriveHistoryRow r;
    r.scannedAt = kLifeNow - days(100 - day);
    r.reallocatedSectors = day < 50 ? 0 : 12;
    r.pendingSectors = 0;
    // Starts at 1024 GB and adds 12 GB a day, reaching 2224 GB on day 100; divided by 1024 that is
    // the 2.2 TB expected below.
    r.dataWrittenBytes = (1LL << 40) + day * (12LL << 30);
    rows.push_back(r);
  }
  const DriveLife life = projectDriveLife(rows, DriveType::hdd, kLifeNow);
  EXPECT_EQ(life.line(), "A hard disk has no wear figure to project, 2.2 TB written, 12 GB/day");
  EXPECT_EQ(life.sectorTrend,
            "Reallocated sectors up from 0 to 12 since " + date(kLifeNow - days(100)));
  const Json json = life.toJson();
  EXPECT_EQ(json["kind"], "noWearFigure");
  EXPECT_EQ(json["dataWrittenBytes"], (1LL << 40) + 100 * (12LL << 30));
  EXPECT_EQ(json["bytesWrittenPerDay"], 12LL << 30);

  // A scan stamped a year ahead (a wrong clock) moves no trend: not the sectors' year, not the
  // writes.
  DriveHistoryRow ahead = rows.back();
  ahead.scannedAt = kLifeNow + days(365);
  ahead.reallocatedSectors = 21;
  ahead.dataWrittenBytes = 1LL << 50;
  rows.push_back(ahead);
  const DriveLife withAhead = projectDriveLife(rows, DriveType::hdd, kLifeNow);
  // Compared with the result before the extra row, so neither the 21 sectors nor the 2^50 bytes
  // may show up anywhere in the text.
  EXPECT_EQ(withAhead.sectorTrend, life.sectorTrend);
  EXPECT_EQ(withAhead.line(), life.line());
}

// Data written in the units capacities use: 2^30 bytes a GB, TB from 1000 GB on.
TEST(RemainingLife, DataWrittenUsesTheCapacitiesUnits) {
  // The switch to TB comes at 1000 GB but a TB is still 2^40 bytes, so 1000 GB is 0.977 TB and
  // prints as 1.0.
  const struct {
    double bytes;
    const char* text;
  } cases[] = {{512.0 * (1 << 20), "512 MB"},
               {1.5 * (1LL << 30), "1.5 GB"},
               {999.0 * (1LL << 30), "999 GB"},
               {1000.0 * (1LL << 30), "1.0 TB"},
               {4.4 * (1LL << 40), "4.4 TB"}};
  for (const auto& c : cases) EXPECT_EQ(formatWrittenBytes(c.bytes), c.text) << c.bytes;
}

TEST(RemainingLife, TheilSenIgnoresAFewWildPoints) {
  std::vector<std::pair<double, double>> points;
  for (int x = 0; x < 50; ++x) points.emplace_back(x, 2.0 * x + 1);
  // Theil-Sen takes the median slope over pairs of points. Of the 1225 pairs, 97 touch a wild
  // point and the other 1128 have slope 2, so the median stays exactly 2.
  points[10].second = 500;
  points[40].second = -300;
  EXPECT_DOUBLE_EQ(theilSenSlope(points), 2.0);
  // A single point forms no pair, and the slope is then 0.
  EXPECT_EQ(theilSenSlope({{1, 1}}), 0);
}

}  // namespace
}  // namespace corvell
