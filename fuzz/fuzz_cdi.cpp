// CrystalDiskInfo's Smart.ini -> its sections' readings -> the match to a drive -> the verdict
// from those readings. Input: the drive's model line, its serial line, then the Smart.ini text.

#include <algorithm>
#include <cstdio>
#include <string>
#include <string_view>

#include "core/base/json_text.h"
#include "core/health/health_calculator.h"
#include "core/smart/cdi_parser.h"
#include "fuzz_support.h"

using namespace corvell;

namespace {

// Narrows the 64-bit readings to the int maps calculateHealthFromCdi is given. It is applied only
// there, so the write-and-reread comparison still works on the full values.
std::map<int, int> narrowed(const std::map<int, int64_t>& values) {
  std::map<int, int> out;
  for (const auto& [id, value] : values) out[id] = saturatedInt(value);
  return out;
}

// The section written back as Smart.ini text. Every readings record carries HealthStatus, so no
// section comes out empty.
std::string iniSection(const std::string& name, const CdiDriveData& d) {
  // Covers the same four ids the caller accepts in rawCounts. An id without a row here would be
  // left out of the text and fail the reread comparison.
  static const char* const kNamed[][2] = {{"5", "ReallocatedSectorsCount"},
                                          {"197", "CurrentPendingSectorCount"},
                                          {"198", "UncorrectableSectorCount"},
                                          {"196", "ReallocationEventCount"}};
  // Line ends, quotes and blanks around "=" vary between the lines written here, so the reread
  // covers those spellings too.
  std::string out = "[" + name + "]\r\n";
  out += "HealthStatus=" + std::to_string(d.healthStatus) + "\n";
  // Absent readings get no line: writing a 0 instead would read back as a present value and break
  // the equality check.
  if (d.life) out += "Life=\"" + std::to_string(*d.life) + "\"\n";
  if (d.temperature) out += "Temperature=" + std::to_string(*d.temperature) + "\n";
  if (d.powerOnHours) out += "PowerOnHours=" + std::to_string(*d.powerOnHours) + "\n";
  for (const auto& [id, value] : d.attributes) {
    // Two hex digits and the terminating NUL fill the three bytes, so id must be 0 to 255, which
    // the caller checks first; 197 becomes "C5".
    char key[3];
    std::snprintf(key, sizeof key, "%02X", id);
    out += std::string(key) + "=" + std::to_string(value) + "\n";
  }
  for (const auto& [id, value] : d.rawCounts) {
    for (const auto& named : kNamed)
      if (std::to_string(id) == named[0])
        out += std::string(named[1]) + " = " + std::to_string(value) + "\n";
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view rest = fuzz::asText(data, size);
  const auto line = [&rest] {
    const size_t end = std::min(rest.find('\n'), rest.size());
    const std::string text(rest.substr(0, end));
    // Steps over the line end, but never past the text, which remove_prefix does not allow.
    // "AB\nC" loses 3 characters; "AB" has no line end, so end is 2 and the clamp removes 2, not
    // 3.
    rest.remove_prefix(std::min(end + 1, rest.size()));
    return text;
  };
  const std::string model = line();
  const std::string serial = line();
  const std::string ini(rest);
  // Varies the fill level from 0 to 100 with the input's length alone: 250 bytes give 48.
  const double usedPercent = static_cast<double>(size % 101);

  const CdiTable table = parseCdiSmartIni(ini);
  std::string written;
  for (const auto& [name, readings] : table) {
    FUZZ_CHECK(fuzz::isUtf8(name));
    for (const auto& [id, value] : readings.attributes) FUZZ_CHECK(id >= 0 && id <= 255);
    for (const auto& [id, value] : readings.rawCounts)
      FUZZ_CHECK(id == 5 || id == 196 || id == 197 || id == 198);
    written += iniSection(name, readings);
  }
  // What was read survives being written out and read again, section by section.
  const CdiTable reread = parseCdiSmartIni(written);
  // Equal sizes, plus each name being found again below, rule out both lost and extra sections.
  FUZZ_CHECK(reread.size() == table.size());
  for (const auto& [name, readings] : table) {
    const CdiDriveData* again = reread.find(name);
    FUZZ_CHECK(again && *again == readings);
  }

  const std::optional<CdiDriveData> match = findCdiMatch(model, serial, table);
  if (match) {
    bool fromTable = false;
    for (const auto& [name, readings] : table) fromTable = fromTable || readings == *match;
    FUZZ_CHECK(fromTable);
    const DriveHealthResult r = calculateHealthFromCdi(
        narrowed(match->attributes), DriveType::hdd, narrowed(match->rawCounts),
        saturatedInt(match->temperature.value_or(0)), usedPercent);
    FUZZ_CHECK(r.healthPercent >= 1 && r.healthPercent <= 100);
    FUZZ_CHECK(fuzz::bandsAgree(r.healthPercent, r.status));
    // Needed beside bandsAgree, which accepts unknown with any percentage.
    FUZZ_CHECK(r.status != HealthStatus::unknown);
    for (const std::string& issue : r.issues) FUZZ_CHECK(fuzz::isUtf8(issue));
  }
  // Needs no match, so the other drive types are rated even when the model and serial lines fit no
  // section; an empty table skips the inner loop.
  for (DriveType type : {DriveType::nvme, DriveType::sataSsd, DriveType::unknown}) {
    for (const auto& [name, readings] : table) {
      const DriveHealthResult r = calculateHealthFromCdi(
          narrowed(readings.attributes), type, narrowed(readings.rawCounts), 0, usedPercent);
      FUZZ_CHECK(r.healthPercent >= 1 && r.healthPercent <= 100);
      FUZZ_CHECK(fuzz::bandsAgree(r.healthPercent, r.status));
      break;  // one section per type is enough per input
    }
  }
  return 0;
}
