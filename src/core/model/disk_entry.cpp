/*
 * Converts a disk entry to and from the enumeration's JSON form. fromJson reads each key through a
 * helper that returns nothing for a missing or null member, and the default is then filled in at
 * the call. toJson writes the same keys back, and operator[] looks up one key in that output.
 * volumeSize has no key, so it does not survive a round trip.
 */
#include "core/model/disk_entry.h"

#include "core/base/json_text.h"

namespace corvell {

namespace {

// An empty string counts as present: a "Model" of "" stays "" and does not become "Unknown Drive".
// A number is taken as its text, 7 as "7".
std::optional<std::string> textMember(const Json& object, const char* key) {
  const Json* value = jsonValue(object, key);
  if (!value) return std::nullopt;
  return jsonTextForm(*value);
}

std::optional<std::int64_t> integerMember(const Json& object, const char* key) {
  const Json* value = jsonValue(object, key);
  return value ? parseIntNullable(*value) : std::nullopt;
}

// Only a real JSON boolean is believed. The text "false" or the number 0 gives the fallback, which
// is true for the two Has flags and false for "Removable".
bool flagMember(const Json& object, const char* key, bool fallback) {
  const Json* value = jsonValue(object, key);
  return value && value->is_boolean() ? value->get<bool>() : fallback;
}

Json optionalJson(const std::optional<std::int64_t>& value) {
  return value ? Json(*value) : Json(nullptr);
}

}  // namespace

DiskEntry DiskEntry::fromJson(const Json& object) {
  DiskEntry e;
  e.letter = textMember(object, "Letter").value_or("");
  // A size that cannot be read ends as 0, the same as a missing one; the optional integers below
  // stay absent instead.
  e.size = integerMember(object, "Size").value_or(0);
  e.freeSpace = integerMember(object, "FreeSpace").value_or(0);
  e.volumeName = textMember(object, "VolumeName").value_or("");
  e.model = textMember(object, "Model").value_or("Unknown Drive");
  e.serialNumber = textMember(object, "SerialNumber").value_or("");
  e.mediaType = textMember(object, "MediaType").value_or("Unspecified");
  e.busType = textMember(object, "BusType").value_or("");
  e.diskNumber = integerMember(object, "DiskNumber");
  e.hasPartition = flagMember(object, "HasPartition", true);
  e.hasFileSystem = flagMember(object, "HasFileSystem", true);
  e.partitionLabel = textMember(object, "PartitionLabel").value_or("");
  e.physicalDiskHealthStatus = textMember(object, "PhysicalDiskHealthStatus");
  e.pcieGen = integerMember(object, "PcieGen");
  e.devicePath = textMember(object, "DevicePath").value_or("");
  e.removable = flagMember(object, "Removable", false);
  return e;
}

Json DiskEntry::toJson() const {
  Json out = Json::object();
  out["Letter"] = letter;
  out["Size"] = size;
  out["FreeSpace"] = freeSpace;
  out["VolumeName"] = volumeName;
  out["Model"] = model;
  out["SerialNumber"] = serialNumber;
  out["MediaType"] = mediaType;
  out["BusType"] = busType;
  out["DiskNumber"] = optionalJson(diskNumber);
  out["HasPartition"] = hasPartition;
  out["HasFileSystem"] = hasFileSystem;
  out["PartitionLabel"] = partitionLabel;
  out["PhysicalDiskHealthStatus"] =
      physicalDiskHealthStatus ? Json(*physicalDiskHealthStatus) : Json(nullptr);
  out["PcieGen"] = optionalJson(pcieGen);
  // Leaving these two keys out loses nothing, as fromJson gives "" and false for missing ones.
  if (!devicePath.empty()) out["DevicePath"] = devicePath;
  if (removable) out["Removable"] = true;
  return out;
}

// Builds the whole JSON form for each lookup and returns a copy, since `form` ends with the call
// and a reference into it would dangle. "DevicePath" on an entry without one gives null, not "".
Json DiskEntry::operator[](const char* key) const {
  const Json form = toJson();
  const Json* member = jsonMember(form, key);
  return member ? *member : Json(nullptr);
}

// Found by nlohmann::json through argument-dependent lookup, so it must stay in the namespace of
// DiskEntry.
void to_json(Json& out, const DiskEntry& entry) {
  out = entry.toJson();
}

}  // namespace corvell
