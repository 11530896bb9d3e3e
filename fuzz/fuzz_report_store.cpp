// drive_reports.json as the report store reads it, and what the store and the uploader write
// from what was read.

#include "core/model/assessment_report.h"
#include "core/store/report_store.h"
#include "fuzz_support.h"

using namespace corvell;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const auto reports = DriveAssessmentReportStore::parseStoreText(fuzz::asText(data, size));
  if (!reports) return 0;  // set aside on the next save, never overwritten

  const std::string written = DriveAssessmentReportStore::storeText(*reports);
  FUZZ_CHECK(fuzz::isUtf8(written));
  const auto reread = DriveAssessmentReportStore::parseStoreText(written);
  FUZZ_CHECK(reread.has_value());
  FUZZ_CHECK(reread->size() == reports->size());
  for (size_t i = 0; i < reports->size(); ++i) {
    const DriveAssessmentReport& a = (*reports)[i];
    const DriveAssessmentReport& b = (*reread)[i];
    FUZZ_CHECK(a.driveSerial == b.driveSerial && a.reportId() == b.reportId());
    FUZZ_CHECK(a.healthPercent == b.healthPercent && a.reasonCodes == b.reasonCodes);
    // The file keeps microseconds: what was read back once stays the same from then on.
    FUZZ_CHECK(std::chrono::time_point_cast<std::chrono::microseconds>(a.reportedAt) ==
               b.reportedAt);
  }
  FUZZ_CHECK(DriveAssessmentReportStore::storeText(*reread) == written);

  for (const DriveAssessmentReport& r : *reread) {
    const nlohmann::ordered_json upload = r.toUploadJson();
    FUZZ_CHECK(!upload.contains("machineName"));
    FUZZ_CHECK(upload.at("reportId") == r.reportId());
    FUZZ_CHECK(fuzz::isUtf8(upload.dump()));
  }
  return 0;
}
