#pragma once

#include <qcoro/qcorotask.h>

#include <QString>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <stdexcept>
#include <vector>

#include "core/base/machine_queries.h"

namespace corvell {

// Raised by CVConfig::save: the folder could not be created, or the file not written or moved
// into place. The old config.json is then still whole.
class ConfigSaveError : public std::runtime_error {
 public:
  explicit ConfigSaveError(const QString& message);
};

// A member of config.json whose value had the wrong type: it was ignored and took its default.
struct IgnoredConfigKey {
  QString key;
  QString expected;  // "text", "true or false", "a whole number"
  QString found;     // the JSON type found: "string", "number", ...
  bool operator==(const IgnoredConfigKey&) const = default;
};

struct ConfigFile;

// The one persistent settings record, kept in config.json in the data folder. Every user loads
// its own copy, changes fields directly and saves it whole: the last save wins.
class CVConfig {
 public:
  std::optional<QString> email;
  std::optional<QString> phone;
  std::optional<QString> name;
  std::optional<QString> bhTag;
  bool testMode = false;
  bool autoStart = true;
  qint64 scanIntervalHours = 24;
  qint64 speedTestIntervalDays = 30;
  std::optional<QString> wkey;
  std::optional<QString> compId;
  std::optional<QString> machineName;
  std::optional<QString> hwSystemUuid;
  std::optional<QString> hwBaseboardSerial;
  std::optional<QString> batteryName;
  std::optional<QString> batteryManufacturer;
  std::optional<QString> batterySerialNumber;
  std::optional<QString> laptopModel;
  QString configDir;
  // Kept as the file has it; which smartctl runs is the platform scanner's choice, which trusts
  // this only where it names the program's own copy.
  QString smartctlPath = QStringLiteral("smartctl");
  QString theme = QStringLiteral("light");
  // Tray alerts when a drive gets worse between scans. Written last in config.json, where older
  // builds ignore it.
  bool alertsEnabled = true;

  // Takes over older installations' settings, then reads config.json. Never fails: a missing or
  // unreadable file gives the defaults. An unreadable file is left exactly as it is: nothing is
  // taken over into it until it can be read again (or a save from Settings sets it aside).
  // Every write (the takeover, the save, the update) holds config.json's lock file (StoreLock).
  static CVConfig load();
  // Writes config.json through a temporary file and a rename; a config.json that exists but
  // cannot be read is first set aside as config.json.bad, never overwritten. Raises
  // ConfigSaveError; the old file is then unchanged.
  void save();
  // Reloads config.json, applies `change` to that fresh record and saves it: only the fields
  // `change` sets are written, so a record held across a wait never undoes another writer's
  // save. A config.json that exists but cannot be read is never overwritten: `keep` (what the
  // program writes on its own, such as the machine key) leaves it and raises ConfigSaveError;
  // `setAside` (what the person at the machine asked to save) moves it to config.json.bad and
  // writes a new one. Completes with the saved record. Raises ConfigSaveError.
  enum class IfUnreadable { keep, setAside };
  static CVConfig update(const std::function<void(CVConfig&)>& change,
                         IfUnreadable ifUnreadable = IfUnreadable::setAside);
  // Field by field: a member of the wrong JSON type takes its default and is listed in
  // `ignored`. Raises nlohmann::json::type_error only when `map` is not an object.
  static CVConfig fromJson(const nlohmann::ordered_json& map,
                           std::vector<IgnoredConfigKey>* ignored = nullptr);
  // Reads config.json (or another file of its form) without taking anything over.
  static ConfigFile readFile(const QString& path);
  // The 21 keys in file order; absent texts as null.
  nlohmann::ordered_json toJson() const;
  // config.json in the data folder; the per-user legacy path when the executable's folder is
  // unknown.
  static QString defaultPath();

  // Takeover of older installations (run by load).
  static QString legacyPath();
  static std::optional<CVConfig> readCV2LegacyConfig();
  // The identity in a second-generation settings document; nullopt without its "data" object.
  static std::optional<CVConfig> fromCV2LegacyJson(const nlohmann::ordered_json& document);
  static std::optional<CVConfig> readCV3LegacyConfig(const QString& path);
  static void migrateLegacyCV2Config(const QString& path);
  static void migrateLegacyConfig(const QString& path);
  void recoverBlankIdentity(const QString& path);
  // Copies the identity fields that are empty here and set in `other`; true when one was copied.
  bool backfillEmptyFrom(const CVConfig& other);

  // Machine identity (config_identity.cpp). `machine` is the platform's answers (none: nothing
  // is known). The member tasks use this record: keep it alive until they complete. Both store
  // only their own field (update), never the whole record.
  // Fills machineName from the system's answer when it is empty, and stores it; a failed store
  // is logged and the name kept in this record. Answers whether nothing needed storing or it was
  // stored.
  QCoro::Task<bool> ensureMachineName(std::shared_ptr<MachineQueries> machine);
  // The machine key, created and stored first when missing: MD5 of the network adapter's MAC
  // address, else of the host name, else of the clock. Raises ConfigSaveError when the new key
  // cannot be stored; this record then has no key, and nothing may be filed with one.
  QCoro::Task<QString> ensureWkey(std::shared_ptr<MachineQueries> machine);
  // MD5 hex digest of the trimmed, lower-cased MAC address.
  static QString generateWkey(const QString& mac);
  // "" when the firmware has no usable value (placeholders such as "None", "Default string" or
  // the all-F UUID) or the system cannot say.
  static QCoro::Task<QString> readBaseboardSerial(std::shared_ptr<MachineQueries> machine);
  static QCoro::Task<QString> readSystemUuid(std::shared_ptr<MachineQueries> machine);
  // Forgets the customer and everything tied to them (12 fields). Does not save.
  void clearBhIdentity();
  // False only when a stored UUID and `currentUuid` are both set and differ (ignoring case).
  bool matchesStoredFingerprint(const QString& currentUuid) const;
};

// config.json as read from disk.
struct ConfigFile {
  bool exists = false;
  // The record, when the file is a JSON object (members of the wrong type take defaults).
  std::optional<CVConfig> record;
  // Why a file that exists gave no record ("not valid JSON", "Permission denied").
  std::optional<QString> problem;
  std::vector<IgnoredConfigKey> ignored;
  // Says the problem and each ignored key once per process (noteDataProblem).
  void sayProblems(const QString& path) const;
};

namespace testing {
// Reads the second-generation settings from `path` instead of the fixed ProgramData file
// (empty = the fixed file again).
void setCV2LegacyPath(const QString& path);
}  // namespace testing

}  // namespace corvell
