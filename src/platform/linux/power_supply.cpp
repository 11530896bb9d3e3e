/*
 * Builds one battery summary from the kernel's power_supply entries. readBattery has each readable
 * uevent parsed into a map, which is filtered and converted to a reading in mWh, and then combines
 * the readings into one health grade. Missing figures stay nullopt as far as the combining step,
 * where they count as zero. Readings keep directory name order, which decides whose name and
 * serial are shown.
 */
#include "platform/linux/power_supply.h"

#include <QDir>
#include <algorithm>
#include <cmath>

#include "core/base/format.h"
#include "core/base/json_text.h"
#include "core/base/scan_logger.h"
#include "core/health/battery_monitor.h"
#include "platform/linux/sysroot.h"

namespace corvell::linuxsys {

namespace {

void powerLog(const std::string& message) {
  ScanLogger::log(QString::fromStdString(message));
}

// Absent, unparsable and negative values all become nullopt, so callers deal only with zero or
// more.
std::optional<long long> powerNumber(const std::map<std::string, std::string>& values,
                                     const char* key) {
  const auto it = values.find(key);
  if (it == values.end()) return std::nullopt;
  const std::optional<int64_t> n = parseDecimalInteger(trim(it->second));
  if (!n || *n < 0) return std::nullopt;
  return *n;
}

std::string text(const std::map<std::string, std::string>& values, const char* key) {
  const auto it = values.find(key);
  return it == values.end() ? std::string() : validUtf8(trim(it->second));
}

// µAh at the design voltage (µV) as mWh; computed in doubles, the product overflows nothing.
std::optional<long long> chargeToMwh(std::optional<long long> microAmpHours,
                                     std::optional<long long> microVolts) {
  // A voltage of zero counts as unknown. For 4,000,000 µAh at 11,400,000 µV the product 4.56e13
  // divided by 1e9 gives 45,600 mWh.
  if (!microAmpHours || !microVolts || *microVolts == 0) return std::nullopt;
  return std::llround(static_cast<double>(*microAmpHours) * static_cast<double>(*microVolts) /
                      1e9);
}

std::optional<long long> microToMilli(std::optional<long long> micro) {
  if (!micro) return std::nullopt;
  return *micro / 1000;
}

int clampedInt(long long value) {
  return static_cast<int>(std::clamp<long long>(value, 0, 2147483647LL));
}

}  // namespace

std::map<std::string, std::string> parseUevent(std::string_view text) {
  std::map<std::string, std::string> out;
  constexpr std::string_view kPrefix = "POWER_SUPPLY_";
  while (!text.empty()) {
    const size_t end = text.find('\n');
    // Without a newline, end is npos and substr takes the rest, so a last line that is not
    // terminated is still read.
    std::string_view line = text.substr(0, end);
    text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
    if (line.substr(0, kPrefix.size()) != kPrefix) continue;
    line.remove_prefix(kPrefix.size());
    // Only the first equals sign splits: POWER_SUPPLY_ENERGY_FULL=50160000 gives the key
    // ENERGY_FULL, and further signs stay in the value. A repeated key keeps its last value.
    const size_t eq = line.find('=');
    if (eq == std::string_view::npos || eq == 0) continue;
    out[std::string(line.substr(0, eq))] = std::string(line.substr(eq + 1));
  }
  return out;
}

std::optional<BatteryReading> batteryFromValues(const std::string& name,
                                                const std::map<std::string, std::string>& values) {
  if (text(values, "TYPE") != "Battery") return std::nullopt;
  // A missing PRESENT is nullopt, which does not equal 0, so only an explicit zero rules the
  // battery out.
  if (powerNumber(values, "PRESENT") == 0) return std::nullopt;
  // Peripherals (mice, keyboards, game pads) report their own batteries with scope Device.
  if (text(values, "SCOPE") == "Device") return std::nullopt;

  BatteryReading r;
  r.name = name;
  r.designMwh = microToMilli(powerNumber(values, "ENERGY_FULL_DESIGN"));
  r.fullMwh = microToMilli(powerNumber(values, "ENERGY_FULL"));
  // Charge figures serve only when both energy figures are missing. Both are converted with the
  // same voltage, so the choice of voltage hardly moves their ratio, which is what health is
  // computed from.
  if (!r.designMwh && !r.fullMwh) {
    std::optional<long long> volts = powerNumber(values, "VOLTAGE_MIN_DESIGN");
    if (!volts || *volts == 0) volts = powerNumber(values, "VOLTAGE_MAX_DESIGN");
    if (!volts || *volts == 0) volts = powerNumber(values, "VOLTAGE_NOW");
    r.designMwh = chargeToMwh(powerNumber(values, "CHARGE_FULL_DESIGN"), volts);
    r.fullMwh = chargeToMwh(powerNumber(values, "CHARGE_FULL"), volts);
  }
  r.cycleCount = powerNumber(values, "CYCLE_COUNT");
  r.capacityPercent = powerNumber(values, "CAPACITY");
  r.manufacturer = text(values, "MANUFACTURER");
  r.model = text(values, "MODEL_NAME");
  r.serial = text(values, "SERIAL_NUMBER");
  r.technology = text(values, "TECHNOLOGY");
  return r;
}

BatteryInfo combineBatteries(const std::vector<BatteryReading>& batteries,
                             const std::string& laptopModel) {
  if (batteries.empty()) {
    powerLog("No system battery in /sys/class/power_supply — desktop machine, no battery");
    return BatteryInfo::none();
  }
  long long design = 0, full = 0, cycles = 0, charge = 0;
  // Capacities add up, but cycles take the highest count and charge the first non-zero percentage;
  // charge matters only if no capacity is known.
  for (const BatteryReading& b : batteries) {
    design += b.designMwh.value_or(0);
    full += b.fullMwh.value_or(0);
    cycles = std::max(cycles, b.cycleCount.value_or(0));
    if (charge == 0) charge = b.capacityPercent.value_or(0);
  }
  // The same rules as the Windows battery scan.
  if (full < 1) full = design;
  if (design < 1) design = full;
  double health = 0;
  if (design >= 1) {
    // Summed capacities weigh each battery by size: 18,000 of 24,000 and 45,000 of 48,000 mWh make
    // 63,000 of 72,000, or 87.5 percent.
    health = std::clamp(static_cast<double>(full) / static_cast<double>(design) * 100.0, 1.0, 100.0);
  } else {
    // Without capacities the charge level stands in for health: 60 gives caution, and no charge
    // figure gives 0 and bad.
    health = charge >= 1 ? static_cast<double>(std::min(charge, 100LL)) : 0.0;
  }
  // Raising the figure comes before grading and batteryIssues, so 95.2 counts as 100 everywhere
  // below.
  if (health >= 95) health = 100.0;
  const HealthStatus status = health >= 80   ? HealthStatus::good
                              : health >= 50 ? HealthStatus::caution
                                             : HealthStatus::bad;
  const BatteryReading& first = batteries.front();
  BatteryInfo info;
  info.exists = true;
  info.capacityPercent = health;
  info.status = status;
  info.cycleCount = clampedInt(cycles);
  info.designCapacityMwh = clampedInt(design);
  info.currentCapacityMwh = clampedInt(full);
  info.issues = BatteryMonitor::batteryIssues(info.cycleCount, health);
  if (!first.model.empty()) info.batteryName = first.model;
  if (!first.manufacturer.empty()) info.batteryManufacturer = first.manufacturer;
  if (!first.serial.empty()) info.batterySerialNumber = first.serial;
  if (!laptopModel.empty()) info.laptopModel = laptopModel;
  powerLog("Battery detected: " + formatFixed(health, 1) + "%, status=" + toString(status) +
           ", batteries=" + std::to_string(batteries.size()) +
           ", design=" + std::to_string(design) + " mWh, full=" + std::to_string(full) +
           " mWh, cycles=" + std::to_string(cycles) + ", name=" + first.model +
           ", mfr=" + first.manufacturer + ", technology=" + first.technology +
           ", laptopModel=" + (laptopModel.empty() ? "null" : laptopModel));
  return info;
}

std::vector<BatteryReading> readBatteries() {
  std::vector<BatteryReading> out;
  const QDir dir(hostPath("/sys/class/power_supply"));
  for (const QString& name : dir.entryList(QDir::Dirs | QDir::NoDotAndDotDot | QDir::System,
                                           QDir::Name)) {
    const std::optional<std::string> uevent = readFile(dir.filePath(name + "/uevent"));
    if (!uevent) continue;
    std::map<std::string, std::string> values = parseUevent(*uevent);
    // Older kernels leave some values out of uevent; the single files hold them.
    if (!values.count("TYPE")) values["TYPE"] = readTrimmed(dir.filePath(name + "/type"));
    if (!values.count("SCOPE")) {
      const std::string scope = readTrimmed(dir.filePath(name + "/scope"));
      if (!scope.empty()) values["SCOPE"] = scope;
    }
    if (auto reading = batteryFromValues(name.toStdString(), values)) out.push_back(*reading);
  }
  return out;
}

BatteryInfo readBattery() {
  powerLog("Scanning battery...");
  try {
    const std::vector<BatteryReading> batteries = readBatteries();
    const std::string laptopModel =
        batteries.empty() ? std::string() : readTrimmed(hostPath("/sys/class/dmi/id/product_name"));
    return combineBatteries(batteries, laptopModel);
  } catch (const std::exception& e) {
    // The result equals that of a machine with no battery; only this log line tells the two apart.
    powerLog(std::string("Error scanning battery: ") + e.what());
    return BatteryInfo::none();
  }
}

}  // namespace corvell::linuxsys
