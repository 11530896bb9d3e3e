#pragma once

// What one drive's SMART sources said, as typed figures: smartctl's answer read once (the
// normalised map stays beside it for output only), and the NVMe health log in the one shape both
// routes give, smartctl's answer and the log page read straight from the drive.

#include <array>
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <vector>

namespace corvell {

// One row of the ATA attribute table.
struct AtaAttributeRow {
  int id = 0;
  std::string name{};
  std::int64_t value = 0;  // the normalised value
  std::int64_t worst = 0;
  std::int64_t threshold = 0;
  std::string flags{};
  std::int64_t raw = 0;  // full width, as smartctl gave it
  // What smartctl prints for a person: its raw text ("38 (Min/Max 21/52)", "" when it gave
  // none) and its flag letters ("POSR-K", or the flags' own text when they are not its object).
  std::string rawText{};
  std::string flagLetters{};

  // Some firmware packs extra counters above the low word of a count; where the count is what
  // a rule or a screen wants, it takes this.
  std::int64_t rawLowWord() const { return raw > 0xFFFF ? (raw & 0xFFFF) : raw; }
  bool operator==(const AtaAttributeRow&) const = default;
};

// The NVMe SMART / Health Information log (log id 0x02). A figure the source did not give is
// absent.
struct NvmeHealthLog {
  std::optional<std::int64_t> criticalWarning{};
  // As the source gave it: Kelvin on the log page. smartctl's JSON has been seen in Celsius, so
  // the rules take only figures above 273 for Kelvin there.
  std::optional<std::int64_t> temperature{};
  std::optional<std::int64_t> availableSpare{};
  std::optional<std::int64_t> availableSpareThreshold{};
  std::optional<std::int64_t> percentageUsed{};
  std::optional<std::int64_t> dataUnitsWritten{};  // units of 1,000 blocks of 512 bytes
  std::optional<std::int64_t> powerOnHours{};
  std::optional<std::int64_t> mediaErrors{};

  // The log page as the drive returns it (little-endian). Every figure is present; the 16-byte
  // counters are read by their low half, no drive comes near 2^63 units.
  static NvmeHealthLog fromLogPage(const std::array<std::uint8_t, 512>& page);
  bool operator==(const NvmeHealthLog&) const = default;
};

// smartctl's answer for one drive.
struct SmartReport {
  std::string protocol{};    // device.protocol, "" without
  std::string deviceType{};  // device.type (smartctl's -d value), "" without
  std::optional<std::string> model{};
  std::optional<std::string> modelFamily{};
  std::optional<std::int64_t> rotationRate{};
  std::optional<int> temperature{};  // temperature.current, degrees Celsius
  std::vector<AtaAttributeRow> ataRows{};  // every numbered row, in table order
  bool ataTableHasEntries = false;         // the table held entries, numbered rows or not
  std::optional<NvmeHealthLog> nvmeLog{};

  // The first row numbered `id`, as the rules take it; nullptr without one.
  const AtaAttributeRow* row(int id) const;
  bool hasAnyRow(std::initializer_list<int> ids) const;
  bool operator==(const SmartReport&) const = default;
};

}  // namespace corvell
