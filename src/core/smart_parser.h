#pragma once

// Normalisation of smartctl's JSON (-j) into the small SMART map the program keeps per drive,
// and the ATA attribute rows of that map.

#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "core/models.h"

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

class SmartParser {
 public:
  // smartctl JSON text -> the normalised map with at most "device", "model_name",
  // "rotation_rate", "nvme_smart_health_information_log", "temperature" and
  // "ata_smart_attributes". Never throws: bad text, or JSON that is not an object, gives {}.
  static Json parseSmartctlJson(const std::string& json);

  // The rows of map["ata_smart_attributes"]["table"]; empty without a table. Throws
  // nlohmann::json::type_error when a row's "id", "attr_id", "value", "worst", "thresh" or
  // "threshold" is neither an integer nor null.
  static SmartAttributeMap extractAttributes(const Json& map);

  // A row's raw figure: raw.value when "raw" is an object, else "raw" itself; an integer as is,
  // a decimal text parsed, 0 for anything else. Not reduced to 16 bits.
  static std::int64_t rowRawValue(const Json& row);
};

}  // namespace corvell
