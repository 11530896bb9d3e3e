/*
 * Rates a drive from its SMART data: a percentage, a status, a list of issues and a temperature.
 * calculateHealth detects the drive type, runs the rule for it and adds the fullness issue; the
 * rules start at 100 and subtract penalties, and the clamped result decides the status.
 * healthEstimated tells that the number rests on no wear figure or that there is no rating at all.
 * calculateHealthFromCdi does similar work on plain attribute maps with penalties of its own, so a
 * changed factor in one path does not reach the other. No result is kept between calls.
 */
#include "core/health/health_calculator.h"

#include <cctype>

#include <algorithm>
#include <cmath>
#include <initializer_list>
#include <limits>
#include <optional>
#include <vector>

#include "core/base/json_text.h"
#include "core/smart/smart_parser.h"

namespace corvell {
namespace {

// Changes ASCII letters only, whatever the locale, so the bytes of UTF-8 characters in a model
// name stay intact.
std::string lower(std::string s) {
  for (char& c : s) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return s;
}

std::string upper(std::string s) {
  for (char& c : s) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return s;
}

bool contains(const std::string& haystack, const char* needle) {
  return haystack.find(needle) != std::string::npos;
}

double clampHealth(double health) {
  // A rated drive bottoms out at 1; nvmeRule uses 0 for "no rating".
  return std::clamp(health, 1.0, 100.0);
}

bool inRange(std::int64_t v, std::int64_t lo, std::int64_t hi) {
  return v >= lo && v <= hi;
}

// ---- per-type rules ----

SmartHealth nvmeRule(const SmartReport& data) {
  if (!data.nvmeLog) {
    // The final true is what makes calculateHealth try the ATA attributes instead.
    return {0, HealthStatus::unknown, {"NVMe health log unavailable"}, true};
  }
  const std::optional<std::int64_t> used = data.nvmeLog->percentageUsed;
  if (!used) return {0, HealthStatus::unknown, {"percentage_used unavailable"}, true};

  SmartHealth h;
  // NVMe lets percentage_used pass 100: 120 gives -20 here, which the clamp below lifts to 1.
  double health = 100.0 - static_cast<double>(*used);
  const std::int64_t mediaErrors = data.nvmeLog->mediaErrors.value_or(0);
  if (mediaErrors > 0) {
    // Five points an error, 25 at most. With 10% used and 3 errors the result is 100 - 10 - 15 =
    // 75.
    health -= std::clamp(static_cast<double>(mediaErrors) * 5, 0.0, 25.0);
    h.issues.push_back("NVMe media errors: " + std::to_string(mediaErrors));
  }
  h.healthPercent = clampHealth(health);
  h.status = healthStatusFromPercent(h.healthPercent);
  h.healthEstimated = false;
  return h;
}

SmartHealth hddRule(const SmartReport& data) {
  SmartHealth h;
  double health = 100;

  // Sector counts by their low word: some firmware packs extra counters above it.
  if (const AtaAttributeRow* row = data.row(5)) {
    const std::int64_t raw = row->rawLowWord();
    const double r = static_cast<double>(raw);
    // Steep at first, then flat: 5 sectors cost 10, 10 cost 20, 30 cost 26, 100 cost 47, and from
    // 101 on it is a fixed 50.
    const double penalty = raw <= 10 ? r * 2 : raw <= 100 ? 20 + (r - 10) * 0.3 : 50;
    health = 100 - penalty;
    if (raw > 0) h.issues.push_back("Reallocated sectors: " + std::to_string(raw));
  }
  struct Sectors {
    int id;
    const char* label;
  };
  for (const Sectors s :
       {Sectors{197, "Pending sectors: "}, Sectors{198, "Uncorrectable sectors: "}}) {
    if (const AtaAttributeRow* row = data.row(s.id)) {
      const std::int64_t raw = row->rawLowWord();
      // Each of the two attributes has its own cap: 14 sectors would cost 42 and are held at 40,
      // so both together can take 80.
      health -= std::clamp(static_cast<double>(raw) * 3, 0.0, 40.0);
      if (raw > 0) h.issues.push_back(s.label + std::to_string(raw));
    }
  }
  if (const AtaAttributeRow* row = data.row(199)) {
    const std::int64_t raw = row->raw;
    // Up to 50 errors are neither charged nor mentioned; beyond that the cost is a flat 5, however
    // high the count.
    if (raw > 50) {
      health -= 5;
      h.issues.push_back("CRC errors: " + std::to_string(raw));
    }
  }
  if (const AtaAttributeRow* row = data.row(9)) {
    const std::int64_t raw = row->raw;
    // Long running time is reported but costs no points.
    if (raw > 30000) h.issues.push_back("High power-on hours: " + std::to_string(raw));
  }

  h.healthPercent = clampHealth(health);
  h.status = healthStatusFromPercent(h.healthPercent);
  h.healthEstimated = false;
  return h;
}

// The remaining life of a SATA SSD by the common wear attributes: the most pessimistic of 231,
// 233 and 169 (169 sits at 100 on drives that do not track it). Absent without one in range.
std::optional<std::int64_t> commonRemainingLife(const SmartReport& data) {
  std::optional<std::int64_t> life;
  for (int id : {231, 233, 169}) {
    const AtaAttributeRow* row = data.row(id);
    // A value out of range is skipped as if the row were absent. With 231 at 253, 233 at 97 and
    // 169 at 100, only 97 counts.
    if (!row || !inRange(row->value, 0, id == 169 ? 99 : 100)) continue;
    life = life ? std::min(*life, row->value) : row->value;
  }
  return life;
}

// Counter penalties add up, but wear is charged once: the first source with a usable figure sets
// hasWear and the later ones are skipped. The order of the blocks below is therefore their
// priority, and moving one changes ratings.
SmartHealth sataSsdRule(const SmartReport& data) {
  SmartHealth h;
  double health = 100;

  struct Counter {
    int id;
    const char* label;
    double factor;
    double cap;
  };
  // Program/erase failures are capped at 25: one bad block batch should not sink a drive alone.
  static constexpr Counter kCounters[] = {
      {5, "Reallocated sectors: ", 0.5, 30},   {197, "Pending sectors: ", 2, 30},
      {198, "Uncorrectable sectors: ", 2, 30}, {187, "Uncorrectable errors: ", 0.5, 25},
      {188, "Command timeouts: ", 0.3, 10},    {171, "Program fail count: ", 5, 25},
      {172, "Erase fail count: ", 5, 25},
  };
  for (const Counter& c : kCounters) {
    const AtaAttributeRow* row = data.row(c.id);
    if (!row) continue;
    // Full width: counts of a SATA SSD are not reduced to their low word.
    const std::int64_t raw = row->raw;
    if (raw > 0) {
      h.issues.push_back(c.label + std::to_string(raw));
      // Three failed programs cost 15; six would cost 30 and are held at 25.
      health -= std::clamp(static_cast<double>(raw) * c.factor, 0.0, c.cap);
    }
  }

  // Wear: vendors report remaining life under different attributes; take the most pessimistic
  // of the common ones, then fall back on vendor-specific figures.
  bool hasWear = false;
  // Wear takes 30 points at most: 40% remaining costs 18, and 0% remaining costs 30.
  auto wearPenalty = [](double remaining) { return (100 - remaining) * 0.3; };

  std::optional<std::int64_t> life = commonRemainingLife(data);
  // Tests for presence, not for the number: 0% remaining is a valid figure and must not send the
  // search on.
  hasWear = life.has_value();
  if (life) {
    health -= wearPenalty(static_cast<double>(*life));
  } else if (const AtaAttributeRow* row = data.row(177)) {
    const std::int64_t v = row->value;
    // Out of range leaves hasWear false, so attribute 230 gets its turn.
    if (inRange(v, 0, 100)) {
      health -= wearPenalty(static_cast<double>(v));
      hasWear = true;
    }
  }

  if (!hasWear) {
    if (const AtaAttributeRow* row = data.row(230)) {
      std::optional<std::int64_t> taken;
      const std::int64_t v = row->value;
      if (inRange(v, 0, 99)) {
        taken = v;
      } else if (v == 100) {
        // A normalised 100 is not believed by itself; the raw value decides if it can be a
        // percentage. Raw 93 costs 2.1 points, while raw 5000 gives no figure and the search goes
        // on.
        const std::int64_t raw = row->raw;
        if (inRange(raw, 0, 100)) taken = raw;
      }
      if (taken) {
        health -= wearPenalty(static_cast<double>(*taken));
        hasWear = true;
      }
    }
  }

  if (!hasWear) {
    const std::string family = lower(data.modelFamily.value_or(""));
    const std::string model = lower(data.model.value_or(""));
    if (contains(family, "marvell") && contains(model, "sandisk")) {
      constexpr int kRatedCycles = 540;
      constexpr int kRatedGib = 50000;  // the same for every capacity
      const AtaAttributeRow* row168 = data.row(168);
      const std::int64_t maxErase = row168 ? row168->raw : 0;
      const AtaAttributeRow* row241 = data.row(241);
      const std::int64_t written = row241 ? row241->raw : 0;
      // The erase count goes before the amount written: 270 of 540 cycles is 50% wear and costs 15
      // points.
      if (maxErase >= 1) {
        const double wear =
            std::clamp(static_cast<double>(maxErase) / kRatedCycles * 100, 0.0, 100.0);
        health -= wear * 0.3;
        h.issues.push_back("Marvell wear: max_erase=" + std::to_string(maxErase) + "/" +
                           std::to_string(kRatedCycles) + " P/E (" + formatFixed(wear, 1) + "%)");
        hasWear = true;
      } else if (row241 && written > 0) {
        // Used only without an erase count: 12500 of 50000 is 25% wear and costs 7.5 points.
        const double wear = std::clamp(static_cast<double>(written) / kRatedGib * 100, 0.0, 100.0);
        health -= wear * 0.3;
        h.issues.push_back("Marvell TBW wear: " + std::to_string(written) + "GiB/" +
                           std::to_string(kRatedGib) + " GiB (" + formatFixed(wear, 1) + "%)");
        hasWear = true;
      }
    }
  }

  if (!hasWear) {
    if (const AtaAttributeRow* row = data.row(232)) {
      const std::int64_t v = row->value;
      const std::int64_t raw = row->raw;
      if (inRange(v, 0, 100)) {
        health -= wearPenalty(static_cast<double>(v));
        hasWear = true;
      } else if (inRange(raw, 1, 100)) {
        // The raw value is a second choice, for a normalised one out of range. Raw 0 is no figure
        // here, whereas a normalised 0 counts as fully worn.
        health -= wearPenalty(static_cast<double>(raw));
        hasWear = true;
      }
    }
  }

  if (!hasWear) {
    const AtaAttributeRow* row167 = data.row(167);
    const std::int64_t avgErase = row167 ? row167->raw : 0;
    if (avgErase > 0) {
      const AtaAttributeRow* row168 = data.row(168);
      // Here 168 is the divisor, while the Marvell branch above takes it as the wear itself.
      // Without the row 1500 applies: an average of 300 is 20% wear and costs 6 points.
      const std::int64_t rated = row168 ? row168->raw : 1500;
      // Keeps a stored 0 from becoming a divisor; the result then stays an estimate.
      if (rated > 0) {
        const double wear = std::clamp(
            static_cast<double>(avgErase) / static_cast<double>(rated) * 100, 0.0, 100.0);
        health -= wear * 0.3;
        h.issues.push_back("Wear (avg erase): " + std::to_string(avgErase) + "/" +
                           std::to_string(rated) + " P/E cycles (" + formatFixed(wear, 1) + "%)");
        hasWear = true;
      }
    }
  }

  h.healthPercent = clampHealth(health);
  h.status = healthStatusFromPercent(h.healthPercent);
  // Only a wear figure clears the flag; error counters alone leave the result an estimate.
  h.healthEstimated = !hasWear;
  return h;
}


}  // namespace

// Follows sataSsdRule through 231/233/169, 177, 230 and 232 with the same ranges, but leaves out
// the figures worked out from erase counts and data written. Keep the two in step, or the wear
// shown and the wear rated will differ.
std::optional<std::int64_t> ataWearUsedPercent(const SmartReport& data) {
  std::optional<std::int64_t> life = commonRemainingLife(data);
  const AtaAttributeRow* row = nullptr;
  if (!life && (row = data.row(177)) && inRange(row->value, 0, 100)) life = row->value;
  if (!life && (row = data.row(230))) {
    if (inRange(row->value, 0, 99)) {
      life = row->value;
    } else if (row->value == 100 && inRange(row->raw, 0, 100)) {
      life = row->raw;
    }
  }
  if (!life && (row = data.row(232))) {
    if (inRange(row->value, 0, 100)) {
      life = row->value;
    } else if (inRange(row->raw, 1, 100)) {
      life = row->raw;
    }
  }
  // Not a wear attribute the SSD rule rates, but where its name says so it is the same figure:
  // the lifetime left, in percent.
  if (!life && (row = data.row(202)) && inRange(row->value, 0, 100) &&
      contains(lower(row->name), "percent_lifetime_remain")) {
    life = row->value;
  }
  if (!life) return std::nullopt;
  // The sources hold life left, the caller gets life used: 97 becomes 3.
  return 100 - *life;
}

int normalTemperatureLimit(DriveType type) {
  // There is no default label, so a compiler can warn when a new drive type is not handled here.
  switch (type) {
    case DriveType::nvme:
      return 70;
    case DriveType::sataSsd:
      return 60;
    case DriveType::hdd:
    case DriveType::unknown:
      break;
  }
  return 50;
}

bool isInformationOnly(const std::string& issue, DriveType type) {
  static const std::string kPrefix = "Drive temperature: ";
  // The escape takes exactly four hex digits, so the C is a letter of its own after the degree
  // sign.
  static const std::string kUnit = "\u00B0C";
  if (!issue.starts_with(kPrefix) || !issue.ends_with(kUnit)) return false;
  const std::optional<std::int64_t> celsius =
      parseDecimalInteger(issue.substr(kPrefix.size(), issue.size() - kPrefix.size() - kUnit.size()));
  return celsius && *celsius > 0 && *celsius <= normalTemperatureLimit(type);
}

DriveType detectDriveType(const SmartReport& data) {
  if (contains(upper(data.protocol), "NVME")) return DriveType::nvme;
  if (contains(lower(data.deviceType), "nvme")) return DriveType::nvme;

  const std::optional<std::int64_t> rotation = data.rotationRate;
  // An absent rate does not equal 0, so it does not match here. One of these attributes outweighs
  // a stated rate: 7200 with a row 177 is still an SSD.
  if (rotation == 0 || data.hasAnyRow({169, 177, 231, 232, 233})) return DriveType::sataSsd;

  const std::string model = lower(data.model.value_or(""));
  if (contains(model, "ssd") || contains(model, "solid") || contains(model, "nand")) {
    return DriveType::sataSsd;
  }
  // Zero has returned above, so this is an absent or negative rate, and only attributes typical of
  // spinning disks can still tell.
  if (!rotation || *rotation < 1) {
    return data.hasAnyRow({3, 4, 10, 200}) ? DriveType::hdd : DriveType::unknown;
  }
  return DriveType::hdd;
}

DriveType detectDriveType(const Json& smartData) {
  return detectDriveType(SmartParser::readReport(smartData));
}

int extractTemperature(const SmartReport& data, DriveType type) {
  if (data.temperature) return *data.temperature;
  if (type == DriveType::nvme && data.nvmeLog && data.nvmeLog->temperature) {
    // Taken for Kelvin above 273 (see NvmeHealthLog::temperature).
    const int value = saturatedInt(*data.nvmeLog->temperature);
    // 310 becomes 37, while 45 is taken as Celsius already.
    return value > 273 ? value - 273 : value;
  }
  if (const AtaAttributeRow* row = data.row(194)) {
    // Some drives pack further readings above the low byte: raw 0x2D0012001E gives 0x1E, which is
    // 30.
    return static_cast<int>(row->raw & 0xFF);
  }
  // Zero stands for "no reading".
  return 0;
}

int extractTemperature(const Json& smartData, DriveType type) {
  return extractTemperature(SmartParser::readReport(smartData), type);
}

DriveHealthResult calculateHealth(const SmartReport& smartData, double usedPercent) {
  const DriveType type = detectDriveType(smartData);
  const int temperature = extractTemperature(smartData, type);

  SmartHealth rule;
  switch (type) {
    case DriveType::nvme:
      rule = nvmeRule(smartData);
      // NVMe behind a bridge that only passes ATA attributes: rate those instead.
      if (rule.healthEstimated && smartData.ataTableHasEntries) {
        rule = sataSsdRule(smartData);
      }
      break;
    case DriveType::hdd:
      rule = hddRule(smartData);
      break;
    case DriveType::sataSsd:
    case DriveType::unknown:
      rule = sataSsdRule(smartData);
      break;
  }

  // A full drive only adds an issue here; the percentage and status are already settled.
  if (usedPercent > 80) rule.issues.push_back(kOverFullIssue);
  return {rule.healthPercent,     rule.status,          temperature,
          std::move(rule.issues), rule.healthEstimated, HealthSource::smartctl};
}

DriveHealthResult calculateHealth(const Json& smartData, double usedPercent) {
  return calculateHealth(SmartParser::readReport(smartData), usedPercent);
}

DriveHealthResult calculateHealthFromCdi(const std::map<int, int>& attributeValues, DriveType type,
                                         const std::map<int, int>& rawCounts, int temperature,
                                         double usedPercent) {
  // Normalised values of 250 and up mean the count is not meaningful for that attribute.
  std::map<int, int> counts;
  for (const auto& [id, count] : rawCounts) {
    auto it = attributeValues.find(id);
    // A count without a normalised value is kept; 249 still counts, 250 does not.
    if (it == attributeValues.end() || it->second < 250) counts[id] = count;
  }
  auto countOf = [&counts](int id) {
    auto it = counts.find(id);
    return it == counts.end() ? 0 : it->second;
  };

  DriveHealthResult r;
  double health = 100;
  const int reallocated = countOf(5);
  if (reallocated >= 1) {
    r.issues.push_back("Reallocated sectors: " + std::to_string(reallocated));
    const double a = reallocated;
    if (type == DriveType::hdd) {
      // Same slope as hddRule but without its flat 50: 300 sectors cost 107, and the clamp at the
      // end brings the result back to 1.
      health = 100 - (reallocated <= 10 ? a * 2 : 20 + (a - 10) * 0.3);
    } else {
      health = 100 - std::clamp(a * 0.5, 0.0, 30.0);
    }
  }
  struct Count {
    int id;
    const char* label;
    double factor;
    double cap;
  };
  for (const Count c :
       {Count{197, "Pending sectors: ", 3, 40}, Count{198, "Uncorrectable sectors: ", 3, 40},
        Count{196, "Reallocation events: ", 0.5, 15}}) {
    const int n = countOf(c.id);
    if (n > 0) {
      r.issues.push_back(c.label + std::to_string(n));
      health -= std::clamp(n * c.factor, 0.0, c.cap);
    }
  }

  // The first attribute in range wins, in this order, not the lowest as in commonRemainingLife:
  // 231 at 90 with 233 at 40 costs 3 points.
  for (int id : {231, 233, 177, 169}) {
    auto it = attributeValues.find(id);
    if (it == attributeValues.end() || !inRange(it->second, 0, 100)) continue;
    const int lifeUsed = 100 - it->second;
    const double wear = lifeUsed * 0.3;
    if (wear > 0) r.issues.push_back("Wear: " + std::to_string(lifeUsed) + "% life used");
    health -= wear;
    break;
  }

  if (usedPercent > 80) {
    r.issues.push_back("Drive is over 80% full. Excessive wear risk.");
    // Unlike calculateHealth, fullness lowers the score here: 90% full costs 25 points, 100% costs
    // 50.
    health -= (usedPercent - 80) * 2.5;
  }

  r.healthPercent = clampHealth(health);
  r.status = healthStatusFromPercent(r.healthPercent);
  r.temperature = temperature;
  r.healthEstimated = false;
  r.healthSource = HealthSource::cdi;
  return r;
}

NoSmartHealth resolveHealthWithoutSmartData(bool hasFileSystem, double usedPercent) {
  NoSmartHealth h;
  // Without a file system the used percentage says nothing, so it is ignored.
  if (hasFileSystem && usedPercent > 80) h.fullnessIssue = kOverFullIssue;
  return h;
}

int statusRank(HealthStatus s) {
  switch (s) {
    case HealthStatus::good:
      return 1;
    case HealthStatus::caution:
      return 2;
    case HealthStatus::bad:
      return 3;
    case HealthStatus::unknown:
      break;
  }
  // Unknown ranks below good, so in worseStatus a known status always replaces it.
  return 0;
}

HealthStatus worseStatus(HealthStatus a, HealthStatus b) {
  return statusRank(b) > statusRank(a) ? b : a;
}

bool detectUsbFlash(std::int64_t capacityBytes, bool hasUsableSmartData, bool isUsb,
                    const std::string& model) {
  if (!isUsb) return false;
  // 2^37 bytes is 137,438,953,472, so a stick sold as 128 GB (128,000,000,000 bytes) is below the
  // limit.
  constexpr std::int64_t k128GiB = std::int64_t{1} << 37;
  if (capacityBytes >= k128GiB) return false;
  // Sticks rarely answer SMART at all; a bridge that does is usually a real disk.
  return hasUsableSmartData ? hasFlashKeyword(model) : true;
}

bool hasFlashKeyword(const std::string& model) {
  const std::string m = lower(model);
  // Keywords match anywhere in the name, also inside longer words, so a short new one can catch
  // many models.
  for (const char* keyword : {"flash", "thumb", "pen", "stick", "udisk"}) {
    if (contains(m, keyword)) return true;
  }
  return false;
}

DriveType mapDriveType(std::string_view busType, std::string_view mediaType) {
  std::string bus(busType);
  std::string media(mediaType);
  // toupper is undefined for negative values, which a plain char can hold, hence the step through
  // unsigned char.
  for (char& c : bus) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  for (char& c : media) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  // The bus goes first: an NVMe drive whose media type says SSD must not end up as a SATA SSD.
  if (bus.find("NVME") != std::string::npos) return DriveType::nvme;
  if (media.find("SSD") != std::string::npos) return DriveType::sataSsd;
  if (media.find("HDD") != std::string::npos) return DriveType::hdd;
  return DriveType::unknown;
}

}  // namespace corvell
