/*
 * Pins how a drive assessment report is hashed, stamped, written to JSON and read back, and how
 * timestamps are parsed. Most tests start from one shared sample report, change a copy and compare
 * it with literal hashes, key lists or the whole struct. The hash and key-order literals fix a
 * stored and uploaded format, so a change that breaks them changes the data itself.
 */
#include "core/model/assessment_report.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>

#include "support/sample_report.h"
#include "support/test_support.h"

namespace corvell {
namespace {

using nlohmann::ordered_json;
using namespace std::chrono;
using test::kReportedAt;
using test::nearNow;
using test::readFile;
using test::sampleReport;
using test::writeFile;

// Relies on ordered_json keeping insertion order: the result is the order in which the keys were
// written. Plain nlohmann::json sorts its keys, which would make the order checks meaningless.
std::vector<std::string> keysOf(const ordered_json& j) {
  std::vector<std::string> keys;
  for (const auto& [key, value] : j.items()) keys.push_back(key);
  return keys;
}

TEST(DriveAssessmentReport, HashMachineNameTrimsAndLowerCases) {
  EXPECT_EQ(DriveAssessmentReport::hashMachineName("my-pc"), "b42ed277a9059c17");
  EXPECT_EQ(DriveAssessmentReport::hashMachineName("  MY-Pc\t"), "b42ed277a9059c17");
  // Input that is blank after trimming gives an empty string, not the hash of an empty string.
  EXPECT_EQ(DriveAssessmentReport::hashMachineName(""), "");
  EXPECT_EQ(DriveAssessmentReport::hashMachineName(" \t\n "), "");
}

TEST(DriveAssessmentReport, ReportIdHashesVersionSerialModelReasonsAndSource) {
  auto r = sampleReport();
  EXPECT_EQ(r.reportId(), "3e529d5626e603e2");

  auto noSource = r;
  noSource.healthSource.reset();
  noSource.reasonCodes = {reason_codes::kHealthNull};
  EXPECT_EQ(noSource.reportId(), "3f9a16cec3618a6d");

  // Fields outside the id do not move it; a re-stamp by another version does.
  auto later = r;
  later.reportedAt += 1h;
  later.healthPercent = 10.0;
  EXPECT_EQ(later.reportId(), r.reportId());
  auto older = r;
  // The version feeds the id, so changing it moves the id. copyWith then stamps 3.0.55 again,
  // which brings the first id back, while the new OS name has no effect on it.
  older.appVersion = "3.0.54";
  EXPECT_NE(older.reportId(), r.reportId());
  EXPECT_EQ(older.copyWith("Windows 10").reportId(), r.reportId());
}

TEST(DriveAssessmentReport, CopyWithStampsOsAndVersionOnly) {
  auto r = sampleReport();
  // Cleared first, so that 3.0.55 below can only come from copyWith.
  r.appVersion = "";
  const auto stamped = r.copyWith("Windows 10 Home");
  EXPECT_EQ(stamped.osName, "Windows 10 Home");
  EXPECT_EQ(stamped.appVersion, "3.0.55");
  // Only the two stamped fields are carried over, so the whole-struct comparison fails if copyWith
  // touches any other field.
  auto expected = r;
  expected.osName = stamped.osName;
  expected.appVersion = stamped.appVersion;
  EXPECT_EQ(stamped, expected);
}

TEST(DriveAssessmentReport, JsonFormHasIdFirstThenFieldsInOrder) {
  const auto r = sampleReport();
  const auto j = r.toJson();
  EXPECT_THAT(keysOf(j),
              ::testing::ElementsAre("reportId", "driveModel", "driveSerial", "capacityBytes",
                                     "interfaceType", "busType", "smartctlExitCode",
                                     "bridgeProtocol", "bridgeRetryNeeded", "bridgeRetryProtocol",
                                     "attrsPresent", "attrsMissing", "hasWearIndicator",
                                     "hasErrorCounters", "healthEstimated", "healthSource",
                                     "healthPercent", "reasonCodes", "bhTag", "machineNameHash",
                                     "machineName", "osName", "appVersion", "reportedAt"));
  EXPECT_EQ(j["reportId"], r.reportId());
  EXPECT_EQ(j["reportedAt"], "2025-03-07T13:05:09.123456Z");
  EXPECT_EQ(j["capacityBytes"], 500107862016);
  EXPECT_EQ(j["machineName"], "  My-PC ");

  // Empty optionals stay in the output as null instead of being left out, so the key list is the
  // same for every report.
  auto bare = r;
  bare.bridgeRetryProtocol.reset();
  bare.healthSource.reset();
  bare.healthPercent.reset();
  const auto b = bare.toJson();
  EXPECT_TRUE(b["bridgeRetryProtocol"].is_null());
  EXPECT_TRUE(b["healthSource"].is_null());
  EXPECT_TRUE(b["healthPercent"].is_null());
}

TEST(DriveAssessmentReport, UploadFormDropsClearNameAndFillsHash) {
  auto r = sampleReport();
  // With no stored hash, the upload form derives one from the machine name: "  My-PC " is trimmed
  // and lower-cased to "my-pc", which gives the hash pinned in the first test.
  r.machineNameHash = "";
  const auto up = r.toUploadJson();
  EXPECT_FALSE(up.contains("machineName"));
  const auto keys = keysOf(up);
  const auto bh = std::find(keys.begin(), keys.end(), "bhTag");
  // Must stop the test here, because the next lines step forward from this iterator.
  ASSERT_NE(bh, keys.end());
  EXPECT_EQ(*(bh + 1), "machineNameHash");
  EXPECT_EQ(*(bh + 2), "osName");
  EXPECT_EQ(up["machineNameHash"], "b42ed277a9059c17");
  EXPECT_EQ(up["reportId"], r.reportId());

  r.machineNameHash = "0123456789abcdef";  // a stored hash is sent as it is
  EXPECT_EQ(r.toUploadJson()["machineNameHash"], "0123456789abcdef");
}

TEST(DriveAssessmentReport, FromJsonRoundTripsAndDefaultsMissingKeys) {
  const auto r = sampleReport();
  EXPECT_EQ(DriveAssessmentReport::fromJson(r.toJson()), r);

  auto absent = r;
  absent.bridgeRetryProtocol.reset();
  absent.healthSource.reset();
  absent.healthPercent.reset();
  EXPECT_EQ(DriveAssessmentReport::fromJson(absent.toJson()), absent);

  // An explicit null counts as a missing key, and the incoming reportId is not read, since the id
  // is computed from the fields.
  const auto empty = DriveAssessmentReport::fromJson(ordered_json::parse(
      R"({"reportId":"ignored","driveModel":null,"healthPercent":null,"attrsPresent":null})"));
  DriveAssessmentReport defaults;
  // A missing reportedAt becomes the current time, which no second object can match exactly. It is
  // copied over for the comparison and checked separately with nearNow.
  defaults.reportedAt = empty.reportedAt;
  EXPECT_EQ(empty, defaults);
  EXPECT_TRUE(nearNow(empty.reportedAt));
}

TEST(DriveAssessmentReport, FromJsonTakesNumbersAndListElementsLoosely) {
  const auto r = DriveAssessmentReport::fromJson(ordered_json::parse(
      R"({"healthPercent":85,"attrsPresent":[177,"5",true,1.5],"reasonCodes":["health_null"],
          "reportedAt":"not a time"})"));
  // A whole number is accepted for a floating-point field, and list elements of other types become
  // their JSON text, so 177 turns into "177". An unreadable time string falls back to now.
  EXPECT_EQ(r.healthPercent, 85.0);
  EXPECT_THAT(r.attrsPresent, ::testing::ElementsAre("177", "5", "true", "1.5"));
  EXPECT_TRUE(nearNow(r.reportedAt));
}

TEST(DriveAssessmentReport, FromJsonRejectsWronglyTypedValues) {
  // Each entry has one badly typed value. The looseness above has limits: 1.5 does not fit an
  // integer field, a bare string is not a list, and a numeric reportedAt is refused, not taken as
  // epoch seconds.
  const char* cases[] = {
      R"({"capacityBytes":"500"})",     R"({"capacityBytes":1.5})",
      R"({"smartctlExitCode":true})",   R"({"driveSerial":5})",
      R"({"bridgeRetryNeeded":"yes"})", R"({"healthSource":false})",
      R"({"healthPercent":"90"})",      R"({"attrsMissing":"177"})",
      R"({"reasonCodes":{}})",          R"({"reportedAt":1741352709})",
  };
  for (const char* c : cases)
    EXPECT_THROW(DriveAssessmentReport::fromJson(ordered_json::parse(c)),
                 nlohmann::json::type_error)
        << c;
}

TEST(ParseIsoTimestamp, ReadsUtcOffsetsAndLocalTime) {
  EXPECT_EQ(parseIsoTimestamp("2025-03-07T13:05:09.123456Z"), kReportedAt);
  // 14:05 at +01:00 and 08:35 at -0430 are both 13:05 UTC. The offset may omit its colon, and
  // digits past microseconds are cut: .123456789 reads as .123456.
  EXPECT_EQ(parseIsoTimestamp("2025-03-07T14:05:09.123456+01:00"), kReportedAt);
  EXPECT_EQ(parseIsoTimestamp("2025-03-07T08:35:09.123456789-0430"), kReportedAt);
  EXPECT_EQ(parseIsoTimestamp("2025-03-07T13:05:09Z"), kReportedAt - 123456us);
  // Without a zone the text is local time, as the scan log writes it.
  const Timestamp now = time_point_cast<microseconds>(system_clock::now());
  EXPECT_EQ(parseIsoTimestamp(formatLocalIso(now)), now);
  // Well-formed text with impossible values, such as month 13, February 30 or hour 25, is refused,
  // not rolled over into the next period.
  for (const char* bad :
       {"", "yesterday", "2025-13-01T00:00:00Z", "2025-02-30", "2025-03-07T25:00"})
    EXPECT_EQ(parseIsoTimestamp(bad), std::nullopt) << bad;
}

}  // namespace
}  // namespace corvell
