#pragma once

#include <QString>
#include <nlohmann/json.hpp>
#include <optional>

namespace corvell {

// The scan log: "scan_log.txt" in the data folder, one "[local time] message" line per call,
// emptied at the start of every drive scan. Never raises.
class ScanLogger {
 public:
  static void log(const QString& message);
  // Empties the log file (start of a drive scan).
  static void clear();
  // Chooses the log file once per process: the data folder (created when missing), else
  // "corvell_scan_log.txt" in the temporary folder. Returns the chosen path.
  static QString ensureFile();

  // Forgets the choice of ensureFile, so the next call chooses again (tests move the data folder).
  static void resetForTesting();
};

// The benchmark's "[Bench]" lines: appended only when the scan log already exists in the data
// folder; never creates it and never falls back to the temporary folder.
class BenchLogger {
 public:
  static void log(const QString& message);
};

// The scanner's diagnostics map, read by the home screen to explain an empty drive list.
// Empty until the first reset.
class ScanDiagnostics {
 public:
  // Replaces the map by the reset values, keys in this order: scanner, drivesFound,
  // smartctlAvailable, error, powershellStdout, powershellStderr, steps.
  void resetDiagnostics();
  // Appends to "steps" and logs the message.
  void diagStep(const QString& message);
  // Stores the message under "error" (the latest wins) and logs "ERROR: " + message.
  void diagError(const QString& message);
  void setSmartctlAvailable(bool available);
  // Stores a message for the person running the scan under "notice" (the latest wins) and logs
  // it, such as why SMART data could not be read.
  void setNotice(const QString& message);

  const nlohmann::ordered_json& map() const { return map_; }
  // The text under "error", when there is one.
  std::optional<QString> error() const;

 private:
  nlohmann::ordered_json map_ = nlohmann::ordered_json::object();
};

}  // namespace corvell
