#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/format.h"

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


// The pending reports, one per drive serial, in "drive_reports.json" in the data folder. Every
// operation reads and rewrites the whole file synchronously.
class DriveAssessmentReportStore {
 public:
  static constexpr const char* kFileName = "drive_reports.json";
  // A store file that could not be read is renamed to this (plus a number if taken) before a save
  // replaces it, so reports in it can still be recovered by hand.
  static constexpr const char* kSetAsideSuffix = ".bad";

  // The reports of a store file's text, in order; nullopt when the text is not a store that can
  // be read in full (one bad element spoils it). Blank text is an empty store.
  static std::optional<std::vector<DriveAssessmentReport>> parseStoreText(std::string_view text);
  // The file text saveReports writes for `reports`.
  static std::string storeText(const std::vector<DriveAssessmentReport>& reports);

  // Reports in file order; an unreadable or malformed file reads as empty. Throws
  // std::runtime_error when the data folder cannot be created.
  static std::vector<DriveAssessmentReport> loadReports();
  // Replaces the file (temporary file + rename), setting an unreadable one aside first. A
  // failure leaves the file as it was, is said once (noteDataProblem) and answered: why.
  static std::optional<std::string> saveReports(const std::vector<DriveAssessmentReport>& reports);
  // Drops stored reports of the same serial and appends this one at the end. Throws
  // std::runtime_error when the store cannot be written.
  static void appendReport(const DriveAssessmentReport& report);
  // appendReport for each of `reports` in turn, in one write; nothing is written for none.
  static void appendReports(const std::vector<DriveAssessmentReport>& reports);
  // Drops stored reports of the same serial built at the same instant (to the microsecond the
  // file keeps); true when one was found. Throws std::runtime_error when the store cannot be
  // written.
  static bool removeReport(const DriveAssessmentReport& report);
};

}  // namespace corvell
