#pragma once

// What the SMART sources of a platform answer before the assessment reads it: smartctl's device
// list and its settled answer for one disk, Windows' reliability counters and CrystalDiskInfo's
// readings.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/base/json_text.h"

namespace corvell {

// One device of smartctl's device list.
struct SmartctlDevice {
  std::string name;  // as smartctl prints it, e.g. /dev/sda
  std::string type;  // smartctl's -d value for it, e.g. "nvme", "sat"
  bool operator==(const SmartctlDevice&) const = default;
};

// What a per-disk smartctl query settled on.
struct SmartctlRunResult {
  Json data = Json::object();  // smartctl's top-level object of the accepted run; empty if none
  int64_t exitCode = 0;
  std::optional<std::string> protocol;       // device type of the first query
  bool retried = false;                      // a retry with another device type was accepted
  std::optional<std::string> retryProtocol;  // device type of that retry
  bool permissionDenied = false;             // the device could not be opened for want of rights
};

// Windows' storage reliability counters of one disk. Counters Windows left out are absent.
struct ReliabilityCounters {
  bool wearPresent = false;    // Windows reports the wear
  std::optional<double> wear;  // percent of the rated life used
  std::optional<int64_t> temperature;
  std::optional<int64_t> readErrorsUncorrected;
  std::optional<int64_t> writeErrorsUncorrected;
  std::optional<int64_t> powerOnHours;
  bool operator==(const ReliabilityCounters&) const = default;
};

// Readings of one drive in CrystalDiskInfo's Smart.ini.
struct CdiDriveData {
  int64_t healthStatus = 0;
  std::optional<int64_t> life;
  std::optional<int64_t> temperature;
  std::optional<int64_t> powerOnHours;
  std::map<int, int64_t> attributes;  // attribute id -> normalised value
  std::map<int, int64_t> rawCounts;   // 5, 196, 197, 198 -> count
  bool operator==(const CdiDriveData&) const = default;
};

// Section name -> readings, in the order sections were first stored; storing a name again
// replaces its readings in place.
class CdiTable {
 public:
  void insertOrReplace(const std::string& name, CdiDriveData data) {
    for (auto& entry : entries_) {
      if (entry.first == name) {
        entry.second = std::move(data);
        return;
      }
    }
    entries_.emplace_back(name, std::move(data));
  }
  const CdiDriveData* find(const std::string& name) const {
    for (const auto& entry : entries_)
      if (entry.first == name) return &entry.second;
    return nullptr;
  }
  size_t size() const { return entries_.size(); }
  bool empty() const { return entries_.empty(); }
  auto begin() const { return entries_.begin(); }
  auto end() const { return entries_.end(); }

 private:
  std::vector<std::pair<std::string, CdiDriveData>> entries_;
};

}  // namespace corvell
