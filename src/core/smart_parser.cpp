#include "core/smart_parser.h"

#include "core/json_text.h"

namespace corvell {

void SmartAttributeMap::insertOrAssign(int id, SmartAttribute attribute) {
  for (auto& entry : entries_) {
    if (entry.first == id) {
      entry.second = std::move(attribute);
      return;
    }
  }
  entries_.emplace_back(id, std::move(attribute));
}

const SmartAttribute* SmartAttributeMap::find(int id) const {
  for (const auto& entry : entries_) {
    if (entry.first == id) return &entry.second;
  }
  return nullptr;
}

namespace {

// An integer as is; a decimal text parsed; nothing for anything else.
std::optional<std::int64_t> integerOrDecimalText(const Json& v) {
  if (v.is_number_integer()) return jsonInteger(v);
  if (v.is_string()) return parseDecimalInteger(v.get_ref<const std::string&>());
  return std::nullopt;
}

// "model_name", else "model_family", as text; nothing when both are missing or null.
std::optional<std::string> modelOf(const Json& source) {
  const Json* model = jsonValue(source, "model_name");
  if (!model) model = jsonValue(source, "model_family");
  if (!model) return std::nullopt;
  return jsonTextForm(*model);
}

void storeObject(Json& out, const Json& source, const char* key) {
  if (out.contains(key)) return;
  const Json* v = jsonMember(source, key);
  if (v && v->is_object()) out[key] = *v;
}

void storeRotationRate(Json& out, const Json& source) {
  if (out.contains("rotation_rate")) return;
  const Json* v = jsonMember(source, "rotation_rate");
  if (!v) return;
  // Real numbers are not taken: a rate of 7200.0 is not something smartctl prints.
  if (auto rate = integerOrDecimalText(*v)) out["rotation_rate"] = *rate;
}

void storeModel(Json& out, const Json& source) {
  if (out.contains("model_name")) return;
  if (auto model = modelOf(source)) out["model_name"] = *model;
}

}  // namespace

Json SmartParser::parseSmartctlJson(const std::string& json) {
  try {
    const Json input = parseBoundedJson(json);
    Json out = Json::object();
    if (!input.is_object()) return out;

    // The top level first, then gaps filled from a nested "smartctl" object (some wrappers
    // nest the tool's answer there).
    for (const Json* source : {&input, jsonMember(input, "smartctl")}) {
      if (!source || !source->is_object()) break;
      storeObject(out, *source, "device");
      storeModel(out, *source);
      storeRotationRate(out, *source);
      storeObject(out, *source, "nvme_smart_health_information_log");
      storeObject(out, *source, "temperature");
      storeObject(out, *source, "ata_smart_attributes");
    }
    return out;
  } catch (const std::exception&) {
    return Json::object();
  }
}

std::int64_t SmartParser::rowRawValue(const Json& row) {
  const Json* raw = jsonMember(row, "raw");
  if (!raw) return 0;
  if (raw->is_object()) {
    raw = jsonMember(*raw, "value");
    if (!raw) return 0;
  }
  return integerOrDecimalText(*raw).value_or(0);
}

SmartAttributeMap SmartParser::extractAttributes(const Json& map) {
  SmartAttributeMap result;
  const Json* attributes = jsonMember(map, "ata_smart_attributes");
  const Json* table = attributes ? jsonMember(*attributes, "table") : nullptr;
  if (!table || !table->is_array()) return result;

  for (const Json& row : *table) {
    if (!row.is_object()) continue;
    std::optional<std::int64_t> id = strictInteger(row, "id");
    if (!id) id = strictInteger(row, "attr_id");
    if (!id || *id == 0) continue;

    SmartAttribute a;
    a.id = saturatedInt(*id);
    const Json* name = jsonValue(row, "name");
    if (!name) name = jsonValue(row, "attribute_name");
    a.name = name ? jsonTextForm(*name) : "Unknown";
    a.value = saturatedInt(strictInteger(row, "value").value_or(0));
    a.worst = saturatedInt(strictInteger(row, "worst").value_or(0));
    std::optional<std::int64_t> threshold = strictInteger(row, "thresh");
    if (!threshold) threshold = strictInteger(row, "threshold");
    a.threshold = saturatedInt(threshold.value_or(0));
    const Json* flags = jsonValue(row, "flags");
    a.flags = flags ? jsonTextForm(*flags) : "";
    // Vendors pack extra counters into the upper bytes of 48-bit raw values; the count we
    // show is in the low word.
    const std::int64_t raw = rowRawValue(row);
    a.rawValue = raw > 0xFFFF ? (raw & 0xFFFF) : raw;
    result.insertOrAssign(a.id, std::move(a));
  }
  return result;
}

}  // namespace corvell
