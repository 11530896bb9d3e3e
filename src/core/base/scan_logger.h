#pragma once

#include <QString>
#include <optional>
#include <string>
#include <vector>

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

// What happened during one drive scan, for the screen that has to explain an empty list and for
// support staff. Each call also goes to the scan log.
struct ScanDiagnostics {
  bool smartctlAvailable = false;
  // The scan's error (the latest wins): why the list is shorter or empty.
  std::optional<std::string> error;
  // A note for the person running the scan (the latest wins), such as why SMART data could not
  // be read.
  std::optional<std::string> notice;
  std::vector<std::string> steps;

  // Appends to `steps` and logs the message.
  void diagStep(const QString& message);
  // Sets `error` and logs "ERROR: " + message.
  void diagError(const QString& message);
  // Sets `notice` and logs it.
  void setNotice(const QString& message);
};

}  // namespace corvell
