#pragma once

// Where the reports of doubtful verdicts wait to be sent.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/model/assessment_report.h"

namespace corvell {

// The pending reports, one per drive serial, in "drive_reports.json" in the data folder. Every
// operation reads and rewrites the whole file synchronously, holding the store's lock file
// (StoreLock) from the read to the write: the window and the console scan share the file.
// Elements of the array that are not report objects are kept as they are, in their place.
class DriveAssessmentReportStore {
 public:
  static constexpr const char* kFileName = "drive_reports.json";
  // A store file that could not be read is renamed to this (plus a number if taken) before a save
  // replaces it, so reports in it can still be recovered by hand.
  static constexpr const char* kSetAsideSuffix = ".bad";

  // The reports of a store file's text, in order (elements that are not objects are not
  // reports); nullopt when the text is not a store that can be read in full (one bad report
  // spoils it). Blank text is an empty store.
  static std::optional<std::vector<DriveAssessmentReport>> parseStoreText(std::string_view text);
  // The file text saveReports writes for `reports`.
  static std::string storeText(const std::vector<DriveAssessmentReport>& reports);

  // Reports in file order; a malformed file reads as empty. Throws std::runtime_error when the
  // data folder cannot be created or the file is there but cannot be opened or read: that is
  // not an empty store.
  static std::vector<DriveAssessmentReport> loadReports();
  // Replaces the file (temporary file + rename), setting an unreadable one aside first. A
  // failure leaves the file as it was, is said once (noteDataProblem) and answered: why.
  static std::optional<std::string> saveReports(const std::vector<DriveAssessmentReport>& reports);
  // Drops stored reports of the same serial and appends this one at the end. Throws
  // std::runtime_error when the store cannot be read (it is left as it is), its lock is held by
  // another program past StoreLock::kWait, or it cannot be written; the failure is said once.
  static void appendReport(const DriveAssessmentReport& report);
  // appendReport for each of `reports` in turn, in one write; nothing is written for none.
  static void appendReports(const std::vector<DriveAssessmentReport>& reports);
  // Drops stored reports of the same serial built at the same instant (to the microsecond the
  // file keeps); true when one was found. Throws std::runtime_error when the store cannot be
  // written.
  static bool removeReport(const DriveAssessmentReport& report);
};

}  // namespace corvell
