#pragma once

#include <qcoro/qcorotask.h>

#include <optional>
#include <set>
#include <string>

namespace corvell {

// What one upload did, for the console to say.
struct ReportUploadOutcome {
  int sent = 0;      // reports in the request (0: nothing pending, nothing sent)
  int accepted = 0;  // removed from the store as confirmed
  int status = 0;    // the HTTP status; 0 without an answer
  // Why the upload failed ("HTTP 500", "network error ConnectionRefusedError", "no response
  // within 6 s", "the report store could not be written: ..."); none when it went through.
  std::optional<std::string> failure;
};

// Posts pending assessment reports to the report service and forgets the ones it confirms.
class AssessmentReportUploader {
 public:
  static constexpr const char* kUrlSetting = "CORVELL_REPORT_URL";
  static constexpr const char* kKeySetting = "CORVELL_REPORT_KEY";
  static constexpr const char* kDefaultBaseUrl = "https://reports.corvell.com";
  static constexpr const char* kDefaultKey = "qv9-submission-shared-7193";
  static constexpr const char* kEndpointPath = "/api/cv3/assessment-report";
  static constexpr int kBatchSize = 10;

  // Sends the first 10 stored reports in one POST and removes those the service accepts.
  // Completes with the number removed; any failure completes with 0. Never throws.
  static QCoro::Task<int> uploadPending();
  // The same, with what happened.
  static QCoro::Task<ReportUploadOutcome> uploadPendingWithOutcome();

  // The text forms of the "accepted" array of a response body; empty for anything else.
  static std::set<std::string> parseAcceptedIds(const std::string& body);
};

}  // namespace corvell
