/*
 * Reduces smartctl's JSON to a small fixed map and reads typed figures from it. normalise builds
 * the map and readReport turns it into a SmartReport, from which attributesOf and countersOf
 * derive their results without going back to the JSON. readAtaRows is the shared reader of the
 * attribute table behind readReport, extractAttributes and shownAttributes. It throws on figures
 * of the wrong JSON type: readReport and extractAttributes let that reach their caller, while
 * shownAttributes falls back to the drive's stored attributes.
 */
#include "core/smart/smart_parser.h"

#include <cctype>
#include <cmath>
#include <limits>

#include "core/base/json_text.h"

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

// The pointer leads into entries_, so it holds only until the next insertOrAssign, which may move
// the entries or overwrite this one.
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

// The first source that supplies an object wins. A value of another type is not stored, which
// leaves the gap open for the next source.
void storeObject(Json& out, const Json& source, const char* key) {
  if (out.contains(key)) return;
  const Json* v = jsonMember(source, key);
  if (v && v->is_object()) out[key] = *v;
}

// Text is stored as a number, so "5400" becomes 5400 and readReport can later insist on an
// integer.
void storeRotationRate(Json& out, const Json& source) {
  if (out.contains("rotation_rate")) return;
  const Json* v = jsonMember(source, "rotation_rate");
  if (!v) return;
  // Real numbers are not taken: a rate of 7200.0 is not something smartctl prints.
  if (auto rate = integerOrDecimalText(*v)) out["rotation_rate"] = *rate;
}

// The family name is stored under "model_name" too, so a normalised map has no "model_family". As
// each source is finished before the next, a top-level family name wins over a nested model name.
void storeModel(Json& out, const Json& source) {
  if (out.contains("model_name")) return;
  if (auto model = modelOf(source)) out["model_name"] = *model;
}

}  // namespace

Json SmartParser::normalise(const Json& input) {
  Json out = Json::object();
  if (!input.is_object()) return out;
  // The top level first, then gaps filled from a nested "smartctl" object (some wrappers nest
  // the tool's answer there).
  for (const Json* source : {&input, jsonMember(input, "smartctl")}) {
    // The nested object comes last, so a missing one simply ends the loop with what the top level
    // gave.
    if (!source || !source->is_object()) break;
    storeObject(out, *source, "device");
    storeModel(out, *source);
    storeRotationRate(out, *source);
    storeObject(out, *source, "nvme_smart_health_information_log");
    storeObject(out, *source, "temperature");
    storeObject(out, *source, "ata_smart_attributes");
  }
  return out;
}

Json SmartParser::parseSmartctlJson(const std::string& json) {
  try {
    return normalise(parseBoundedJson(json));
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

namespace {

// smartctl pads its flag letters and raw texts with spaces.
std::string trimmedText(const std::string& text) {
  const auto first = text.find_first_not_of(' ');
  if (first == std::string::npos) return "";
  // The length counts both ends: in "  PO " the first letter is at 2 and the last at 3, giving 3 -
  // 2 + 1 = 2 characters.
  return text.substr(first, text.find_last_not_of(' ') - first + 1);
}

// The rows of the attribute table in table order; rows that are not objects or carry no number
// (or number 0) are passed over. "attr_id" counts only where "id" is null or missing.
std::vector<AtaAttributeRow> readAtaRows(const Json& map) {
  std::vector<AtaAttributeRow> rows;
  const Json* attributes = jsonMember(map, "ata_smart_attributes");
  const Json* table = attributes ? jsonMember(*attributes, "table") : nullptr;
  if (!table || !table->is_array()) return rows;

  for (const Json& row : *table) {
    if (!row.is_object()) continue;
    // strictInteger throws for a number field of the wrong type, so one malformed row ends the
    // whole read, whereas a row without a number is merely skipped.
    std::optional<std::int64_t> id = strictInteger(row, "id");
    if (!id) id = strictInteger(row, "attr_id");
    if (!id || *id == 0) continue;

    AtaAttributeRow a;
    a.id = saturatedInt(*id);
    const Json* name = jsonValue(row, "name");
    if (!name) name = jsonValue(row, "attribute_name");
    a.name = name ? jsonTextForm(*name) : "Unknown";
    a.value = strictInteger(row, "value").value_or(0);
    a.worst = strictInteger(row, "worst").value_or(0);
    std::optional<std::int64_t> threshold = strictInteger(row, "thresh");
    if (!threshold) threshold = strictInteger(row, "threshold");
    a.threshold = threshold.value_or(0);
    const Json* flags = jsonValue(row, "flags");
    a.flags = flags ? jsonTextForm(*flags) : "";
    // Flags given as plain text serve as their own letters. For an object such as {"string":
    // "PO--CK "} the letters become "PO--CK", while a.flags keeps the JSON text of the whole
    // object.
    a.flagLetters = a.flags;
    if (flags && flags->is_object()) {
      const Json* letters = jsonValue(*flags, "string");
      a.flagLetters = letters && letters->is_string() ? trimmedText(letters->get<std::string>()) : "";
    }
    a.raw = SmartParser::rowRawValue(row);
    // rawText stays empty unless "raw" is an object with a text in it; shownAttributes takes the
    // empty text as the sign to print the number instead.
    if (const Json* raw = jsonMember(row, "raw"); raw && raw->is_object()) {
      const Json* text = jsonValue(*raw, "string");
      if (text && text->is_string()) a.rawText = trimmedText(text->get<std::string>());
    }
    rows.push_back(std::move(a));
  }
  return rows;
}

// A JSON number truncated towards zero, saturated to int; type_error for anything else.
int truncatedInt(const char* key, const Json& v) {
  // Integers are handled before the conversion to double, which could not hold every 64-bit value
  // exactly.
  if (v.is_number_integer()) return saturatedInt(jsonInteger(v));
  if (!v.is_number()) {
    throw Json::type_error::create(
        302, std::string("\"") + key + "\" must be a number, but is " + v.type_name(), &v);
  }
  const double d = std::trunc(v.get<double>());
  // The limits are checked before the cast because converting a double outside int's range is
  // undefined. Within range 36.9 gives 36 and -0.5 gives 0.
  if (d >= static_cast<double>(std::numeric_limits<int>::max()))
    return std::numeric_limits<int>::max();
  if (d <= static_cast<double>(std::numeric_limits<int>::min()))
    return std::numeric_limits<int>::min();
  return static_cast<int>(d);
}

// An integer figure; absent when missing, null or of another type.
std::optional<std::int64_t> lenientInteger(const Json& object, const char* key) {
  const Json* v = jsonValue(object, key);
  if (!v || !v->is_number_integer()) return std::nullopt;
  return jsonInteger(*v);
}

// A wrong type for the temperature, the percentage used or the media errors throws and ends the
// read. The figures read by lenientInteger just go absent, so an odd value there costs only
// itself.
NvmeHealthLog readNvmeLog(const Json& log) {
  NvmeHealthLog out;
  out.criticalWarning = lenientInteger(log, "critical_warning");
  if (const Json* t = jsonValue(log, "temperature")) out.temperature = truncatedInt("temperature", *t);
  out.availableSpare = lenientInteger(log, "available_spare");
  out.availableSpareThreshold = lenientInteger(log, "available_spare_threshold");
  out.percentageUsed = strictInteger(log, "percentage_used");
  out.dataUnitsWritten = lenientInteger(log, "data_units_written");
  out.powerOnHours = lenientInteger(log, "power_on_hours");
  out.mediaErrors = strictInteger(log, "media_errors");
  return out;
}

}  // namespace

SmartReport SmartParser::readReport(const Json& map) {
  SmartReport report;
  if (const Json* device = jsonMember(map, "device")) {
    if (const Json* v = jsonValue(*device, "protocol")) report.protocol = jsonTextForm(*v);
    if (const Json* v = jsonValue(*device, "type")) report.deviceType = jsonTextForm(*v);
  }
  if (const Json* v = jsonValue(map, "model_name")) report.model = jsonTextForm(*v);
  // Maps made by normalise never carry this key; it is filled only when a caller passes a map from
  // elsewhere.
  if (const Json* v = jsonValue(map, "model_family")) {
    if (!v->is_string()) {
      throw Json::type_error::create(
          302, std::string("\"model_family\" must be a string, but is ") + v->type_name(), v);
    }
    report.modelFamily = v->get<std::string>();
  }
  report.rotationRate = strictInteger(map, "rotation_rate");
  if (const Json* temperature = jsonMember(map, "temperature")) {
    if (const Json* current = jsonValue(*temperature, "current")) {
      report.temperature = truncatedInt("current", *current);
    }
  }
  report.ataRows = readAtaRows(map);
  const Json* attributes = jsonMember(map, "ata_smart_attributes");
  const Json* table = attributes ? jsonMember(*attributes, "table") : nullptr;
  // Kept apart from ataRows because readAtaRows can pass over every entry: a table whose only row
  // has number 0 yields no rows but still sets this flag.
  report.ataTableHasEntries = table && table->is_array() && !table->empty();
  const Json* log = jsonMember(map, "nvme_smart_health_information_log");
  if (log && log->is_object()) report.nvmeLog = readNvmeLog(*log);
  return report;
}

// Narrows the full-width rows to the stored form: the three health figures are clamped to int and
// the raw figure is cut to its low word. The report may hold several rows with one number; here
// the last of them wins, in the place of the first.
SmartAttributeMap SmartParser::attributesOf(const SmartReport& report) {
  SmartAttributeMap result;
  for (const AtaAttributeRow& row : report.ataRows) {
    SmartAttribute a;
    a.id = row.id;
    a.name = row.name;
    a.value = saturatedInt(row.value);
    a.worst = saturatedInt(row.worst);
    a.threshold = saturatedInt(row.threshold);
    a.flags = row.flags;
    a.rawValue = row.rawLowWord();
    result.insertOrAssign(a.id, std::move(a));
  }
  return result;
}

std::vector<ShownAttribute> SmartParser::shownAttributes(const DriveInfo& drive) {
  std::vector<ShownAttribute> shown;
  // Same rule as SmartAttributeMap: a repeated number overwrites the earlier row where it stands,
  // so both sources are listed in the order numbers first appeared.
  const auto put = [&shown](ShownAttribute a) {
    for (ShownAttribute& s : shown) {
      if (s.id == a.id) {
        s = std::move(a);
        return;
      }
    }
    shown.push_back(std::move(a));
  };
  if (drive.rawSmartData) {
    try {
      for (AtaAttributeRow& row : readAtaRows(*drive.rawSmartData)) {
        put({row.id, std::move(row.name), row.value, row.worst, row.threshold,
             row.rawText.empty() ? std::to_string(row.raw) : std::move(row.rawText),
             std::move(row.flagLetters)});
      }
    } catch (const Json::exception&) {
      shown.clear();
    }
  }
  // The list is empty when there is no raw data, no row with a number or a malformed table; all of
  // these lead to the stored attributes.
  if (!shown.empty()) return shown;
  for (const SmartAttribute& a : drive.smartAttributes) {
    // Flags stored as smartctl's object show by their letters.
    std::string flags = a.flags;
    if (flags.starts_with('{')) {
      // With exceptions switched off, text that is not valid JSON gives a discarded value. That is
      // not an object, so the flags are then shown as they stand.
      const Json object = Json::parse(flags, nullptr, false);
      const Json* letters = object.is_object() ? jsonValue(object, "string") : nullptr;
      if (letters && letters->is_string()) flags = trimmedText(letters->get<std::string>());
    }
    put({a.id, a.name, a.value, a.worst, a.threshold, std::to_string(a.rawValue), flags});
  }
  return shown;
}

// Wraps the rows in an otherwise empty report so that the narrowing in attributesOf is the one
// conversion for both callers.
SmartAttributeMap SmartParser::extractAttributes(const Json& map) {
  SmartReport rows;
  rows.ataRows = readAtaRows(map);
  return attributesOf(rows);
}

std::optional<std::int64_t> SmartParser::ataBytesWritten(const AtaAttributeRow& row) {
  // smartctl names each attribute after its unit (drivedb's names): LBAs of 512 bytes, or
  // host writes counted in MiB, 32 MiB or GiB. A name without a unit says nothing we can count.
  std::string name = row.name;
  for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  const auto has = [&name](const char* part) { return name.find(part) != std::string::npos; };
  // "writ" covers both "written" and "writes"; a name with neither, such as one that counts reads,
  // gives nothing.
  if (!has("writ") || row.raw < 0) return std::nullopt;
  std::int64_t unit = 0;
  // "32mib" has to be tested before "mib", which it contains. A raw count of 10 then gives
  // 335,544,320 bytes instead of 10,485,760.
  if (has("lba")) {
    unit = 512;
  } else if (has("32mib")) {
    unit = 32LL << 20;
  } else if (has("gib") || name.ends_with("_gb")) {
    unit = 1LL << 30;
  } else if (has("mib")) {
    unit = 1LL << 20;
  }
  // The zero test comes first because the second test divides by the unit. Comparing with the
  // quotient finds an overflow before the multiplication, where it would be undefined.
  if (unit == 0 || row.raw > std::numeric_limits<std::int64_t>::max() / unit) return std::nullopt;
  return row.raw * unit;
}

SmartCounters SmartParser::countersOf(const SmartReport& report) {
  SmartCounters c;
  const auto lowWord = [&report](int id) -> std::optional<std::int64_t> {
    const AtaAttributeRow* row = report.row(id);
    return row ? std::optional<std::int64_t>(row->rawLowWord()) : std::nullopt;
  };
  c.reallocatedSectors = lowWord(5);
  c.pendingSectors = lowWord(197);
  c.uncorrectableSectors = lowWord(198);
  // Only the low 32 bits count as hours, since drives may pack other data above them: 0x5000003E8
  // gives 0x3E8, that is 1000 hours.
  if (const AtaAttributeRow* row = report.row(9)) c.powerOnHours = row->raw & 0xFFFFFFFF;
  // 241 is preferred; 246 is used only when 241 is missing or its name and count gave no byte
  // figure.
  for (int id : {241, 246}) {
    if (const AtaAttributeRow* row = report.row(id); row && !c.dataWrittenBytes) {
      c.dataWrittenBytes = ataBytesWritten(*row);
    }
  }
  // The NVMe log only fills a gap in the hours, but its written units replace an ATA figure, even
  // with nothing when nvmeBytesWritten rejects the count.
  if (report.nvmeLog) {
    c.mediaErrors = report.nvmeLog->mediaErrors;
    c.percentageUsed = report.nvmeLog->percentageUsed;
    if (!c.powerOnHours) c.powerOnHours = report.nvmeLog->powerOnHours;
    if (report.nvmeLog->dataUnitsWritten) {
      c.dataWrittenBytes = nvmeBytesWritten(*report.nvmeLog->dataUnitsWritten);
    }
  }
  return c;
}

// An empty or missing ATA table does not settle the answer; the NVMe log is still looked at. Only
// presence is tested, so rows that readAtaRows would pass over count as data here.
bool hasUsableSmartData(const Json& smartData) {
  if (const Json* attrs = jsonMember(smartData, "ata_smart_attributes")) {
    const Json* table = jsonMember(*attrs, "table");
    if (table && table->is_array() && !table->empty()) return true;
  }
  const Json* log = jsonMember(smartData, "nvme_smart_health_information_log");
  return log && log->is_object() && !log->empty();
}

}  // namespace corvell
