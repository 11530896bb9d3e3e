#pragma once

#include <qcoro/qcorotask.h>

#include <set>
#include <string>

namespace corvell {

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

  // The text forms of the "accepted" array of a response body; empty for anything else.
  static std::set<std::string> parseAcceptedIds(const std::string& body);
};

}  // namespace corvell
