#pragma once

// Batteries from /sys/class/power_supply: system batteries only (not a mouse's), capacities in
// µWh or, for charge-only batteries, µAh converted with the design voltage, several batteries
// summed, rated by the same battery rules as on Windows.

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/model/scan_records.h"

namespace corvell::linuxsys {

// POWER_SUPPLY_KEY=value lines of a power_supply uevent file, keyed without the prefix ("TYPE",
// "ENERGY_FULL", ...).
std::map<std::string, std::string> parseUevent(std::string_view text);

// One system battery's figures, in mWh; absent figures are nullopt.
struct BatteryReading {
  std::string name;  // the power_supply folder, "BAT0"
  std::optional<long long> designMwh;
  std::optional<long long> fullMwh;
  std::optional<long long> cycleCount;
  std::optional<long long> capacityPercent;  // charge now, 0..100
  std::string manufacturer, model, serial, technology;
};

// The reading of one power supply's values, or nullopt when it is not a present system battery
// (another type, "present" 0, or scope "Device" such as a wireless mouse).
std::optional<BatteryReading> batteryFromValues(const std::string& name,
                                                const std::map<std::string, std::string>& values);

// The machine's battery from its readings (capacities summed, the largest cycle count), rated
// by the battery bands; BatteryInfo::none() when there are none.
BatteryInfo combineBatteries(const std::vector<BatteryReading>& batteries,
                             const std::string& laptopModel);

// Every present system battery under <sysroot>/sys/class/power_supply, in name order.
std::vector<BatteryReading> readBatteries();

// The batteries of the machine under the sysroot, with the laptop model from the DMI product
// name. Never throws.
BatteryInfo readBattery();

}  // namespace corvell::linuxsys
