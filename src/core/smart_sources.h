#pragma once

// The inputs of the per-drive assessment: what the SMART sources of a platform answer, and the
// one interface through which the pipeline asks them. The Windows scanner implements it with
// smartctl, the storage query interface and the reliability counters; another platform can
// supply the same answers without touching the pipeline.

#include <nlohmann/json.hpp>

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <qcoro/qcorotask.h>

#include "core/disk_entry.h"
#include "core/smart_report.h"

namespace corvell {

using Json = nlohmann::ordered_json;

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

// The platform's SMART sources, as the per-drive pipeline asks them.
class SmartSources {
 public:
  virtual ~SmartSources() = default;

  // smartctl's report of one disk, with the device-type retries for USB bridges.
  virtual QCoro::Task<SmartctlRunResult> runSmartctlForDisk(
      int64_t diskNumber, std::string busType,
      std::optional<std::vector<SmartctlDevice>> devices) = 0;

  // The NVMe health log page read straight from the device; absent when it cannot be read.
  // Synchronous (a short blocking call); may raise, the pipeline logs and goes on.
  virtual std::optional<NvmeHealthLog> readNvmeHealthLog(int64_t diskNumber) = 0;

  // The OS reliability counters of one disk: an object with "wearPresent", "wear",
  // "temperature", "readErrorsUncorrected", "writeErrorsUncorrected", "powerOnHours", or absent.
  virtual QCoro::Task<std::optional<Json>> getReliabilityCounters(int64_t diskNumber) = 0;
};

}  // namespace corvell
