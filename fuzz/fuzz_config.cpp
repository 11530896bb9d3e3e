// config.json and the two older installations' settings files, as the configuration store reads
// them. The first input byte picks the reader.

#include <stdexcept>

#include "core/base/json_text.h"
#include "core/store/config.h"
#include "fuzz_support.h"

using namespace corvell;

namespace {

// What is read is what the next save writes, and reading that back gives the same settings.
void checkSavable(const CVConfig& config) {
  const nlohmann::ordered_json written = config.toJson();
  FUZZ_CHECK(written.size() == CVConfig().toJson().size());  // every key, always
  const std::string text = written.dump(2);  // the save's encoding; must not throw
  FUZZ_CHECK(fuzz::isUtf8(text));
  std::vector<IgnoredConfigKey> ignored;
  const CVConfig again = CVConfig::fromJson(parseBoundedJson(text), &ignored);
  FUZZ_CHECK(ignored.empty());
  FUZZ_CHECK(again.toJson() == written);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  nlohmann::ordered_json document;
  try {
    document = parseBoundedJson(fuzz::asText(data + 1, size - 1));
  } catch (const std::exception&) {
    return 0;  // an unreadable file loads as the defaults
  }
  if (data[0] & 1) {
    const std::optional<CVConfig> legacy = CVConfig::fromCV2LegacyJson(document);
    if (!legacy) return 0;
    for (const auto& value : {legacy->bhTag, legacy->email, legacy->phone, legacy->wkey,
                              legacy->machineName, legacy->compId}) {
      // Blank is absent in the older files.
      if (value) FUZZ_CHECK(!value->trimmed().isEmpty() && *value == value->trimmed());
    }
    checkSavable(*legacy);
  } else {
    if (!document.is_object()) return 0;
    // Field by field: a value of the wrong type costs that value only, and is named.
    std::vector<IgnoredConfigKey> ignored;
    const CVConfig config = CVConfig::fromJson(document, &ignored);
    for (const IgnoredConfigKey& key : ignored) FUZZ_CHECK(document.contains(key.key.toStdString()));
    checkSavable(config);
  }
  return 0;
}
