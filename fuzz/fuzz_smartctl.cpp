// smartctl's JSON -> the normalised map -> the health verdict.

#include <set>
#include <string>

#include "core/health/health_calculator.h"
#include "core/smart/smart_parser.h"
#include "fuzz_support.h"

using namespace corvell;

namespace {

void checkVerdict(const Json& map, double usedPercent) {
  const DriveHealthResult r = calculateHealth(map, usedPercent);
  FUZZ_CHECK(r.healthPercent >= 0 && r.healthPercent <= 100);
  FUZZ_CHECK(fuzz::bandsAgree(r.healthPercent, r.status));
  FUZZ_CHECK(r.healthSource == HealthSource::smartctl);
  bool overFull = false;
  for (const std::string& issue : r.issues) {
    FUZZ_CHECK(!issue.empty());
    FUZZ_CHECK(fuzz::isUtf8(issue));
    overFull = overFull || issue == kOverFullIssue;
  }
  FUZZ_CHECK(overFull == (usedPercent > 80));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const std::set<std::string> kKept{"device",        "model_name",
                                           "rotation_rate", "nvme_smart_health_information_log",
                                           "temperature",   "ata_smart_attributes"};
  const std::string text(fuzz::asText(data, size));
  const Json map = SmartParser::parseSmartctlJson(text);
  FUZZ_CHECK(map.is_object());
  for (const auto& [key, value] : map.items()) FUZZ_CHECK(kKept.count(key) == 1);
  // The map is stored and read back on later scans: normalising it again must change nothing
  // but the order of keys (gaps filled from a nested "smartctl" object come after the top level).
  FUZZ_CHECK(nlohmann::json::parse(SmartParser::parseSmartctlJson(map.dump()).dump()) ==
             nlohmann::json::parse(map.dump()));

  // Malformed figures may raise a type error to the caller (the pipeline logs it); nothing else
  // may escape, and a verdict that comes back must be sound.
  try {
    SmartParser::extractAttributes(map);
  } catch (const nlohmann::json::type_error&) {
  }
  try {
    hasUsableSmartData(map);
    checkVerdict(map, 10);
    checkVerdict(map, 95);
  } catch (const nlohmann::json::type_error&) {
  }
  return 0;
}
