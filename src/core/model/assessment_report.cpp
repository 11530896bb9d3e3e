/*
 * Turns a drive's assessment report into JSON and back, and derives the ids that go with it.
 * toJson writes the fields plus a freshly computed reportId; toUploadJson starts from that form
 * and takes out the clear machine name; fromJson reads the fields back and ignores the stored id.
 * Reading goes through small helpers that treat a missing key and a null alike and throw
 * type_error for a value of the wrong type. No state is shared: each call works on its own report,
 * and copyWith returns a new one.
 */
#include "core/model/assessment_report.h"

#include <QCryptographicHash>
#include <QString>
#include <algorithm>
#include <stdexcept>

#include "core/base/json_text.h"
#include "core/base/version.h"

namespace corvell {

using nlohmann::ordered_json;

namespace {

// Keeps the first 8 of the digest's 32 bytes, written as 16 lower-case hex digits.
std::string sha256Prefix16(const QByteArray& bytes) {
  return QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex().left(16).toStdString();
}

std::string join(const std::vector<std::string>& parts, const char* separator) {
  std::string out;
  for (size_t i = 0; i < parts.size(); ++i) {
    if (i) out += separator;
    out += parts[i];
  }
  return out;
}

template <typename T>
ordered_json reportOrNull(const std::optional<T>& value) {
  // Both branches must be ordered_json for the conditional to compile, hence the explicit null.
  return value ? ordered_json(*value) : ordered_json(nullptr);
}

// The value under `key`, or null when the key is missing or holds null.
const ordered_json* member(const ordered_json& object, const char* key) {
  // Anything but an object reads as if it had no keys, so fromJson given an array yields the
  // defaults instead of throwing.
  if (!object.is_object()) return nullptr;
  auto it = object.find(key);
  if (it == object.end() || it->is_null()) return nullptr;
  // The pointer leads into `object` and holds only while that object lives unchanged.
  return &*it;
}

std::string textOr(const ordered_json& object, const char* key) {
  const ordered_json* v = member(object, key);
  return v ? v->get<std::string>() : std::string();
}

std::optional<std::string> optionalText(const ordered_json& object, const char* key) {
  const ordered_json* v = member(object, key);
  if (!v) return std::nullopt;
  return v->get<std::string>();
}

// Only a whole number counts: 1.5 for a byte count is a malformed store, not a rounding job.
std::int64_t integerOr(const ordered_json& object, const char* key) {
  const ordered_json* v = member(object, key);
  if (!v) return 0;
  // get<std::int64_t> alone would accept 1.5 and cut it to 1, so the type is checked first.
  if (!v->is_number_integer())
    throw nlohmann::json::type_error::create(
        302, std::string("type must be integer, but is ") + v->type_name(), v);
  return v->get<std::int64_t>();
}

bool boolOr(const ordered_json& object, const char* key) {
  const ordered_json* v = member(object, key);
  return v ? v->get<bool>() : false;
}

// A JSON value in its text form: strings as they are, everything else as JSON text (5, true).
std::string textForm(const ordered_json& value) {
  return value.is_string() ? value.get<std::string>() : value.dump();
}

std::vector<std::string> textList(const ordered_json& object, const char* key) {
  const ordered_json* v = member(object, key);
  if (!v) return {};
  // A range-for would also run over an object's values or a lone string without complaint, so the
  // array check has to come before the loop.
  if (!v->is_array())
    throw nlohmann::json::type_error::create(
        302, std::string("type must be array, but is ") + v->type_name(), v);
  std::vector<std::string> out;
  out.reserve(v->size());
  // Elements that are not strings are kept in text form rather than rejected: [5, "a", null] gives
  // "5", "a", "null".
  for (const auto& element : *v) out.push_back(textForm(element));
  return out;
}

}  // namespace

std::string DriveAssessmentReport::reportId() const {
  // The order of the parts and the separators belong to the id: changing either gives every report
  // a new one. The time, OS name and machine are left out, so a later report on the same drive
  // with the same version, reasons and source keeps its id. An absent source counts as an empty
  // text.
  const std::string key = appVersion + "|" + driveSerial + "|" + driveModel + "|" +
                          join(reasonCodes, ",") + "|" + healthSource.value_or(std::string());
  return sha256Prefix16(QByteArray::fromStdString(key));
}

std::string DriveAssessmentReport::hashMachineName(const std::string& name) {
  // Case and outer blanks must not matter: " My-PC " and "my-pc" hash alike.
  const QString normalised = QString::fromStdString(name).trimmed().toLower();
  // Without this check every blank name would get the same real-looking hash, that of an empty
  // text.
  if (normalised.isEmpty()) return {};
  return sha256Prefix16(normalised.toUtf8());
}

ordered_json DriveAssessmentReport::toJson() const {
  ordered_json j = ordered_json::object();
  j["reportId"] = reportId();
  j["driveModel"] = driveModel;
  j["driveSerial"] = driveSerial;
  j["capacityBytes"] = capacityBytes;
  j["interfaceType"] = interfaceType;
  j["busType"] = busType;
  j["smartctlExitCode"] = smartctlExitCode;
  j["bridgeProtocol"] = bridgeProtocol;
  j["bridgeRetryNeeded"] = bridgeRetryNeeded;
  j["bridgeRetryProtocol"] = reportOrNull(bridgeRetryProtocol);
  j["attrsPresent"] = attrsPresent;
  j["attrsMissing"] = attrsMissing;
  j["hasWearIndicator"] = hasWearIndicator;
  j["hasErrorCounters"] = hasErrorCounters;
  j["healthEstimated"] = healthEstimated;
  j["healthSource"] = reportOrNull(healthSource);
  j["healthPercent"] = reportOrNull(healthPercent);
  j["reasonCodes"] = reasonCodes;
  j["bhTag"] = bhTag;
  j["machineNameHash"] = machineNameHash;
  j["machineName"] = machineName;
  j["osName"] = osName;
  j["appVersion"] = appVersion;
  j["reportedAt"] = formatUtcIso(reportedAt);
  return j;
}

ordered_json DriveAssessmentReport::toUploadJson() const {
  // Starting from toJson means a field added there is uploaded too, unless it is erased here.
  ordered_json j = toJson();
  j.erase("machineName");
  // A hash already in the report wins; otherwise it is worked out from the clear name, which the
  // report still holds although the JSON no longer does. A blank name leaves the hash "".
  if (machineNameHash.empty()) j["machineNameHash"] = hashMachineName(machineName);
  return j;
}

DriveAssessmentReport DriveAssessmentReport::fromJson(const ordered_json& o) {
  DriveAssessmentReport r;
  r.driveModel = textOr(o, "driveModel");
  r.driveSerial = textOr(o, "driveSerial");
  r.capacityBytes = integerOr(o, "capacityBytes");
  r.interfaceType = textOr(o, "interfaceType");
  r.busType = textOr(o, "busType");
  r.smartctlExitCode = static_cast<int>(integerOr(o, "smartctlExitCode"));
  r.bridgeProtocol = textOr(o, "bridgeProtocol");
  r.bridgeRetryNeeded = boolOr(o, "bridgeRetryNeeded");
  r.bridgeRetryProtocol = optionalText(o, "bridgeRetryProtocol");
  r.attrsPresent = textList(o, "attrsPresent");
  r.attrsMissing = textList(o, "attrsMissing");
  r.hasWearIndicator = boolOr(o, "hasWearIndicator");
  r.hasErrorCounters = boolOr(o, "hasErrorCounters");
  r.healthEstimated = boolOr(o, "healthEstimated");
  r.healthSource = optionalText(o, "healthSource");
  // Any JSON number is accepted, so 95 reads as 95.0; an absent figure stays absent and does not
  // become 0.
  if (const ordered_json* v = member(o, "healthPercent")) r.healthPercent = v->get<double>();
  r.reasonCodes = textList(o, "reasonCodes");
  r.bhTag = textOr(o, "bhTag");
  r.machineNameHash = textOr(o, "machineNameHash");
  r.machineName = textOr(o, "machineName");
  r.osName = textOr(o, "osName");
  r.appVersion = textOr(o, "appVersion");
  const std::string reportedAt = textOr(o, "reportedAt");
  // A missing or unreadable time becomes the moment of reading, so two reads of the same object
  // can compare unequal.
  r.reportedAt = parseIsoTimestamp(reportedAt).value_or(std::chrono::system_clock::now());
  return r;
}

DriveAssessmentReport DriveAssessmentReport::copyWith(std::string newOsName) const {
  DriveAssessmentReport copy = *this;
  copy.osName = std::move(newOsName);
  // The version is part of reportId, so the copy's id can differ from the original's. Take the id
  // after stamping, not before.
  copy.appVersion = kAppVersion;
  return copy;
}

}  // namespace corvell
