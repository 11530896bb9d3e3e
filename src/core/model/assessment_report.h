#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/format.h"

namespace corvell {

// Why a drive got an assessment report; several apply in this order.
namespace reason_codes {
inline constexpr const char* kHealthEstimated = "health_estimated";
inline constexpr const char* kHealthNull = "health_null";
inline constexpr const char* kUnknownType = "unknown_type";
inline constexpr const char* kWeakSmartAttrs = "weak_smart_attrs";
inline constexpr const char* kBridgeRetry = "bridge_retry";
}  // namespace reason_codes

// How the verdict for one doubtful drive was reached. A value: change it only through copies.
struct DriveAssessmentReport {
  std::string driveModel;
  std::string driveSerial;  // the store's key
  std::int64_t capacityBytes = 0;
  std::string interfaceType;  // "NVME", "SATASSD", "HDD", "UNKNOWN"
  std::string busType;
  int smartctlExitCode = 0;
  std::string bridgeProtocol;
  bool bridgeRetryNeeded = false;
  std::optional<std::string> bridgeRetryProtocol;
  std::vector<std::string> attrsPresent;
  std::vector<std::string> attrsMissing;
  bool hasWearIndicator = false;
  bool hasErrorCounters = false;
  bool healthEstimated = false;
  std::optional<std::string> healthSource;
  std::optional<double> healthPercent;
  std::vector<std::string> reasonCodes;
  std::string bhTag;
  std::string machineNameHash;
  std::string machineName;  // in clear: never leaves the machine
  std::string osName;
  std::string appVersion;
  Timestamp reportedAt{};

  // First 16 hex digits of SHA-256 over version, serial, model, reasons and source: the id the
  // report service confirms. Derived, never stored as a field.
  std::string reportId() const;

  // Trimmed, lower-cased name -> first 16 hex digits of its SHA-256; "" for a blank name.
  static std::string hashMachineName(const std::string& name);

  // "reportId" first, then every field; absent optionals as null, reportedAt as UTC ISO text.
  nlohmann::ordered_json toJson() const;
  // What goes to the report service: toJson without "machineName", the hash filled in.
  nlohmann::ordered_json toUploadJson() const;
  // Reads one stored object; missing or null keys take their defaults. A present value of the
  // wrong JSON type throws nlohmann::json::type_error.
  static DriveAssessmentReport fromJson(const nlohmann::ordered_json& object);

  // Stamped just before storing: the OS name, and this build's version.
  DriveAssessmentReport copyWith(std::string newOsName) const;

  bool operator==(const DriveAssessmentReport&) const = default;
};

}  // namespace corvell
