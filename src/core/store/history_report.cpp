/*
 * Turns the stored history into a plain text listing or a JSON object, reading it through a
 * HistoryStore and changing nothing in it. Both forms take the same path: pick the drives, read
 * each drive's rows once, and use those rows for the listing and for the remaining-life
 * projection. Battery rows follow only when no serial was asked for. A store that could not be
 * opened yields empty lists, so it reads here like an empty history.
 */
#include "core/store/history_report.h"

#include <sstream>

#include "core/base/format.h"
#include "core/store/remaining_life.h"

namespace corvell {

namespace {

// Never cuts: a text as long as the column or longer stays whole and pushes the rest of its row to
// the right. The width counts bytes, not characters.
std::string pad(std::string text, size_t width) {
  if (text.size() < width) text.append(width - text.size(), ' ');
  return text;
}

// A dash means the scan had no value, while a real zero prints as 0.
std::string dashIfMissing(const std::optional<std::int64_t>& v) {
  return v ? std::to_string(*v) : std::string("-");
}

// The unit goes on a present value only, so a missing one is a bare dash.
std::string dashIfMissing(const std::optional<double>& v, int decimals, const char* unit = "") {
  return v ? formatFixed(*v, decimals) + unit : std::string("-");
}

// The drives to show: all of them, or the one asked for.
std::vector<HistoryDrive> selectedDrives(const HistoryStore& store,
                                         const std::optional<std::string>& serial) {
  std::vector<HistoryDrive> drives = store.drives();
  // The match is exact, case included. A drive without a serial is stored under the substitute
  // text from DriveHistoryRow::keyOf, and is found only by that text.
  if (serial) std::erase_if(drives, [&](const HistoryDrive& d) { return d.serial != *serial; });
  return drives;
}

// The projection under a drive's table: the line the card shows, then its basis.
void lifeLines(std::ostringstream& out, const DriveLife& life) {
  out << "  Remaining life: " << life.line() << "\n";
  if (!life.life.basis.empty()) out << "  " << life.life.basis << "\n";
}

}  // namespace

std::string historyText(const HistoryStore& store, const std::optional<std::string>& serial) {
  const std::vector<HistoryDrive> drives = selectedDrives(store, serial);
  // With a serial the battery is not read at all, so the check below then rests on the drives
  // alone.
  const std::vector<BatteryHistoryRow> battery =
      serial ? std::vector<BatteryHistoryRow>{} : store.batterySeries();
  if (drives.empty() && battery.empty()) {
    return serial ? "No history stored for drive " + *serial + ".\n"
                  : std::string("No history stored yet.\n");
  }
  // One moment for all projections, so that drives and battery are measured to the same time.
  const Timestamp now = std::chrono::system_clock::now();
  std::ostringstream out;
  for (const HistoryDrive& d : drives) {
    out << "Drive " << (d.label.empty() || d.label == "-" ? "" : d.label + " ") << d.model
        << " (serial " << d.serial << "), " << d.rows << (d.rows == 1 ? " scan\n" : " scans\n");
    // These widths must match those of the row cells below, or headings and values drift apart.
    out << "  " << pad("time", 25) << pad("health", 8) << pad("status", 9) << pad("temp", 6)
        << pad("realloc", 9) << pad("pending", 9) << pad("uncorr", 8) << pad("media", 7)
        << pad("used", 6) << pad("hours", 8) << pad("read MB/s", 11) << pad("latency ms", 12)
        << "written\n";
    const std::vector<DriveHistoryRow> rows = store.driveSeries(d.serial);
    for (const DriveHistoryRow& r : rows) {
      // A temperature of 35 takes five bytes but four places on screen: padded to 7 bytes it gets
      // two spaces and fills six places, as the heading does.
      out << "  " << pad(formatLocalIso(r.scannedAt), 25)
          << pad(dashIfMissing(r.healthPercent, 1, "%"), 8) << pad(toString(r.status), 9)
          << pad(r.temperature ? std::to_string(*r.temperature) + "\u00B0C" : "-",
                 r.temperature ? 7 : 6)  // the degree sign is two bytes
          << pad(dashIfMissing(r.reallocatedSectors), 9) << pad(dashIfMissing(r.pendingSectors), 9)
          << pad(dashIfMissing(r.uncorrectableSectors), 8) << pad(dashIfMissing(r.mediaErrors), 7)
          << pad(r.percentageUsed ? std::to_string(*r.percentageUsed) + "%" : "-", 6)
          << pad(dashIfMissing(r.powerOnHours), 8) << pad(dashIfMissing(r.readSpeedMbps, 1), 11)
          << pad(dashIfMissing(r.randomLatencyMs, 2), 12)
          << (r.dataWrittenBytes ? formatWrittenBytes(static_cast<double>(*r.dataWrittenBytes))
                                 : std::string("-"))
          << "\n";
    }
    // The history does not store a drive's type, hence unknown.
    lifeLines(out, projectDriveLife(rows, DriveType::unknown, now));
  }
  if (!battery.empty()) {
    // Rows run oldest first, so the name comes from the newest one, while the count covers the
    // rows of all batteries stored.
    out << "Battery" << (battery.back().battery.empty() ? "" : " " + battery.back().battery) << ", "
        << battery.size() << (battery.size() == 1 ? " scan\n" : " scans\n");
    out << "  " << pad("time", 25) << pad("capacity", 10) << pad("status", 9) << pad("cycles", 8)
        << pad("full mWh", 10) << "design mWh\n";
    for (const BatteryHistoryRow& r : battery) {
      out << "  " << pad(formatLocalIso(r.scannedAt), 25)
          << pad(formatFixed(r.capacityPercent, 1) + "%", 10) << pad(toString(r.status), 9)
          << pad(std::to_string(r.cycleCount), 8) << pad(std::to_string(r.fullCapacityMwh), 10)
          << r.designCapacityMwh << "\n";
    }
    const LifeEstimate life = projectBatteryLife(rowsOfBattery(battery, std::nullopt), now);
    out << "  Remaining life: " << life.headline << "\n";
    if (!life.basis.empty()) out << "  " << life.basis << "\n";
  }
  return out.str();
}

// Nothing stored gives empty arrays, not a message.
Json historyJson(const HistoryStore& store, const std::optional<std::string>& serial) {
  const Timestamp now = std::chrono::system_clock::now();
  Json out = Json::object();
  out["drives"] = Json::array();
  for (const HistoryDrive& d : selectedDrives(store, serial)) {
    Json drive = Json::object();
    drive["serial"] = d.serial;
    drive["model"] = d.model;
    drive["label"] = d.label;
    drive["rows"] = Json::array();
    const std::vector<DriveHistoryRow> rows = store.driveSeries(d.serial);
    for (const DriveHistoryRow& r : rows) {
      Json row = r.toJson();
      // The drive's identity is said once above its rows.
      row.erase("serial");
      row.erase("model");
      drive["rows"].push_back(std::move(row));
    }
    drive["remainingLife"] = projectDriveLife(rows, DriveType::unknown, now).toJson();
    out["drives"].push_back(std::move(drive));
  }
  // With no serial, "battery" is present even when empty, but "batteryLife" only when there are
  // rows to project from.
  if (!serial) {
    out["battery"] = Json::array();
    const std::vector<BatteryHistoryRow> battery = store.batterySeries();
    for (const BatteryHistoryRow& r : battery) out["battery"].push_back(r.toJson());
    if (!battery.empty()) {
      out["batteryLife"] = projectBatteryLife(rowsOfBattery(battery, std::nullopt), now).toJson();
    }
  }
  return out;
}

}  // namespace corvell
