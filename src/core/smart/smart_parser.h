#pragma once

// smartctl's JSON (-j): the small normalised map the program writes out per drive, and the typed
// figures read from it once.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/model/scan_records.h"
#include "core/model/smart_report.h"

namespace corvell {

// Attribute rows by number, in table order. A later row with the same number replaces the
// earlier one in place, so iteration order is the order numbers first appeared.
class SmartAttributeMap {
 public:
  using Entry = std::pair<int, SmartAttribute>;
  using const_iterator = std::vector<Entry>::const_iterator;

  void insertOrAssign(int id, SmartAttribute attribute);
  // nullptr when there is no row with that number.
  const SmartAttribute* find(int id) const;
  bool contains(int id) const { return find(id) != nullptr; }
  std::size_t size() const { return entries_.size(); }
  bool empty() const { return entries_.empty(); }
  const_iterator begin() const { return entries_.begin(); }
  const_iterator end() const { return entries_.end(); }
  bool operator==(const SmartAttributeMap&) const = default;

 private:
  std::vector<Entry> entries_;
};

// One attribute row as a person reads it, in the table and the report: smartctl's own raw text
// (else the whole raw number) and flag letters. The stored SmartAttribute keeps its own fields
// (the raw value's low word, the flags' JSON text) for the programs that read them.
struct ShownAttribute {
  int id = 0;
  std::string name{};
  std::int64_t value = 0;
  std::int64_t worst = 0;
  std::int64_t threshold = 0;
  std::string raw{};
  std::string flags{};
  bool operator==(const ShownAttribute&) const = default;
};

class SmartParser {
 public:
  // smartctl's answer -> the normalised map with at most "device", "model_name",
  // "rotation_rate", "nvme_smart_health_information_log", "temperature" and
  // "ata_smart_attributes", taken from the top level and then from a nested "smartctl" object.
  // The map is what the program writes out as the drive's raw SMART data. Never throws: an
  // answer that is not an object gives {}.
  static Json normalise(const Json& answer);
  // The same from smartctl's JSON text; bad text gives {}.
  static Json parseSmartctlJson(const std::string& json);

  // The typed figures of a normalised map: the one reader of SMART figures the rules, the
  // counters and the screens use. Throws nlohmann::json::type_error for a figure of the wrong
  // JSON type: an attribute row's "id", "attr_id", "value", "worst", "thresh" or "threshold"
  // that is neither an integer nor null, an NVMe "percentage_used" or "media_errors" that is not
  // an integer, a temperature that is not a number, a "model_family" that is not text. Raw values
  // are lenient (rawValueOf); other NVMe figures of another type count as absent.
  static SmartReport readReport(const Json& map);

  // The rows of map["ata_smart_attributes"]["table"] as the technical screen lists them; empty
  // without a table. Throws as readReport does for a malformed row.
  static SmartAttributeMap extractAttributes(const Json& map);
  static SmartAttributeMap attributesOf(const SmartReport& report);
  // The drive's attribute rows as shown to a person: from its raw SMART data, else from its
  // stored attributes. Never throws: a malformed table gives the stored attributes.
  static std::vector<ShownAttribute> shownAttributes(const DriveInfo& drive);

  // The counters carried on the drive (see SmartCounters).
  static SmartCounters countersOf(const SmartReport& report);
  // Bytes written by an ATA attribute (241 or 246) whose name gives its unit; none otherwise.
  static std::optional<std::int64_t> ataBytesWritten(const AtaAttributeRow& row);
  // NVMe data units (1,000 blocks of 512 bytes) in bytes; none for a negative or huge count.
  static std::optional<std::int64_t> nvmeBytesWritten(std::int64_t dataUnits) {
    if (dataUnits < 0 || dataUnits > INT64_MAX / 512000) return std::nullopt;
    return dataUnits * 512000;
  }

  // A row's raw figure: raw.value when "raw" is an object, else "raw" itself; an integer as is,
  // a decimal text parsed, 0 for anything else. Full width.
  static std::int64_t rowRawValue(const Json& row);
};

// A non-empty ATA attribute table or a non-empty NVMe health log. Takes raw smartctl output or a
// normalised map alike.
bool hasUsableSmartData(const Json& smartData);

}  // namespace corvell
