/*
 * Checks a drive report as a value (its id, its stored and upload JSON, what reading accepts or
 * refuses) and the store that keeps a list of such reports in one JSON file. sampleReport()
 * supplies fixed fields, so hashes, key order and file text can be compared exactly. The store
 * tests share a fixture that points the data folder into a temporary directory; they write through
 * the store or put raw text in its file, then look at what loads back and what lies on disk. The
 * list's order matters throughout, since storing a report again moves it to the end.
 */
#include "core/drive_assessment_report.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QDir>
#include <chrono>

#include "core/app_paths.h"
#include "support/test_support.h"

namespace corvell {
namespace {

using nlohmann::ordered_json;
using namespace std::chrono;
using test::readFile;
using test::writeFile;

// 2025-03-07T13:05:09.123456Z
const Timestamp kReportedAt =
    Timestamp(sys_days{year{2025} / 3 / 7}.time_since_epoch() + 13h + 5min + 9s + 123456us);

// The expected ids further down are hashes over some of these values, so changing the serial,
// model, reasons, source or version here changes those literals too. The machine name has blanks
// and capitals on purpose: its hash must equal that of "my-pc", while the stored JSON keeps the
// name as typed. It is set before the line that hashes it.
DriveAssessmentReport sampleReport(std::string serial = "S123") {
  DriveAssessmentReport r;
  r.driveModel = "Samsung SSD 870";
  r.driveSerial = std::move(serial);
  r.capacityBytes = 500107862016;
  r.interfaceType = "SATASSD";
  r.busType = "USB";
  r.smartctlExitCode = 4;
  r.bridgeProtocol = "sat";
  r.bridgeRetryNeeded = true;
  r.bridgeRetryProtocol = "usbjmicron";
  r.attrsPresent = {"5", "9", "177"};
  r.attrsMissing = {"231", "233", "187", "197", "198"};
  r.hasWearIndicator = true;
  r.hasErrorCounters = true;
  r.healthEstimated = true;
  r.healthSource = "cdi";
  r.healthPercent = 85.0;
  r.reasonCodes = {reason_codes::kHealthEstimated, reason_codes::kBridgeRetry};
  r.machineName = "  My-PC ";
  r.machineNameHash = DriveAssessmentReport::hashMachineName(r.machineName);
  r.osName = "Windows 11 Pro";
  r.appVersion = "3.0.55";
  r.reportedAt = kReportedAt;
  return r;
}

// Tells the written order only because ordered_json keeps insertion order; the plain json type
// would hand the keys back sorted.
std::vector<std::string> keysOf(const ordered_json& j) {
  std::vector<std::string> keys;
  for (const auto& [key, value] : j.items()) keys.push_back(key);
  return keys;
}

// For times the code takes from the clock itself. A time in the future fails as well, and the 60
// seconds leave room for a slow run.
bool nearNow(Timestamp t) {
  const auto diff = system_clock::now() - t;
  return diff >= 0s && diff < 60s;
}

TEST(DriveAssessmentReport, HashMachineNameTrimsAndLowerCases) {
  EXPECT_EQ(DriveAssessmentReport::hashMachineName("my-pc"), "b42ed277a9059c17");
  EXPECT_EQ(DriveAssessmentReport::hashMachineName("  MY-Pc\t"), "b42ed277a9059c17");
  // A name that is empty or all white space gives an empty hash, not the hash of an empty string,
  // so machines without a name do not share a real-looking value.
  EXPECT_EQ(DriveAssessmentReport::hashMachineName(""), "");
  EXPECT_EQ(DriveAssessmentReport::hashMachineName(" \t\n "), "");
}

TEST(DriveAssessmentReport, ReportIdHashesVersionSerialModelReasonsAndSource) {
  auto r = sampleReport();
  EXPECT_EQ(r.reportId(), "3e529d5626e603e2");

  auto noSource = r;
  // Pins the id of a report that has no health source, with another reason list, so the way an
  // unset source enters the hash is fixed too.
  noSource.healthSource.reset();
  noSource.reasonCodes = {reason_codes::kHealthNull};
  EXPECT_EQ(noSource.reportId(), "3f9a16cec3618a6d");

  // Fields outside the id do not move it; a re-stamp by another version does.
  auto later = r;
  later.reportedAt += 1h;
  later.healthPercent = 10.0;
  EXPECT_EQ(later.reportId(), r.reportId());
  auto older = r;
  older.appVersion = "3.0.54";
  EXPECT_NE(older.reportId(), r.reportId());
  // copyWith stamps the running version, so "3.0.54" becomes "3.0.55" again and the id returns to
  // the first one; the different system name plays no part in it.
  EXPECT_EQ(older.copyWith("Windows 10").reportId(), r.reportId());
}

TEST(DriveAssessmentReport, CopyWithStampsOsAndVersionOnly) {
  auto r = sampleReport();
  // With the version emptied, the "3.0.55" below can only have come from copyWith.
  r.appVersion = "";
  const auto stamped = r.copyWith("Windows 10 Home");
  EXPECT_EQ(stamped.osName, "Windows 10 Home");
  EXPECT_EQ(stamped.appVersion, "3.0.55");
  auto expected = r;
  expected.osName = stamped.osName;
  expected.appVersion = stamped.appVersion;
  // Comparing whole reports catches a change to any field other than the two copied over here.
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

  // An unset optional keeps its key and is written as null, so the key list above holds for every
  // report.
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
  // With no stored hash the upload form has to work it out from the clear name, "  My-PC ", which
  // gives the same hash as "my-pc".
  r.machineNameHash = "";
  const auto up = r.toUploadJson();
  EXPECT_FALSE(up.contains("machineName"));
  const auto keys = keysOf(up);
  const auto bh = std::find(keys.begin(), keys.end(), "bhTag");
  ASSERT_NE(bh, keys.end());
  // The clear name stood between the hash and osName in the stored form; here the two are
  // neighbours, so nothing else takes its place.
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

  const auto empty = DriveAssessmentReport::fromJson(ordered_json::parse(
      R"({"reportId":"ignored","driveModel":null,"healthPercent":null,"attrsPresent":null})"));
  DriveAssessmentReport defaults;
  // The missing time was filled from the clock, so it is copied over before the whole value is
  // compared with a default report. Null counts the same as a missing key here, and the given
  // reportId is ignored.
  defaults.reportedAt = empty.reportedAt;
  EXPECT_EQ(empty, defaults);
  EXPECT_TRUE(nearNow(empty.reportedAt));
}

TEST(DriveAssessmentReport, FromJsonTakesNumbersAndListElementsLoosely) {
  const auto r = DriveAssessmentReport::fromJson(ordered_json::parse(
      R"({"healthPercent":85,"attrsPresent":[177,"5",true,1.5],"reasonCodes":["health_null"],
          "reportedAt":"not a time"})"));
  // The integer 85 is taken as 85.0 and list elements of other types become their text. A time
  // that is text but cannot be read falls back to the present; in the next test a time given as a
  // number throws.
  EXPECT_EQ(r.healthPercent, 85.0);
  EXPECT_THAT(r.attrsPresent, ::testing::ElementsAre("177", "5", "true", "1.5"));
  EXPECT_TRUE(nearNow(r.reportedAt));
}

TEST(DriveAssessmentReport, FromJsonRejectsWronglyTypedValues) {
  // One wrong type per case, each in an otherwise empty object, so the throw can only come from
  // that key. A fraction for a whole number is refused as well, not cut.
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
  // All three spell the same instant: 14:05 at +01:00 is 13:05 UTC, and 08:35 at -04:30 is 13:05
  // UTC. The third has nine decimals, of which the last three are dropped, not rounded.
  EXPECT_EQ(parseIsoTimestamp("2025-03-07T13:05:09.123456Z"), kReportedAt);
  EXPECT_EQ(parseIsoTimestamp("2025-03-07T14:05:09.123456+01:00"), kReportedAt);
  EXPECT_EQ(parseIsoTimestamp("2025-03-07T08:35:09.123456789-0430"), kReportedAt);
  EXPECT_EQ(parseIsoTimestamp("2025-03-07T13:05:09Z"), kReportedAt - 123456us);
  // Without a zone the text is local time, as the scan log writes it.
  const Timestamp now = time_point_cast<microseconds>(system_clock::now());
  EXPECT_EQ(parseIsoTimestamp(formatLocalIso(now)), now);
  // "2025-02-30" has the right shape but is no calendar day, so the date itself is checked and not
  // only its form.
  for (const char* bad :
       {"", "yesterday", "2025-13-01T00:00:00Z", "2025-02-30", "2025-03-07T25:00"})
    EXPECT_EQ(parseIsoTimestamp(bad), std::nullopt) << bad;
}

class ReportStoreTest : public ::testing::Test {
 protected:
  // Must stay above dataDir, whose initialiser asks it for a path; members are built in the order
  // they are declared.
  test::TempDir dir;
  test::ScopedEnv dataDir{"CORVELL_DATA_DIR", dir.filePath("data").toUtf8()};
  // Asks the program's own path function, so it follows CORVELL_DATA_DIR and names the file the
  // store really uses.
  QString storeFile() const { return dataFilePath("drive_reports.json"); }
  std::vector<std::string> storedSerials() {
    std::vector<std::string> serials;
    for (const auto& r : DriveAssessmentReportStore::loadReports())
      serials.push_back(r.driveSerial);
    return serials;
  }
};

TEST_F(ReportStoreTest, MissingFileLoadsEmptyAndSaveWritesIndentedArray) {
  EXPECT_TRUE(DriveAssessmentReportStore::loadReports().empty());
  const auto a = sampleReport("A");
  const auto b = sampleReport("B");
  DriveAssessmentReportStore::saveReports({a, b});
  const QByteArray text = readFile(storeFile());
  // Two objects in braces make an array here; nlohmann builds an object only when every element is
  // a pair that starts with a string.
  EXPECT_EQ(text.toStdString(), ordered_json({a.toJson(), b.toJson()}).dump(2));
  EXPECT_EQ(DriveAssessmentReportStore::loadReports(), (std::vector{a, b}));
}

TEST_F(ReportStoreTest, OddFilesLoadAsTheyShould) {
  const std::string valid = sampleReport("V").toJson().dump();
  struct Case {
    std::string content;
    std::vector<std::string> serials;
  };
  // Elements that are not objects are skipped and the rest still loads, but one object with a
  // wrongly typed value empties the whole result, even with a valid report before it. Cut-off text
  // does the same.
  const Case cases[] = {
      {"[]", {}},
      {"  \n\t", {}},
      {"{}", {}},
      {"[" + valid + ", 5, \"x\", null]", {"V"}},
      {R"([{"driveSerial":"W","capacityBytes":"500"}])", {}},
      {"[" + valid + R"(, {"driveSerial":"W","capacityBytes":"500"}])", {}},
      {"[" + valid, {}},
      // Nested far deeper than the program ever writes: printing it would overflow the stack.
      {"[" + valid + R"(, {"driveSerial":"W","attrsPresent":[)" + std::string(200000, '[') +
           std::string(200000, ']') + "]}]",
       {}},
  };
  for (const auto& c : cases) {
    writeFile(storeFile(), QByteArray::fromStdString(c.content));
    // The message shows only the start of the text, since the deeply nested case is over 400,000
    // characters long.
    EXPECT_EQ(storedSerials(), c.serials) << c.content.substr(0, 120);
  }
}

TEST_F(ReportStoreTest, ObjectWithoutReportedAtLoadsWithCurrentTime) {
  writeFile(storeFile(), R"([{"driveSerial":"X","reasonCodes":["health_null"]}])");
  const auto reports = DriveAssessmentReportStore::loadReports();
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_TRUE(nearNow(reports[0].reportedAt));
}

TEST_F(ReportStoreTest, AppendReplacesSameSerialAndMovesItLast) {
  DriveAssessmentReportStore::appendReport(sampleReport("A"));
  DriveAssessmentReportStore::appendReport(sampleReport("B"));
  auto newer = sampleReport("A");
  newer.reportedAt += 1h;
  DriveAssessmentReportStore::appendReport(newer);
  EXPECT_EQ(storedSerials(), (std::vector<std::string>{"B", "A"}));
  EXPECT_EQ(DriveAssessmentReportStore::loadReports().back(), newer);
}

// One write per scan: a scan's reports stored at once leave the file exactly as storing them one
// by one did, a later report of the same serial winning; no reports write nothing.
TEST_F(ReportStoreTest, AppendingAScansReportsAtOnceWritesWhatAppendingEachDid) {
  auto newer = sampleReport("A");
  newer.reportedAt += 1h;
  const std::vector<DriveAssessmentReport> scan = {sampleReport("B"), sampleReport("A"),
                                                   sampleReport("C"), newer};
  DriveAssessmentReportStore::appendReports({});
  // An empty list must not even create the file.
  EXPECT_FALSE(QFile::exists(storeFile()));

  DriveAssessmentReportStore::saveReports({sampleReport("A"), sampleReport("D")});
  for (const auto& report : scan) DriveAssessmentReportStore::appendReport(report);
  const QByteArray oneByOne = readFile(storeFile());

  // Back to the same starting list, so both ways of storing begin from equal contents.
  DriveAssessmentReportStore::saveReports({sampleReport("A"), sampleReport("D")});
  DriveAssessmentReportStore::appendReports(scan);
  EXPECT_EQ(readFile(storeFile()), oneByOne);
  // Traced from A, D: adding B gives A, D, B; A moves last, D, B, A; C follows; the newer A moves
  // last again, leaving D, B, C, A.
  EXPECT_EQ(storedSerials(), (std::vector<std::string>{"D", "B", "C", "A"}));
}

TEST_F(ReportStoreTest, RemoveNeedsSameSerialAndSameInstant) {
  DriveAssessmentReportStore::saveReports({sampleReport("A"), sampleReport("B")});
  auto other = sampleReport("A");
  // One millisecond apart is a different report, although the serial is the same.
  other.reportedAt += 1ms;
  EXPECT_FALSE(DriveAssessmentReportStore::removeReport(other));
  EXPECT_EQ(storedSerials(), (std::vector<std::string>{"A", "B"}));

  // Nanoseconds the file cannot hold do not stop a fresh report from matching its stored copy.
  auto fresh = sampleReport("A");
  // The cast is needed where the system clock ticks more coarsely than a nanosecond: with 100 ns
  // ticks it adds 7, with microsecond ticks nothing.
  fresh.reportedAt += duration_cast<system_clock::duration>(nanoseconds(700));
  EXPECT_TRUE(DriveAssessmentReportStore::removeReport(fresh));
  EXPECT_EQ(storedSerials(), (std::vector<std::string>{"B"}));
}

TEST_F(ReportStoreTest, UnreadableStoreIsKeptAsideBeforeItIsReplaced) {
  // The first element is a valid report, but the second has a number given as text, so the store
  // counts as unreadable as a whole.
  const QByteArray broken = QByteArray::fromStdString(
      "[" + sampleReport("OLD").toJson().dump() + R"(, {"driveSerial":"W","capacityBytes":"1"}])");
  writeFile(storeFile(), broken);
  DriveAssessmentReportStore::appendReport(sampleReport("NEW"));
  EXPECT_EQ(storedSerials(), (std::vector<std::string>{"NEW"}));
  EXPECT_EQ(readFile(storeFile() + ".bad"), broken);

  // A second broken store does not overwrite the first one set aside.
  writeFile(storeFile(), "{\"not\": \"a list\"}");
  // Nothing can match in an unreadable store, yet the call still sets it aside and leaves an empty
  // list in its place.
  DriveAssessmentReportStore::removeReport(sampleReport("NEW"));
  EXPECT_EQ(readFile(storeFile() + ".bad"), broken);
  EXPECT_EQ(readFile(storeFile() + ".bad.1"), "{\"not\": \"a list\"}");
  EXPECT_EQ(readFile(storeFile()), "[]");

  // A readable store is simply replaced.
  DriveAssessmentReportStore::appendReport(sampleReport("C"));
  EXPECT_FALSE(QFile::exists(storeFile() + ".bad.2"));
}

TEST_F(ReportStoreTest, DataFolderThatCannotBeCreatedFailsLoadingButNotSaving) {
  // A plain file stands where the data folder's parent should be, so the folder cannot be created
  // below it.
  writeFile(dir.filePath("plain-file"), "x");
  test::ScopedEnv blocked("CORVELL_DATA_DIR", dir.filePath("plain-file/data").toUtf8());
  EXPECT_THROW(DriveAssessmentReportStore::loadReports(), std::runtime_error);
  EXPECT_THROW(DriveAssessmentReportStore::appendReport(sampleReport()), std::runtime_error);
  EXPECT_NO_THROW(DriveAssessmentReportStore::saveReports({sampleReport()}));
}

}  // namespace
}  // namespace corvell
