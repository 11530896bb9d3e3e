/*
 * Turns rows of drive or battery history into Reading values, cuts them to the current series,
 * thins that to one point a day and fits a line whose slope gives the days left. The two project
 * functions near the end pick the figure and fill an Aim; estimate then does the shared work for
 * rising wear and falling capacity alike. The sector trend reads the rows directly, without a fit.
 * Rows must arrive oldest first: the back element is taken as the latest and nothing here sorts by
 * time. No state is kept between calls, and the caller passes in the current time.
 */
#include "core/store/remaining_life.h"

#include <algorithm>
#include <cmath>

#include "core/base/format.h"

namespace corvell {

namespace {

constexpr double kMsPerDay = 86400000.0;

// Days since the epoch with their fraction, cut to whole milliseconds. dailyPoints floors this
// value, so its days break at multiples of 24 hours from the epoch, not at local midnight.
double dayOf(Timestamp t) {
  return static_cast<double>(
             std::chrono::duration_cast<std::chrono::milliseconds>(t.time_since_epoch()).count()) /
         kMsPerDay;
}

double daysBetween(Timestamp from, Timestamp to) {
  return dayOf(to) - dayOf(from);
}

std::string dateText(Timestamp t) {
  return formatLocalIso(t).substr(0, 10);
}

std::string plural(long long n, const char* one, const char* many) {
  return std::to_string(n) + " " + (n == 1 ? one : many);
}

// "6 years", "8 months", "3 weeks", "5 days".
std::string durationText(double days) {
  // Each unit starts at about two of itself, so rounding never gives "1 year" or "1 month": 730.5
  // days read "2 years", 729 days "24 months", 60 days "2 months" and 59 days "8 weeks".
  if (days >= 2 * 365.25) return plural(std::llround(days / 365.25), "year", "years");
  if (days >= 60) return plural(std::llround(days / 30.44), "month", "months");
  if (days >= 14) return plural(std::llround(days / 7), "week", "weeks");
  // Anything under half a day would round to 0, so the floor makes it "1 day".
  return plural(std::max(1LL, std::llround(days)), "day", "days");
}

// Reorders the caller's vector, so its order is lost afterwards. An empty one gives 0, which
// theilSenSlope passes on as a flat slope.
double median(std::vector<double>& values) {
  if (values.empty()) return 0;
  const auto mid = values.begin() + static_cast<std::ptrdiff_t>(values.size() / 2);
  std::nth_element(values.begin(), mid, values.end());
  if (values.size() % 2 == 1) return *mid;
  const double upper = *mid;
  // nth_element leaves nothing larger than *mid before it, so the greatest of that part is the
  // lower middle value. For 4, 1, 3, 2 the upper is 3, the lower 2 and the result 2.5.
  const double lower = *std::max_element(values.begin(), mid);
  return (lower + upper) / 2;
}

// One reading of the figure a projection follows.
struct Reading {
  Timestamp time{};
  double value = 0;
  std::optional<double> clock;  // a count that only grows: power-on hours, battery cycles
  std::int64_t identity = 0;    // a change means another part (the battery's design capacity)
};

struct Series {
  std::vector<Reading> readings;  // the current series, oldest first
  // Set together with restartReason at a restart; unset when the readings form one unbroken
  // series.
  std::optional<Timestamp> restartedAt;
  std::string restartReason;
};

// The last series of `readings` (time order): a new one starts where the figure went the wrong
// way by more than `tolerance` points, the part changed, or the clock went backwards. Readings
// dated after `now` (plus a day of clock slack) are left out: their clock was wrong. A single odd
// reading (off from both neighbours, which agree) starts nothing: the fit takes it in its stride.
Series currentSeries(const std::vector<Reading>& all, bool rising, double tolerance, double oddBy,
                     const std::string& wrongWay, Timestamp now) {
  std::vector<Reading> readings;
  const Timestamp latest = now + kClockSlack;
  for (const Reading& r : all) {
    if (r.time <= latest) readings.push_back(r);
  }
  const auto odd = [&](std::size_t i) {
    // The first and last readings lack a neighbour and are never odd. A jump in the newest reading
    // can therefore restart the series now and turn out to be odd once a later reading returns to
    // the old level.
    if (i == 0 || i + 1 >= readings.size()) return false;
    const double before = readings[i].value - readings[i - 1].value;
    const double after = readings[i].value - readings[i + 1].value;
    // Equal signs mean a peak or a dip, not a step. With oddBy 2, the 15 in 10, 15, 11 is odd: it
    // is off by 5 and 4 while its neighbours differ by 1. In 10, 15, 15 it is a lasting step and
    // not odd.
    return (before > 0) == (after > 0) && std::min(std::abs(before), std::abs(after)) > oddBy &&
           std::abs(readings[i - 1].value - readings[i + 1].value) <= oddBy;
  };
  Series s;
  // The last reading that was not odd. The pointer stays valid because the filtered vector does
  // not change during the loop.
  const Reading* prev = nullptr;
  for (std::size_t i = 0; i < readings.size(); ++i) {
    const Reading& r = readings[i];
    const bool isOdd = odd(i);
    if (prev && !isOdd) {
      std::string reason;
      const bool clockBack = r.clock && prev->clock && *r.clock < *prev->clock;
      const bool wrong =
          rising ? r.value < prev->value - tolerance : r.value > prev->value + tolerance;
      // A changed part is tested first because it also explains a jump in the figure or a lower
      // clock.
      if (r.identity != prev->identity) {
        reason = "it was replaced";
      } else if (wrong) {
        reason = wrongWay + (clockBack ? ", or the clock went backwards" : "");
      } else if (clockBack) {
        reason = "the clock went backwards";
      }
      if (!reason.empty()) {
        // A later restart overwrites the date and reason of an earlier one, so the text tells of
        // the last break alone.
        s.readings.clear();
        s.restartedAt = r.time;
        s.restartReason = reason;
      }
    }
    // Pushed after any clearing, so the reading that caused a restart opens the new series. An odd
    // one is kept for the fit but never becomes prev; otherwise the return to normal after it
    // would look like a move the wrong way.
    s.readings.push_back(r);
    if (!isOdd) prev = &readings[i];
  }
  return s;
}

// The series' last year, one reading a day (the day's last), as (day, value).
std::vector<std::pair<double, double>> dailyPoints(const std::vector<Reading>& readings) {
  std::vector<std::pair<double, double>> points;
  if (readings.empty()) return points;
  // Counted back from the newest reading and not from now, so a machine left off for months still
  // has its last year of use.
  const Timestamp from = readings.back().time - kLifeWindow;
  for (const Reading& r : readings) {
    if (r.time < from) continue;
    const double day = dayOf(r.time);
    // Time order makes it enough to look at the last point. Days 20000.2 and 20000.9 become one
    // point at 20000.9.
    if (!points.empty() && std::floor(points.back().first) == std::floor(day)) {
      points.back() = {day, r.value};
    } else {
      points.emplace_back(day, r.value);
    }
  }
  return points;
}

// What differs between projections. The drive projection keeps the defaults of left, tolerance and
// oddBy; the battery one sets its own.
struct Aim {
  bool rising = true;  // the figure grows towards its end (wear) or falls (capacity)
  double target = 100;
  std::string figure;     // "wear", "capacity"
  std::string movesText;  // "up", "down"
  std::string wornOutHeadline;
  std::string wrongWay;       // why a series restarts when the figure went the wrong way
  std::string left = "left";  // what the time runs to: "until it holds half its design capacity"
  double tolerance = 0;       // how far the wrong way a reading may go before a new series starts
  double oddBy = 2;           // how far off both neighbours a single reading is odd
};

// The first case that fits returns: no readings, target reached, history too short, too little
// change, beyond the horizon. Only what passes them all gets daysLeft, so the order matters to
// callers that read the optional fields.
LifeEstimate estimate(const std::vector<Reading>& readings, const Aim& aim, Timestamp now) {
  LifeEstimate e;
  const Series series =
      currentSeries(readings, aim.rising, aim.tolerance, aim.oddBy, aim.wrongWay, now);
  const std::string restart = series.restartedAt
                                  ? " A new series began on " + dateText(*series.restartedAt) +
                                        ": " + series.restartReason + "."
                                  : std::string();
  if (series.readings.empty()) {
    e.headline = "Not enough history yet for an estimate";
    e.basis = "No readings stored yet.";
    return e;
  }
  const std::vector<std::pair<double, double>> points = dailyPoints(series.readings);
  const Reading& last = series.readings.back();
  const Timestamp window = last.time - kLifeWindow;
  // The result is dereferenced unchecked because the last reading itself lies in the window, so
  // the search finds at least that one.
  const Timestamp first =
      std::find_if(series.readings.begin(), series.readings.end(), [&](const Reading& r) {
        return r.time >= window;
      })->time;
  e.since = first;
  e.days = static_cast<int>(points.size());
  // The raw reading serves the early returns; the fitted value replaces it once there is a fit.
  e.current = last.value;
  const std::string readingsText = " (" + plural(e.days, "day", "days") + " of readings)";

  // Distance to the target, positive in either direction: wear of 80 has 20 to go to 100, capacity
  // of 72 has 22 to go to 50. It uses the raw latest reading, so a worn-out part is reported even
  // with a single day of history.
  const double toGo = aim.rising ? aim.target - last.value : last.value - aim.target;
  if (toGo <= 0) {
    e.kind = LifeEstimate::Kind::wornOut;
    e.headline = aim.wornOutHeadline;
    e.basis = "Latest reading " + dateText(last.time) + ".";
    return e;
  }
  const double span = points.back().first - points.front().first;
  const auto minSpanDays = static_cast<double>(kMinLifeSpan.count());
  if (e.days < kMinLifeDays || span < minSpanDays) {
    e.kind = LifeEstimate::Kind::notEnoughHistory;
    // Both conditions must hold, so the later date wins. The second assumes one new reading day
    // per day: readings on days 0 and 40 have the span already but need a third day, which gives
    // day 41. The min keeps the difference from going negative when only the span is short.
    Timestamp at = first + kMinLifeSpan;
    const Timestamp byDays =
        last.time + std::chrono::days(kMinLifeDays - std::min(e.days, kMinLifeDays));
    if (byDays > at) at = byDays;
    e.enoughAt = at;
    e.headline = "Not enough history yet for an estimate: check again after " + dateText(at);
    e.basis = "History since " + dateText(first) + readingsText +
              "; an estimate needs readings "
              "spanning " +
              std::to_string(kMinLifeSpan.count()) + " days." + restart;
    return e;
  }

  const double slope = theilSenSlope(points);  // points a day
  // The line's height is the median of what is left after taking the slope off each point, so one
  // outlier moves neither slope nor height. The line is then read at the newest point.
  std::vector<double> offsets;
  offsets.reserve(points.size());
  for (const auto& [x, y] : points) offsets.push_back(y - slope * x);
  const double fitted = median(offsets) + slope * points.back().first;
  // Positive when the figure nears its target, whichever way that is. A flat or receding figure
  // falls into the small-change branch below, which keeps the later division by this value above
  // zero.
  const double towards = aim.rising ? slope : -slope;
  // The line may already be past the target while the latest reading is not; the clamp then gives
  // 0 days left, shown as "1 day".
  const double remaining = std::max(aim.rising ? aim.target - fitted : fitted - aim.target, 0.0);
  e.current = fitted;
  const std::string since =
      "Estimate from this machine's own history since " + dateText(first) + readingsText;
  if (towards * span < kMinLifeChange) {
    // Too little change to fit: at most kMinLifeChange points over the span, which may still
    // say it is beyond the horizon.
    const double boundDays = toGo / (kMinLifeChange / span);
    const std::string barely =
        aim.figure + " moved less than " + formatFixed(kMinLifeChange, 0) + " points";
    // boundDays is the time left if the figure had moved the full 2 points. With 90 to go, a span
    // of 300 days gives 13500 days, beyond the horizon; a span of 60 gives 2700, which proves
    // nothing yet.
    if (boundDays >= static_cast<double>(kLifeHorizon.count())) {
      e.kind = LifeEstimate::Kind::beyondHorizon;
      e.headline = "More than 10 years " + aim.left + " at the current rate";
      e.basis = since + ": " + barely + "." + restart;
    } else {
      e.kind = LifeEstimate::Kind::notEnoughHistory;
      e.headline =
          "Not enough history yet for an estimate: the " + aim.figure + " has barely moved";
      e.basis = "History since " + dateText(first) + readingsText + ": " + barely + "." + restart;
    }
    return e;
  }
  e.ratePerYear = towards * 365.25;
  // Wear fitted at 40 and rising 0.02 a day leaves 60 / 0.02 = 3000 days, told as "About 8 years",
  // at 7.3 points a year.
  const double daysLeft = remaining / towards;
  const std::string rate = ": " + aim.figure + " " + aim.movesText + " " +
                           formatFixed(*e.ratePerYear, 1) + " points a year";
  e.basis = since + rate + (aim.rising ? "" : ", bad below " + formatFixed(aim.target, 0) + "%") +
            "." + restart;
  if (daysLeft >= static_cast<double>(kLifeHorizon.count())) {
    e.kind = LifeEstimate::Kind::beyondHorizon;
    e.headline = "More than 10 years " + aim.left + " at the current rate";
    return e;
  }
  e.kind = LifeEstimate::Kind::projected;
  e.daysLeft = daysLeft;
  e.headline = "About " + durationText(daysLeft) + " " + aim.left + " at the current rate";
  return e;
}

const char* kindText(LifeEstimate::Kind kind) {
  // Without a default label a compiler can warn when a new kind has no text; the return after the
  // switch serves values outside the enum.
  switch (kind) {
    case LifeEstimate::Kind::projected:
      return "projected";
    case LifeEstimate::Kind::beyondHorizon:
      return "beyondHorizon";
    case LifeEstimate::Kind::wornOut:
      return "wornOut";
    case LifeEstimate::Kind::notEnoughHistory:
      return "notEnoughHistory";
    case LifeEstimate::Kind::noWearFigure:
      return "noWearFigure";
  }
  return "notEnoughHistory";
}

template <typename T>
Json jsonOrNull(const std::optional<T>& v) {
  return v ? Json(*v) : Json(nullptr);
}

// A row without power-on hours gives an empty clock, and currentSeries then skips the clock check
// for it.
std::optional<double> clockOf(const DriveHistoryRow& r) {
  return r.powerOnHours ? std::optional<double>(static_cast<double>(*r.powerOnHours))
                        : std::nullopt;
}

WrittenSummary writtenSummary(const std::vector<DriveHistoryRow>& rows, Timestamp now) {
  WrittenSummary w;
  std::vector<Reading> readings;
  for (const DriveHistoryRow& r : rows) {
    if (r.dataWrittenBytes) {
      // A double holds whole bytes exactly up to 2^53, about 9 PB.
      readings.push_back({r.scannedAt, static_cast<double>(*r.dataWrittenBytes), clockOf(r), 0});
    }
  }
  // The counter only grows: one that went down belongs to another drive.
  const Series series = currentSeries(readings, true, 0, 0, "", now);
  if (series.readings.empty()) return w;
  const Reading& last = series.readings.back();
  w.totalBytes = static_cast<std::int64_t>(last.value);
  w.text = formatWrittenBytes(last.value) + " written";
  const Timestamp from = last.time - kLifeWindow;
  const auto first = std::find_if(series.readings.begin(), series.readings.end(),
                                  [&](const Reading& r) { return r.time >= from; });
  const double span = daysBetween(first->time, last.time);
  // Under a week only the total is told. The test also keeps a zero span, such as a single
  // reading, out of the division.
  if (span >= 7) {
    w.since = first->time;
    w.bytesPerDay = (last.value - first->value) / span;
    w.text += ", " + formatWrittenBytes(*w.bytesPerDay) + "/day";
  }
  return w;
}

// "Reallocated sectors up from 0 to 12 since 2025-03-01"; none when they did not grow.
std::optional<std::string> sectorTrend(const std::vector<DriveHistoryRow>& allRows, Timestamp now) {
  // A reading dated ahead would move the year the trend looks back over.
  const std::vector<DriveHistoryRow> rows = rowsNotAhead(allRows, now);
  if (rows.empty()) return std::nullopt;
  const Timestamp from = rows.back().scannedAt - kLifeWindow;
  std::vector<std::string> parts;
  // Member pointers let one loop serve both counters.
  const struct {
    std::optional<std::int64_t> DriveHistoryRow::*field;
    const char* name;
  } counters[] = {{&DriveHistoryRow::reallocatedSectors, "reallocated sectors"},
                  {&DriveHistoryRow::pendingSectors, "pending sectors"}};
  for (const auto& c : counters) {
    const DriveHistoryRow* first = nullptr;
    const DriveHistoryRow* last = nullptr;
    for (const DriveHistoryRow& r : rows) {
      // Rows that lack this counter are passed over, so first and last are the ends of what was
      // recorded for it within the year.
      if (r.scannedAt < from || !(r.*c.field)) continue;
      if (!first) first = &r;
      last = &r;
    }
    // Only the two ends count: 0, 12, 5 reads as up from 0 to 5. When first is null so is last,
    // and the test stops before either is dereferenced.
    if (!first || *(last->*c.field) <= *(first->*c.field)) continue;
    parts.push_back(std::string(c.name) + " up from " + std::to_string(*(first->*c.field)) +
                    " to " + std::to_string(*(last->*c.field)) + " since " +
                    dateText(first->scannedAt));
  }
  if (parts.empty()) return std::nullopt;
  std::string text = parts.front();
  for (std::size_t i = 1; i < parts.size(); ++i) text += ", " + parts[i];
  // The names are lower case so a second part reads on after the comma. The cast is needed because
  // toupper is undefined for negative char values.
  text[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(text[0])));
  return text;
}

}  // namespace

double theilSenSlope(const std::vector<std::pair<double, double>>& points) {
  std::vector<double> slopes;
  // Room for n(n-1)/2 pairs, 66430 for 365 points. Subtracting 0 for an empty list keeps the
  // unsigned size from wrapping.
  slopes.reserve(points.size() * (points.size() - (points.empty() ? 0 : 1)) / 2);
  for (std::size_t i = 0; i < points.size(); ++i) {
    for (std::size_t j = i + 1; j < points.size(); ++j) {
      const double dx = points[j].first - points[i].first;
      // Two points at the same x have no slope and would divide by zero.
      if (dx != 0) slopes.push_back((points[j].second - points[i].second) / dx);
    }
  }
  return median(slopes);
}

std::string formatWrittenBytes(double bytes) {
  constexpr double kMiB = 1048576.0;
  constexpr double kGiB = kMiB * 1024;
  constexpr double kTiB = kGiB * 1024;
  // TB from 1000 GB on, as capacities switch: a figure never reads "1010 GB" beside "0.99 TB".
  if (bytes >= 1000 * kGiB) return formatFixed(bytes / kTiB, 1) + " TB";
  if (bytes >= 10 * kGiB) return formatFixed(bytes / kGiB, 0) + " GB";
  if (bytes >= kGiB) return formatFixed(bytes / kGiB, 1) + " GB";
  return formatFixed(bytes / kMiB, 0) + " MB";
}

std::optional<std::string> LifeEstimate::shortBasis() const {
  if ((kind != Kind::projected && kind != Kind::beyondHorizon) || !since) return std::nullopt;
  return "Estimate from this machine's own history since " + dateText(*since);
}

Json LifeEstimate::toJson() const {
  Json j = Json::object();
  j["kind"] = kindText(kind);
  j["text"] = headline;
  j["basis"] = basis;
  // Rounded to whole days, so a value under half a day is 0 here while the headline says "1 day".
  j["daysLeft"] = daysLeft ? Json(std::round(*daysLeft)) : Json(nullptr);
  j["ratePerYear"] = jsonOrNull(ratePerYear);
  j["current"] = jsonOrNull(current);
  j["since"] = since ? Json(formatUtcIso(*since)) : Json(nullptr);
  j["days"] = days;
  j["enoughAt"] = enoughAt ? Json(formatUtcIso(*enoughAt)) : Json(nullptr);
  return j;
}

std::string DriveLife::line() const {
  std::string text = life.headline;
  if (!written.text.empty()) text += ", " + written.text;
  return text;
}

Json DriveLife::toJson() const {
  // The drive's fields join the estimate's own object at the same level.
  Json j = life.toJson();
  j["dataWrittenBytes"] = jsonOrNull(written.totalBytes);
  j["bytesWrittenPerDay"] =
      written.bytesPerDay ? Json(std::round(*written.bytesPerDay)) : Json(nullptr);
  j["writtenText"] = written.text;
  j["sectorTrend"] = jsonOrNull(sectorTrend);
  return j;
}

DriveLife projectDriveLife(const std::vector<DriveHistoryRow>& rows, DriveType type,
                           Timestamp now) {
  DriveLife out;
  out.written = writtenSummary(rows, now);
  std::vector<Reading> readings;
  for (const DriveHistoryRow& r : rows) {
    if (r.percentageUsed) {
      // The identity is 0 for each drive reading, so a drive series restarts on the wear figure or
      // the power-on hours, never as "replaced".
      readings.push_back({r.scannedAt, static_cast<double>(*r.percentageUsed), clockOf(r), 0});
    }
  }
  if (readings.empty()) {
    out.life.kind = LifeEstimate::Kind::noWearFigure;
    out.life.headline = type == DriveType::hdd ? "A hard disk has no wear figure to project"
                                               : "No wear figure to project";
    // Filled only for a drive without wear readings, where it stands in as the basis text.
    out.sectorTrend = sectorTrend(rows, now);
    out.life.basis = out.sectorTrend ? *out.sectorTrend + "." : std::string();
    return out;
  }
  Aim aim;
  aim.rising = true;
  aim.target = 100;
  aim.figure = "wear";
  aim.movesText = "up";
  aim.wrongWay = "the wear figure went down: a reset, or another drive with this serial";
  const double latest = readings.back().value;
  aim.wornOutHeadline = "Rated wear used up (" + formatFixed(latest, 0) + "% used)";
  out.life = estimate(readings, aim, now);
  return out;
}

std::vector<BatteryHistoryRow> rowsOfBattery(const std::vector<BatteryHistoryRow>& rows,
                                             const std::optional<std::string>& battery) {
  if (rows.empty()) return {};
  // value_or evaluates its argument even when battery is set, so the empty check above must come
  // first.
  const std::string key = battery.value_or(rows.back().battery);
  std::vector<BatteryHistoryRow> out;
  for (const BatteryHistoryRow& r : rows) {
    if (r.battery == key) out.push_back(r);
  }
  return out;
}

LifeEstimate projectBatteryLife(const std::vector<BatteryHistoryRow>& rows, Timestamp now) {
  std::vector<Reading> readings;
  for (const BatteryHistoryRow& r : rows) {
    // The cycle count serves as the clock and the design capacity as the identity, so a new design
    // capacity starts a series even when the percentage hardly moves.
    readings.push_back(
        {r.scannedAt, r.capacityPercent, static_cast<double>(r.cycleCount), r.designCapacityMwh});
  }
  Aim aim;
  aim.rising = false;
  aim.target = 50;
  aim.figure = "capacity";
  aim.movesText = "down";
  aim.wornOutHeadline = "Already below 50% of its design capacity";
  aim.left = "until it holds half its design capacity,";
  aim.wrongWay = "the capacity rose by more than 10 points: another battery";
  // A full charge reads a few points higher after a calibration; a new battery reads far higher.
  aim.tolerance = 10;
  aim.oddBy = 5;
  return estimate(readings, aim, now);
}

}  // namespace corvell
