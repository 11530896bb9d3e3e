#pragma once

// The readers of what the battery and system scans get back from Windows: the two PowerShell
// answers (JSON), powercfg's HTML battery report, and the battery verdict from those figures.
// Pure, so every one of them can be tested and fuzzed without a process or an event loop.

#include <QByteArray>
#include <QString>
#include <optional>
#include <string>
#include <string_view>

#include "core/model/scan_records.h"

namespace corvell {

// Win32_Battery as the battery script prints it; no battery is all zero.
struct WmiBatteryReading {
  bool exists = false;
  int design = 0;
  int full = 0;
  int cycles = 0;
  int charge = 0;
};

// Raises (a JSON parse error, std::runtime_error) when the answer is not one JSON object; a
// member that is not a whole number reads as 0.
WmiBatteryReading parseWmiBatteryAnswer(std::string_view text);

// What powercfg's battery report tells; each figure absent when its row is missing or unreadable.
struct BatteryReportReading {
  std::optional<std::string> name;
  std::optional<std::string> manufacturer;
  std::optional<std::string> serialNumber;
  std::optional<int> designMwh;
  std::optional<int> fullMwh;
  std::optional<int> cycles;
};

BatteryReportReading parseBatteryReport(const QString& html);

// The report's bytes as text; nullopt when they are not UTF-8 (a read error like any other).
std::optional<QString> decodeStrictUtf8(const QByteArray& bytes);

// Health, status and findings from the capacities (mWh) and, when neither capacity is known, the
// charge level. Fills capacityPercent, status, cycleCount, designCapacityMwh, currentCapacityMwh
// and issues; exists is set.
BatteryInfo rateBattery(const WmiBatteryReading& readings);

// Raises (a JSON parse error, std::runtime_error, nlohmann::json::type_error) when the answer is
// not one JSON object of texts.
SystemInfo parseSystemInfoAnswer(std::string_view text);

}  // namespace corvell
