/*
 * Turns one scan and its stored history into a single HTML page with inline style and SVG, so the
 * page links to no other file. Callers gather first: healthReportInput adds settings to the scan
 * and readReportHistory fetches the stored rows. healthReportHtml then writes header, machine,
 * drives, battery and footer into one string stream, which the section helpers append to in page
 * order. Text from outside must pass through htmlEscaped on the way, mostly by way of row() or
 * e(), while literals and formatted numbers go in as they are. The moment `now` is handed down to
 * the sections, so that filtering, life estimates and the printed date agree.
 */
#include "core/store/health_report.h"

#include <QDir>
#include <algorithm>
#include <cctype>
#include <cmath>
#include <exception>
#include <sstream>

#include "core/base/data_files.h"
#include "core/base/format.h"
#include "core/base/json_text.h"
#include "core/base/version.h"
#include "core/health/health_calculator.h"
#include "core/smart/smart_parser.h"
#include "core/store/config.h"
#include "core/store/remaining_life.h"

namespace corvell {

namespace {

// One reading on a chart. svgChart and thinned expect their points oldest first.
struct Point {
  Timestamp time{};
  double value = 0;
};

// A chart draws at most this many buckets of time, each by its lowest and highest reading: five
// years of daily rows would otherwise make the file large for a line 600 points wide.
constexpr int kChartBuckets = 160;

// Short form of htmlEscaped for the long output chains. Apply it once per text: a second pass
// would turn the ampersand of an entity into another entity.
std::string e(const std::string& text) {
  return htmlEscaped(text);
}

// The word shown to the reader. The CSS class comes from toString(status) instead, so wording can
// change here without losing the colours. The switch has no default, which lets a compiler warn
// about a new enumerator; the return after it covers a value outside the enum.
std::string statusWord(HealthStatus status) {
  switch (status) {
    case HealthStatus::good:
      return "Good";
    case HealthStatus::caution:
      return "Caution";
    case HealthStatus::bad:
      return "Bad";
    case HealthStatus::unknown:
      return "Unknown";
  }
  return "Unknown";
}

std::string typeWord(DriveType type) {
  switch (type) {
    case DriveType::nvme:
      return "NVMe SSD";
    case DriveType::sataSsd:
      return "SATA SSD";
    case DriveType::hdd:
      return "Hard disk";
    case DriveType::unknown:
      return "Drive";
  }
  return "Drive";
}

// Counts in steps of 1024 and changes unit at 1000 GB: 1,000,204,886,016 bytes give "931.5 GB",
// and 2,000,398,934,016 bytes give 1863.0 GB, shown as "1.82 TB".
std::string sizeText(std::int64_t bytes) {
  const double gigabytes = static_cast<double>(bytes) / 1073741824.0;
  if (gigabytes >= 1000.0) return formatFixed(gigabytes / 1024.0, 2) + " TB";
  return formatFixed(gigabytes, 1) + " GB";
}

// Cuts the ISO text after the minutes and puts a space in place of the character between date and
// time: "2024-03-05T14:07:31" becomes "2024-03-05 14:07". The size check keeps a shorter text from
// being indexed past its end.
std::string dateTime(Timestamp t) {
  std::string text = formatLocalIso(t).substr(0, 16);
  if (text.size() > 10) text[10] = ' ';
  return text;
}

// Keeps the lowest and highest reading of each stretch of time, so short dips and peaks survive
// where averaging would flatten them. Needs points in time order, since the ends are taken from
// front and back and a bucket is a run of neighbours.
std::vector<Point> thinned(const std::vector<Point>& points) {
  // A bucket gives up to two points, so a series of 320 or fewer gains nothing from thinning and
  // is returned unchanged.
  if (points.size() <= 2 * kChartBuckets) return points;
  const double t0 = static_cast<double>(points.front().time.time_since_epoch().count());
  const double t1 = static_cast<double>(points.back().time.time_since_epoch().count());
  // Bucket width in clock ticks. The minimum of 1 avoids dividing by zero when the readings share
  // one time.
  const double width = std::max(1.0, (t1 - t0) / kChartBuckets);
  std::vector<Point> out;
  std::size_t i = 0;
  while (i < points.size()) {
    const auto bucket = static_cast<long long>(
        (static_cast<double>(points[i].time.time_since_epoch().count()) - t0) / width);
    // j starts at i itself, whose bucket matches by definition, so the inner loop passes at least
    // one point and the outer loop always moves on. Among equal values the earliest is kept.
    std::size_t lo = i, hi = i, j = i;
    for (; j < points.size(); ++j) {
      const auto b = static_cast<long long>(
          (static_cast<double>(points[j].time.time_since_epoch().count()) - t0) / width);
      if (b != bucket) break;
      if (points[j].value < points[lo].value) lo = j;
      if (points[j].value > points[hi].value) hi = j;
    }
    // The smaller index goes first to keep time order; otherwise the line would run backwards. A
    // bucket reading 90, 88, 91, 89 gives 88, then 91. When lowest and highest are the same
    // reading, it is written once.
    out.push_back(points[std::min(lo, hi)]);
    if (lo != hi) out.push_back(points[std::max(lo, hi)]);
    i = j;
  }
  return out;
}

// A line chart as inline SVG. `floor`/`ceiling` widen the value axis to at least that range.
std::string svgChart(const std::string& title, const std::vector<Point>& raw, double floor,
                     double ceiling, const std::string& unit) {
  std::ostringstream out;
  out << "<figure class=\"chart\"><figcaption>" << e(title) << "</figcaption>";
  // A line needs two points. With fewer, the figure is still written with a sentence in place of
  // the drawing, so the chart grid keeps its layout.
  if (raw.size() < 2) {
    out << "<p class=\"muted\">" << (raw.empty() ? "No history yet" : "One reading so far")
        << "</p></figure>";
    return out.str();
  }
  const std::vector<Point> points = thinned(raw);
  // The axis starts at the range asked for and is stretched by the readings, never narrowed: with
  // 20 to 60 asked for, a reading of 75 gives 20 to 75.
  double lo = floor, hi = ceiling;
  for (const Point& p : points) {
    lo = std::min(lo, p.value);
    hi = std::max(hi, p.value);
  }
  // Keeps the divisions by (hi - lo) below away from zero when the range asked for and the
  // readings are nearly flat.
  if (hi - lo < 1) hi = lo + 1;
  constexpr double kLeft = 44, kRight = 632, kTop = 8, kBottom = 128;
  // Time is measured from the first point kept by thinning, and the date labels use the same kept
  // points, so labels and line ends match.
  const double t0 = static_cast<double>(points.front().time.time_since_epoch().count());
  const double span =
      std::max(1.0, static_cast<double>(points.back().time.time_since_epoch().count()) - t0);
  out << "<svg viewBox=\"0 0 640 150\" width=\"100%\" role=\"img\" aria-label=\"" << e(title)
      << "\">";
  // Three grid lines: bottom, middle and top of the axis. For 0 to 100 they stand for 0, 50 and
  // 100, at y 128, 68 and 8.
  for (int k = 0; k <= 2; ++k) {
    const double v = lo + (hi - lo) * k / 2;
    // SVG's y grows downwards, so the value's share of the range is subtracted from the bottom
    // edge. The label below sits 4 units lower than its line because SVG places text by its
    // baseline.
    const double y = kBottom - (v - lo) / (hi - lo) * (kBottom - kTop);
    out << "<line class=\"grid\" x1=\"" << kLeft << "\" x2=\"" << kRight << "\" y1=\""
        << formatFixed(y, 1) << "\" y2=\"" << formatFixed(y, 1) << "\"/><text x=\"40\" y=\""
        << formatFixed(y + 4, 1) << "\" text-anchor=\"end\">" << formatFixed(v, 0) << unit
        << "</text>";
  }
  out << "<polyline class=\"line\" points=\"";
  for (const Point& p : points) {
    // The share of the time span, not the position in the list, sets x, so a long pause between
    // scans shows as a long stretch. A health of 75 on a 0 to 100 axis lands at y = 128 - 0.75 *
    // 120 = 38.
    const double x = kLeft + (static_cast<double>(p.time.time_since_epoch().count()) - t0) / span *
                                 (kRight - kLeft);
    const double y = kBottom - (p.value - lo) / (hi - lo) * (kBottom - kTop);
    out << formatFixed(x, 1) << ',' << formatFixed(y, 1) << ' ';
  }
  out << "\"/><text x=\"" << kLeft << "\" y=\"146\">"
      << formatLocalIso(points.front().time).substr(0, 10) << "</text><text x=\"" << kRight
      << "\" y=\"146\" text-anchor=\"end\">" << formatLocalIso(points.back().time).substr(0, 10)
      << "</text></svg></figure>";
  return out.str();
}

// The scanners give the speed in MHz and the memory in GB as bare numbers.
std::string withUnit(const std::string& figure, const char* unit) {
  // Digits and dots alone count as a bare number: "3600" becomes "3600 MHz", while "3.6 GHz" and
  // an empty text stay as they are. The cast is needed because isdigit is undefined for negative
  // char values, which UTF-8 bytes can have.
  const bool bare = !figure.empty() && std::all_of(figure.begin(), figure.end(), [](char c) {
    return std::isdigit(static_cast<unsigned char>(c)) || c == '.';
  });
  return bare ? figure + unit : figure;
}

// Escapes both cells itself, so callers pass plain text; markup given here would be shown as
// characters.
void row(std::ostringstream& out, const std::string& label, const std::string& value) {
  out << "<tr><th>" << e(label) << "</th><td>" << e(value) << "</td></tr>";
}

// Strings come out without their JSON quotes, and arrays are joined with commas, nested ones
// included by recursion: [1, [2, 3]] gives "1, 2, 3". The replace handler matters for the rest: by
// default dump throws on a string that is not valid UTF-8, which would cost the whole report.
std::string scalarText(const Json& v) {
  if (v.is_string()) return v.get<std::string>();
  if (v.is_array()) {
    std::string text;
    for (const Json& item : v) text += (text.empty() ? "" : ", ") + scalarText(item);
    return text;
  }
  if (v.is_object()) return v.dump(-1, ' ', false, Json::error_handler_t::replace);
  return v.dump(-1, ' ', false, Json::error_handler_t::replace);
}

// A long attribute name may wrap after its underscores, never inside a word.
std::string breakableName(const std::string& name) {
  // Escaping comes before the break hints are added, so the hints remain markup. The entities hold
  // no underscore, so none is split. The result must not be escaped again.
  std::string out;
  for (const char c : e(name)) {
    out += c;
    if (c == '_') out += "<wbr>";
  }
  return out;
}

// An NVMe log figure with its unit, as the log defines it; other figures as they are.
std::string nvmeFigure(const std::string& key, const Json& v) {
  // The units below suit whole numbers only; anything else, such as an array of sensor readings,
  // is shown by scalarText.
  if (!v.is_number_integer()) return scalarText(v);
  const std::int64_t n = jsonInteger(v);
  const std::string number = std::to_string(n);
  if (key == "temperature") return number + "\u00B0C";
  if (key == "available_spare" || key == "available_spare_threshold" || key == "percentage_used")
    return number + "%";
  // NVMe counts data in thousands of 512-byte blocks, so 2,000 units are 1,024,000,000 bytes. The
  // bytes follow in brackets only when the conversion gives a value; the raw count is shown either
  // way.
  if (key == "data_units_read" || key == "data_units_written") {
    const std::optional<std::int64_t> bytes = SmartParser::nvmeBytesWritten(n);
    return number + " units of 512,000 bytes" +
           (bytes ? " (" + formatWrittenBytes(static_cast<double>(*bytes)) + ")" : "");
  }
  if (key == "host_reads" || key == "host_writes") return number + " commands";
  if (key == "power_on_hours") return number + " hours";
  if (key == "controller_busy_time" || key == "warning_temp_time" || key == "critical_comp_time")
    return number + " minutes";
  return number;
}

// Writes one of two forms: the attribute table if there are attributes, else the NVMe log, else
// nothing at all.
void smartSection(std::ostringstream& out, const DriveInfo& drive) {
  const std::vector<ShownAttribute> attributes = SmartParser::shownAttributes(drive);
  if (!attributes.empty()) {
    out << "<div class=\"block\"><h4>SMART attributes</h4><table class=\"smart\"><thead><tr>"
           "<th>ID</th><th>Name</th><th>Value</th><th>Worst</th><th>Threshold</th><th>Raw</th>"
           "<th>Flags</th></tr></thead><tbody>";
    for (const ShownAttribute& a : attributes) {
      out << "<tr><td>" << a.id << "</td><td class=\"name\">" << breakableName(a.name)
          << "</td><td>" << a.value << "</td><td>" << a.worst << "</td><td>" << a.threshold
          << "</td><td>" << e(a.raw) << "</td><td>" << e(a.flags) << "</td></tr>";
    }
    out << "</tbody></table></div>";
    // Attributes win: a drive that has them does not get the NVMe table as well.
    return;
  }
  // Points into the drive's own raw data rather than copying it, so it is valid only as long as
  // `drive`. Null when there is no raw data or no such member.
  const Json* log = drive.rawSmartData
                        ? jsonMember(*drive.rawSmartData, "nvme_smart_health_information_log")
                        : nullptr;
  if (log && log->is_object() && !log->empty()) {
    out << "<div class=\"block keep\"><h4>NVMe health log</h4><table class=\"kv\">";
    for (auto it = log->begin(); it != log->end(); ++it)
      row(out, it.key(), nvmeFigure(it.key(), it.value()));
    out << "</table></div>";
  }
}

// A row for which `pick` has no value is left out rather than drawn as zero, so the line joins the
// readings on either side of the gap. `pick` is a plain function pointer: the lambdas passed in
// cannot capture.
std::vector<Point> drivePoints(const std::vector<DriveHistoryRow>& rows,
                               std::optional<double> (*pick)(const DriveHistoryRow&)) {
  std::vector<Point> points;
  for (const DriveHistoryRow& r : rows) {
    if (const std::optional<double> v = pick(r)) points.push_back({r.scannedAt, *v});
  }
  return points;
}

void driveSection(std::ostringstream& out, const DriveInfo& drive,
                  const std::vector<DriveHistoryRow>& allRows, Timestamp now) {
  // The filtered rows feed both the life estimate and the charts. Using allRows further down would
  // let the two disagree.
  const std::vector<DriveHistoryRow> rows = rowsNotAhead(allRows, now);
  const std::string letter = drive.letter.empty() || drive.letter == "-" ? "" : drive.letter + " ";
  // The class made from toString(status) must match the names in kStyle. A status without a rule
  // there keeps the muted border.
  out << "<section class=\"drive status-" << toString(drive.status) << "\"><h2>" << e(letter)
      << e(drive.model.empty() ? "Drive" : drive.model) << "</h2>";
  out << "<p class=\"verdict\"><span class=\"health\">"
      << (drive.healthPercent ? formatFixed(*drive.healthPercent, 0) + "%" : "Unknown")
      << "</span>";
  // "Unknown Unknown" says nothing twice.
  if (drive.healthPercent || drive.status != HealthStatus::unknown)
    out << " <span class=\"word\">" << statusWord(drive.status) << "</span>";
  out << "</p>";
  if (drive.hasHealthEstimate()) {
    out << "<p class=\"note\">Health rating is estimated \u2014 some SMART attributes were "
           "unavailable</p>";
  }
  // Remarks that are information only are kept out of the red list. A drive with nothing but such
  // remarks therefore says "No issues found." and lists them below in grey.
  std::vector<std::string> faults, notes;
  for (const std::string& issue : drive.issues)
    (isInformationOnly(issue, drive.type) ? notes : faults).push_back(issue);
  if (!faults.empty()) {
    out << "<ul class=\"issues\">";
    for (const std::string& issue : faults) out << "<li>" << e(issue) << "</li>";
    out << "</ul>";
  } else {
    out << "<p class=\"muted\">No issues found.</p>";
  }
  if (!notes.empty()) {
    out << "<ul class=\"notes\">";
    for (const std::string& note : notes) out << "<li>" << e(note) << "</li>";
    out << "</ul>";
  }
  const DriveLife life = projectDriveLife(rows, drive.type, now);
  out << "<div class=\"life\"><p><strong>" << e(life.line()) << "</strong></p>";
  if (!life.life.basis.empty()) out << "<p class=\"muted\">" << e(life.life.basis) << "</p>";
  out << "</div>";
  out << "<table class=\"kv\">";
  row(out, "Type", typeWord(drive.type));
  row(out, "Serial", drive.serialNumber.empty() ? "None reported" : drive.serialNumber);
  row(out, "Capacity", sizeText(drive.capacityBytes));
  // The missing partition is tested first, so its wording wins when both are missing. A volume
  // with a file system but a capacity of 0 gets no "Free" row.
  if (!drive.hasPartition || !drive.hasFileSystem) {
    row(out, "Free",
        drive.hasPartition ? "No file system to count free space on"
                           : "No volume on this drive");
  } else if (drive.capacityBytes > 0) {
    row(out, "Free", sizeText(drive.freeBytes) + " (" + formatFixed(drive.freePercent(), 0) + "%)");
  }
  row(out, "Temperature",
      drive.knownTemperature() ? std::to_string(*drive.knownTemperature()) + "\u00B0C" : "Unknown");
  if (drive.smartCounters.powerOnHours) {
    row(out, "Power-on hours", std::to_string(*drive.smartCounters.powerOnHours));
  }
  if (drive.smartCounters.percentageUsed) {
    row(out, "Wear (percentage used)", std::to_string(*drive.smartCounters.percentageUsed) + "%");
  }
  if (drive.healthSource) row(out, "Rated from", sourceWords(*drive.healthSource));
  if (drive.speedResult) {
    row(out, "Sequential read", formatFixed(drive.speedResult->sequentialReadMbps, 1) + " MB/s");
    row(out, "Random latency", formatFixed(drive.speedResult->randomLatencyAvgMs, 2) + " ms");
  }
  out << "</table>";
  // The life figure decides whether the block appears; a comparison without it is left out whole.
  // The other figures may still be missing and then show "-".
  if (drive.cdiComparison && drive.cdiComparison->lifePercent) {
    const CdiComparison& cdi = *drive.cdiComparison;
    const auto figure = [](const std::optional<std::int64_t>& v) {
      return v ? std::to_string(*v) : std::string("-");
    };
    out << "<div class=\"block keep\"><h4>CrystalDiskInfo comparison</h4><table class=\"kv\">";
    row(out, "CDI health status", cdiStatusWords(cdi.healthStatus));
    row(out, "CDI life", figure(cdi.lifePercent) + "%");
    row(out, "CDI temperature", cdi.temperature ? figure(cdi.temperature) + "\u00B0C" : "-");
    row(out, "CDI power-on hours", figure(cdi.powerOnHours));
    row(out, "Health delta (ours \u2212 CDI)",
        cdi.healthDelta ? formatFixed(*cdi.healthDelta, 1) : std::string("-"));
    out << "</table></div>";
  }
  out << "<div class=\"charts\">";
  // Health and temperature charts are written even without readings, with svgChart's sentence in
  // their place.
  out << svgChart("Health",
                  drivePoints(rows, [](const DriveHistoryRow& r) { return r.healthPercent; }), 0,
                  100, "%");
  out << svgChart("Temperature",
                  drivePoints(rows,
                              [](const DriveHistoryRow& r) {
                                // Widens the stored number to the double a chart needs while
                                // keeping "no reading" distinct from 0 degrees.
                                return r.temperature ? std::optional<double>(*r.temperature)
                                                     : std::nullopt;
                              }),
                  20, 60, "\u00B0C");
  const std::vector<Point> wear = drivePoints(rows, [](const DriveHistoryRow& r) {
    return r.percentageUsed ? std::optional<double>(static_cast<double>(*r.percentageUsed))
                            : std::nullopt;
  });
  // Many drives report no wear, so an empty series drops this chart altogether. The axis runs to
  // just 10% at first, so that a wear of 2% or 3% can be seen; higher readings stretch it.
  if (!wear.empty()) out << svgChart("Wear (percentage used)", wear, 0, 10, "%");
  out << "</div>";
  smartSection(out, drive);
  out << "</section>";
}

// Called only for a scan whose battery exists; it does not check this itself.
void batterySection(std::ostringstream& out, const BatteryInfo& battery,
                    const std::vector<BatteryHistoryRow>& allRows, Timestamp now) {
  // Built just to get the battery's key in the form the history uses; its other fields are not
  // read. Without a row, nullopt is passed on as the key.
  const std::optional<BatteryHistoryRow> current = BatteryHistoryRow::fromBattery(battery, now);
  const std::vector<BatteryHistoryRow> rows =
      rowsOfBattery(rowsNotAhead(allRows, now),
                    current ? std::optional<std::string>(current->battery) : std::nullopt);
  out << "<section class=\"battery status-" << toString(battery.status) << "\"><h2>Battery</h2>";
  out << "<p class=\"verdict\"><span class=\"health\">" << formatFixed(battery.capacityPercent, 0)
      << "%</span> <span class=\"word\">" << statusWord(battery.status)
      << "</span> <span class=\"muted\">of original capacity</span></p>";
  if (!battery.issues.empty()) {
    out << "<ul class=\"issues\">";
    for (const std::string& issue : battery.issues) out << "<li>" << e(issue) << "</li>";
    out << "</ul>";
  }
  const LifeEstimate life = projectBatteryLife(rows, now);
  out << "<div class=\"life\"><p><strong>" << e(life.headline) << "</strong></p><p class=\"muted\">"
      << e(life.basis) << "</p></div><table class=\"kv\">";
  if (battery.batteryName) row(out, "Name", *battery.batteryName);
  if (battery.batteryManufacturer) row(out, "Maker", *battery.batteryManufacturer);
  if (battery.batterySerialNumber) row(out, "Serial", *battery.batterySerialNumber);
  row(out, "Cycle count", std::to_string(battery.cycleCount));
  row(out, "Design capacity", std::to_string(battery.designCapacityMwh) + " mWh");
  row(out, "Full-charge capacity", std::to_string(battery.currentCapacityMwh) + " mWh");
  out << "</table><div class=\"charts\">";
  // Capacity is present in every battery row, so there are no gaps to skip as in drivePoints.
  std::vector<Point> points;
  for (const BatteryHistoryRow& r : rows) points.push_back({r.scannedAt, r.capacityPercent});
  // Starting the axis at 40 makes a slow loss easier to see. A battery down at 35% lowers the axis
  // to 35.
  out << svgChart("Capacity", points, 40, 100, "%") << "</div></section>";
}

// Goes into the page unescaped. Its class names are those written by the functions above, so
// rename both together. The print rules keep charts, key tables and blocks marked "keep" in one
// piece, while the long SMART table may break between its rows.
const char kStyle[] = R"(
:root{color-scheme:light;--fg:#1d2330;--muted:#5d6677;--line:#d5dae3;--card:#f6f7fa;--good:#1e8e3e;--caution:#b06f00;--bad:#c5221f;--accent:#2f6fdb}
*{box-sizing:border-box}
body{font:14px/1.45 "Segoe UI",system-ui,sans-serif;color:var(--fg);background:#fff;margin:0 auto;max-width:900px;padding:24px}
h1{font-size:22px;margin:0 0 4px}h2{font-size:18px;margin:0 0 6px;overflow-wrap:anywhere}h4{margin:14px 0 4px}
header{border-bottom:2px solid var(--line);margin-bottom:16px;padding-bottom:8px}
section{background:var(--card);border:1px solid var(--line);border-left:6px solid var(--muted);border-radius:8px;margin:0 0 16px;padding:12px 16px}
section.status-good{border-left-color:var(--good)}section.status-caution{border-left-color:var(--caution)}section.status-bad{border-left-color:var(--bad)}
.verdict{margin:0 0 6px}.health{font-size:22px;font-weight:700}.word{font-weight:600}
.status-good .word{color:var(--good)}.status-caution .word{color:var(--caution)}.status-bad .word{color:var(--bad)}
.muted{color:var(--muted)}.note{color:var(--caution)}
.issues{margin:4px 0 8px;padding-left:20px;color:var(--bad)}.notes{margin:4px 0 8px;padding-left:20px;color:var(--muted)}
.life p{margin:2px 0}
table{border-collapse:collapse;margin:6px 0;width:100%}
th,td{text-align:left;padding:2px 8px 2px 0;vertical-align:top;overflow-wrap:break-word}
table.kv th{width:35%;font-weight:500;color:var(--muted)}
table.smart{font-size:12px}table.smart thead th{border-bottom:1px solid var(--line)}
table.smart th,table.smart td{white-space:nowrap}table.smart td.name{white-space:normal;width:40%}
table.smart td:nth-child(n+3){font-variant-numeric:tabular-nums}
.charts{display:grid;grid-template-columns:1fr 1fr;gap:8px}
figure.chart{margin:0;background:#fff;border:1px solid var(--line);border-radius:6px;padding:6px}
figcaption{font-size:12px;font-weight:600;color:var(--muted)}
svg text{font-size:11px;fill:var(--muted)}svg .grid{stroke:var(--line);stroke-width:1}
svg .line{fill:none;stroke:var(--accent);stroke-width:1.6;stroke-linejoin:round}
footer{color:var(--muted);font-size:12px;border-top:1px solid var(--line);padding-top:8px}
@page{margin:12mm}
@media print{body{max-width:none;padding:0;font-size:11pt}section{background:#fff}
h2,h4,.verdict,.life{break-after:avoid}figure.chart,table.kv,table.smart tr,.life{break-inside:avoid}
.keep{break-inside:avoid}}
)";

}  // namespace

// Covers both kinds of quote as well as the angle brackets and the ampersand, so the result fits
// inside element text and quoted attributes alike; svgChart uses it for both.
std::string htmlEscaped(const std::string& text) {
  // Through QString: bytes that are not UTF-8 become U+FFFD, so the file stays valid UTF-8.
  const std::string utf8 =
      QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())).toUtf8().toStdString();
  std::string out;
  out.reserve(utf8.size());
  for (const char c : utf8) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&quot;";
        break;
      case '\'':
        out += "&#39;";
        break;
      default:
        // Drops control characters except tab and newline; a carriage return goes too, so CRLF
        // ends up as LF. Without the cast, bytes from 0x80 up could be negative and every
        // non-ASCII letter would be lost. The break leaves the switch, not the loop.
        if (static_cast<unsigned char>(c) < 0x20 && c != '\t' && c != '\n') break;
        if (c == 0x7F) break;
        out += c;
    }
  }
  return out;
}

// Reads the settings with readFile rather than load, so making a report never triggers the
// takeover of older settings.
HealthReportInput healthReportInput(const ScanResult& scan, bool withContact) {
  HealthReportInput input;
  input.scan = scan;
  const ConfigFile file = CVConfig::readFile(CVConfig::defaultPath());
  // Without a readable config.json the report still goes ahead on the scan alone, and has no
  // contact even when one was asked for.
  if (!file.record) return input;
  const CVConfig& config = *file.record;
  const auto text = [](const std::optional<QString>& v) {
    return v ? v->trimmed().toStdString() : std::string();
  };
  // Set only when the trimmed text is not empty, because a value here, even a blank one, would
  // stop healthReportHtml from falling back to the battery's laptop model.
  if (!text(config.laptopModel).empty()) input.machineModel = text(config.laptopModel);
  // Contact details enter the report only on request. Blank fields are passed on as empty texts
  // and skipped when the rows are written.
  if (withContact) {
    input.contact = ReportContact{text(config.name), text(config.email), text(config.phone),
                                  text(config.bhTag)};
  }
  return input;
}

// A store that is not open gives an empty history, and the report is then written without past
// readings.
ReportHistory readReportHistory(const HistoryStore& store, const ScanResult& scan) {
  ReportHistory history;
  if (!store.isOpen()) return history;
  try {
    for (const DriveInfo& drive : scan.drives) {
      // The same key function is used for the lookup in healthReportHtml; if the two differed, the
      // charts would stay empty. Drives sharing a key are read from the store once and share the
      // series.
      const std::string key = DriveHistoryRow::keyOf(drive);
      if (!history.drives.contains(key)) history.drives[key] = store.driveSeries(key);
    }
    if (scan.battery.exists) history.battery = store.batterySeries();
  } catch (const std::exception&) {
    // Only memory exhaustion gets here: the report goes without its history.
    return {};
  }
  return history;
}

// Works from its arguments alone and reads neither settings nor store, so both must be gathered
// beforehand.
std::string healthReportHtml(const HealthReportInput& input, const ReportHistory& history,
                             Timestamp now) {
  const ScanResult& scan = input.scan;
  const SystemInfo& system = scan.systemInfo;
  std::ostringstream out;
  out << "<!DOCTYPE html>\n<html lang=\"en\"><head><meta charset=\"utf-8\">"
         "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">"
         "<title>Corvell health report \u2014 "
      << e(scan.machineName) << "</title><style>" << kStyle << "</style></head><body>";
  out << "<header><h1>Drive and battery health report</h1><p class=\"muted\">Scanned "
      << dateTime(scan.scannedAt) << " by Corvell " << kAppVersion << "</p></header>";
  out << "<section class=\"machine\"><h2>"
      << e(scan.machineName.empty() ? "This machine" : scan.machineName)
      << "</h2><table class=\"kv\">";
  // The model from the settings comes first, then the one reported with the battery; with neither,
  // the row is left out.
  const std::string model =
      input.machineModel ? *input.machineModel : scan.battery.laptopModel.value_or("");
  if (!model.empty()) row(out, "Model", model);
  row(out, "Operating system",
      system.osName + (system.buildVersion.empty() ? "" : " (" + system.buildVersion + ")"));
  row(out, "Processor",
      system.cpuName + (system.cpuSpeed.empty() ? "" : ", " + withUnit(system.cpuSpeed, " MHz")));
  row(out, "Memory", withUnit(system.ramCapacity, " GB"));
  row(out, "Drives", std::to_string(scan.drives.size()));
  if (input.contact) {
    const ReportContact& c = *input.contact;
    if (!c.name.empty()) row(out, "Contact", c.name);
    if (!c.email.empty()) row(out, "E-mail", c.email);
    if (!c.phone.empty()) row(out, "Phone", c.phone);
    if (!c.bhTag.empty()) row(out, "BH Tag", c.bhTag);
  }
  out << "</table></section>";
  // Stands in for a drive without history. Being a named object of the same const type as the
  // stored rows, it lets the conditional below yield a reference instead of copying the series.
  static const std::vector<DriveHistoryRow> kNoRows;
  for (const DriveInfo& drive : scan.drives) {
    const auto it = history.drives.find(DriveHistoryRow::keyOf(drive));
    driveSection(out, drive, it == history.drives.end() ? kNoRows : it->second, now);
  }
  if (scan.drives.empty()) out << "<p>No drives were found in this scan.</p>";
  if (scan.battery.exists) batterySection(out, scan.battery, history.battery, now);
  out << "<footer><p>Health ratings come from each drive's own SMART data, rated by Corvell's "
         "rules. Remaining-life figures are estimates from this machine's own history of scans, "
         "at the rate of use seen so far; they are not a promise of the maker.</p><p>Report "
         "written "
      << dateTime(now) << ".</p></footer></body></html>\n";
  return out.str();
}

// Suggests a name only; nothing is created here.
QString defaultReportFileName(const std::string& machineName, Timestamp at) {
  QString name = QString::fromStdString(machineName).trimmed();
  QString safe;
  for (const QChar c : name) {
    // Letters and digits of any script are kept, and the rest is replaced one for one: "Front
    // desk/PC 2" becomes "Front-desk-PC-2". The loop sees UTF-16 units, so a character outside the
    // basic plane becomes two dashes, and the cut to 40 cannot split a pair.
    safe += (c.isLetterOrNumber() || c == QLatin1Char('-') || c == QLatin1Char('_'))
                ? c
                : QLatin1Char('-');
  }
  safe = safe.left(40);
  // Reached with an empty text only when the machine name was empty or blank, since unusable
  // characters leave dashes behind.
  if (safe.isEmpty()) safe = QStringLiteral("machine");
  return QStringLiteral("Corvell report %1 %2.html")
      .arg(safe, QString::fromStdString(formatLocalIso(at).substr(0, 10)));
}

// The page is already UTF-8, so its bytes are written without conversion, and replaceFile's answer
// goes back to the caller unchanged.
std::optional<QString> writeHealthReport(const QString& path, const std::string& html) {
  return replaceFile(path, QByteArray::fromStdString(html));
}

}  // namespace corvell
