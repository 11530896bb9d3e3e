/*
 * Checks the value types a scan produces: health bands, enum texts, JSON layouts, copying with
 * changes, and equality with hashing. Two builders supply a filled drive and a filled speed
 * result, and the layout tests compare ordered key lists with what toJson writes. Nested records
 * are compared with the output of their own toJson, so a layout is spelled out in one place. A
 * fixed instant keeps the time texts repeatable.
 */
#include "core/model/scan_records.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <unordered_set>

namespace corvell {
namespace {

using namespace std::chrono;

// 2025-03-07T13:05:09.123456Z
const Timestamp kInstant = Timestamp{seconds{1741352709}} + microseconds{123456};

// Returns the keys in the order Json yields them, so comparing with a literal list checks both
// presence and order.
std::vector<std::string> recordKeys(const Json& j) {
  std::vector<std::string> keys;
  for (const auto& item : j.items()) keys.push_back(item.key());
  return keys;
}

TEST(HealthStatusBands, PercentToStatus) {
  struct Case {
    std::optional<double> percent;
    HealthStatus expected;
  };
  // Lower bounds are inclusive: 90 and up is good, 80 to just under 90 is caution, 0 to just under
  // 80 is bad. Nothing is rounded first, so 79.7 stays bad although it would round to 80.
  // Negative, missing and NaN values are unknown; NaN fails every ordered comparison, so it has to
  // end up in the fallback.
  const Case cases[] = {
      {100.0, HealthStatus::good},
      {90.0, HealthStatus::good},
      {89.99, HealthStatus::caution},
      {80.0, HealthStatus::caution},
      {79.7, HealthStatus::bad},
      {0.0, HealthStatus::bad},
      {-1.0, HealthStatus::unknown},
      {std::nullopt, HealthStatus::unknown},
      {std::nan(""), HealthStatus::unknown},
  };
  for (const auto& c : cases) {
    // The -999 only gives the failure message something to print when the percentage is missing.
    EXPECT_EQ(healthStatusFromPercent(c.percent), c.expected) << c.percent.value_or(-999);
  }
}

// Two text forms exist: the bare enumerator name goes into JSON, and the form prefixed with the
// type name goes into log text. Swapping them would change the stored values.
TEST(Enumerations, JsonAndLogForms) {
  EXPECT_EQ(toString(DriveType::sataSsd), "sataSsd");
  EXPECT_EQ(toString(DriveType::unknown), "unknown");
  EXPECT_EQ(toLogString(DriveType::nvme), "DriveType.nvme");
  EXPECT_EQ(toString(HealthStatus::caution), "caution");
  EXPECT_EQ(toLogString(HealthStatus::bad), "HealthStatus.bad");
}

// Several optional fields, such as speedResult and latencyAvgMs, are left unset on purpose for the
// null checks below. Other tests compare against this drive's exact values, so changing one here
// means updating them too.
DriveInfo sampleDrive() {
  DriveInfo d;
  d.letter = "C:";
  d.model = "Samsung SSD 970 EVO Plus 1TB";
  d.capacityBytes = 1000204886016;
  d.freeBytes = 400000000000;
  d.type = DriveType::nvme;
  d.serialNumber = "S4EWNX0R123456";
  d.healthPercent = 97.0;
  d.status = HealthStatus::good;
  d.temperature = 41;
  d.issues = {"first", "second"};
  d.usedPercent = 60.0;
  // The doubled braces make a JSON object with one member. A single pair around two strings would
  // make a two-element array.
  d.rawSmartData = Json{{"model_name", "Samsung SSD 970 EVO Plus 1TB"}};
  d.hasPartition = true;
  d.hasFileSystem = true;
  d.healthSource = HealthSource::smartctl;
  d.pcieGen = 3;
  d.physicalDiskNumber = 0;
  return d;
}

TEST(DriveInfoJson, AllThirtyKeysInOrder) {
  const Json j = sampleDrive().toJson();
  // The order is part of the check, so a new field needs its key added here at the place where
  // toJson writes it.
  const std::vector<std::string> expected = {"letter",
                                             "model",
                                             "capacityBytes",
                                             "freeBytes",
                                             "type",
                                             "serialNumber",
                                             "healthPercent",
                                             "status",
                                             "temperature",
                                             "issues",
                                             "speedHealthPercent",
                                             "combinedHealthPercent",
                                             "isTooFull",
                                             "usedPercent",
                                             "speedResult",
                                             "rawSmartData",
                                             "hasPartition",
                                             "hasFileSystem",
                                             "cdiComparison",
                                             "healthEstimated",
                                             "healthSource",
                                             "latencyAvgMs",
                                             "latencyP95Ms",
                                             "speedAvgMbps",
                                             "zoneLatencyMs",
                                             "zoneSpeedMbps",
                                             "pcieGen",
                                             "isUsbBridge",
                                             "isUsbFlash",
                                             "physicalDiskNumber",
                                             "volumeBytes"};
  EXPECT_EQ(recordKeys(j), expected);
  EXPECT_EQ(j["type"], "nvme");
  EXPECT_EQ(j["status"], "good");
  EXPECT_EQ(j["capacityBytes"], 1000204886016);
  EXPECT_EQ(j["issues"], Json({"first", "second"}));
  EXPECT_EQ(j["rawSmartData"]["model_name"], "Samsung SSD 970 EVO Plus 1TB");
  EXPECT_EQ(j["pcieGen"], 3);
  // Disk number 0 is a real value and must not be written as null, as a truthiness test on the
  // number would do.
  EXPECT_EQ(j["physicalDiskNumber"], 0);
  // Unset optionals are still written, as null. The key comparison above already proves that these
  // keys exist, which matters because operator[] on a const Json must not be given a missing key.
  for (const char* absent : {"speedHealthPercent", "combinedHealthPercent", "speedResult",
                             "cdiComparison", "latencyAvgMs", "zoneSpeedMbps"}) {
    EXPECT_TRUE(j[absent].is_null()) << absent;
  }
  // Compares the text because a JSON 97 and 97.0 are equal as numbers. The dump shows that the
  // value stays floating-point in the output.
  EXPECT_EQ(j["healthPercent"].dump(), "97.0");
}

// A drive given only a letter and a model relies on the defaults for everything else: status is
// written as the word "unknown", while health, its source and the raw data are null.
TEST(DriveInfoJson, UnknownHealthIsNull) {
  const DriveInfo d{.letter = "-", .model = "Unknown Drive"};
  const Json j = d.toJson();
  EXPECT_TRUE(j["healthPercent"].is_null());
  EXPECT_EQ(j["status"], "unknown");
  EXPECT_TRUE(j["healthSource"].is_null());
  EXPECT_TRUE(j["rawSmartData"].is_null());
}

// Uses the fixed instant, not the clock, so two separate calls give equal results. The tests below
// depend on that when they compare a stored result with a fresh one.
SpeedTestResult sampleSpeed() {
  SpeedTestResult s;
  s.sequentialReadMbps = 2100.5;
  s.randomLatencyAvgMs = 0.12;
  s.speedHealthPercent = 100.0;
  s.testedAt = kInstant;
  s.drivePath = "\\\\.\\PhysicalDrive1";
  s.zoneSequentialMbps = {2000.0, 2200.0};
  s.zoneRandomLatencyMs = {0.1, 0.14};
  return s;
}

TEST(SpeedTestResultJson, KeysInOrderAndUtcTime) {
  const Json j = sampleSpeed().toJson();
  const std::vector<std::string> expected = {
      "sequentialReadMbps",  "randomLatencyAvgMs",  "randomLatencyP95Ms",
      "randomLatencyP99Ms",  "speedHealthPercent",  "testedAt",
      "drivePath",           "zoneSequentialMbps",  "zoneRandomLatencyMs",
      "overallAvgLatencyMs", "overallP95LatencyMs", "overallAvgSpeedMbps"};
  EXPECT_EQ(recordKeys(j), expected);
  // The instant is written in UTC whatever the machine's zone.
  EXPECT_EQ(j["testedAt"], "2025-03-07T13:05:09.123456Z");
  // The C++ literal is escaped; the value itself is \\.\PhysicalDrive1, with two leading
  // backslashes.
  EXPECT_EQ(j["drivePath"], "\\\\.\\PhysicalDrive1");
  EXPECT_EQ(j["zoneSequentialMbps"], Json({2000.0, 2200.0}));

  DriveInfo d;
  d.speedResult = sampleSpeed();
  // The nested result must have exactly the layout of a standalone one, so readers can handle both
  // in the same way.
  EXPECT_EQ(d.toJson()["speedResult"], j);
}

TEST(DriveInfoCopyWith, ReplacesGivenValuesOnly) {
  const DriveInfo before = sampleDrive();
  // An empty argument set must give back an equal drive. Comparing the JSON forms covers each
  // field that toJson writes.
  const DriveInfo same = before.copyWith({});
  EXPECT_EQ(same.toJson(), before.toJson());

  // A null (empty) value keeps the old field: copy-with cannot clear.
  const DriveInfo keepStatus = before.copyWith({.status = std::nullopt});
  EXPECT_EQ(keepStatus.status, HealthStatus::good);

  // Designated initializers must follow the declaration order of the argument struct, so a new
  // entry has to go in its declared position or this will not compile.
  const DriveInfo after = before.copyWith({.healthEstimated = true,
                                           .healthPercent = 71.5,
                                           .healthSource = HealthSource::cdi,
                                           .issues = std::vector<std::string>{"slow"},
                                           .latencyAvgMs = 0.4,
                                           .latencyP95Ms = 0.9,
                                           .speedAvgMbps = 1800.0,
                                           .speedHealthPercent = 85.0,
                                           .speedResult = sampleSpeed(),
                                           .status = HealthStatus::bad,
                                           .zoneLatencyMs = std::vector<double>{0.3, 0.5},
                                           .zoneSpeedMbps = std::vector<double>{1700.0}});
  EXPECT_TRUE(after.healthEstimated);
  EXPECT_EQ(after.healthPercent, 71.5);
  EXPECT_EQ(after.healthSource, HealthSource::cdi);
  EXPECT_EQ(after.issues, std::vector<std::string>{"slow"});
  EXPECT_EQ(after.latencyAvgMs, 0.4);
  EXPECT_EQ(after.latencyP95Ms, 0.9);
  EXPECT_EQ(after.speedAvgMbps, 1800.0);
  EXPECT_EQ(after.speedHealthPercent, 85.0);
  // Comparing the optional with a plain value also checks that it is filled, since an empty
  // optional never equals a value.
  EXPECT_EQ(after.speedResult, sampleSpeed());
  EXPECT_EQ(after.status, HealthStatus::bad);
  EXPECT_EQ(after.zoneLatencyMs, (std::vector<double>{0.3, 0.5}));
  EXPECT_EQ(after.zoneSpeedMbps, std::vector<double>{1700.0});
  // Everything else untouched.
  EXPECT_EQ(after.letter, before.letter);
  EXPECT_EQ(after.serialNumber, before.serialNumber);
  EXPECT_EQ(after.rawSmartData, before.rawSmartData);
  EXPECT_EQ(after.pcieGen, before.pcieGen);
  EXPECT_EQ(before.status, HealthStatus::good);  // the original is not changed
}

TEST(SmartAttributeValue, EqualityAndHashOverAllFields) {
  const SmartAttribute a{5, "Reallocated_Sector_Ct", 100, 100, 10, 11, "PO--CK"};
  SmartAttribute b = a;
  EXPECT_EQ(a, b);
  // Equal values must hash alike for unordered containers to work. Unequal hashes are not asserted
  // anywhere, because collisions are allowed.
  EXPECT_EQ(std::hash<SmartAttribute>{}(a), std::hash<SmartAttribute>{}(b));
  b.flags = "PO--C-";
  EXPECT_NE(a, b);

  // Starts with two entries, a and b, which differ only in flags.
  std::unordered_set<SmartAttribute> set{a, b};
  // One change for each field, each to a value that differs from both a and b. A field added to
  // SmartAttribute needs its own entry here, and the final count then goes up by one.
  const std::vector<void (*)(SmartAttribute&)> changes = {
      [](SmartAttribute& c) { c.id = 6; },         [](SmartAttribute& c) { c.name = "Other"; },
      [](SmartAttribute& c) { c.value = 99; },     [](SmartAttribute& c) { c.worst = 99; },
      [](SmartAttribute& c) { c.threshold = 11; }, [](SmartAttribute& c) { c.rawValue = 12; },
      [](SmartAttribute& c) { c.flags = "x"; }};
  for (size_t field = 0; field < changes.size(); ++field) {
    // Starts from a fresh copy each time, so every variant differs from a in exactly one field and
    // no two variants are equal.
    SmartAttribute c = a;
    changes[field](c);
    EXPECT_NE(a, c) << field;
    set.insert(c);
  }
  // 2 starting entries plus 7 variants make 9. If equality ignored a field, its variant would
  // count as a duplicate and the set would be smaller.
  EXPECT_EQ(set.size(), 9u);
}

TEST(BatteryInfoJson, NoBatteryValue) {
  const Json j = BatteryInfo::none().toJson();
  // Matching the whole text fixes key order, the 0.0 form of the percentage, the empty list and
  // the nulls all at once. The adjacent raw strings join into one literal without line breaks.
  EXPECT_EQ(j.dump(),
            R"({"exists":false,"capacityPercent":0.0,"status":"unknown","cycleCount":0,)"
            R"("designCapacityMwh":0,"currentCapacityMwh":0,"issues":[],"batteryName":null,)"
            R"("batteryManufacturer":null,"batterySerialNumber":null,"laptopModel":null})");

  BatteryInfo b;
  b.exists = true;
  b.capacityPercent = 83.4;
  b.status = HealthStatus::good;
  b.batteryName = "DELL 7FHHV";
  EXPECT_EQ(b.toJson()["batteryName"], "DELL 7FHHV");
  EXPECT_EQ(b.toJson()["status"], "good");
}

TEST(ScanResultJson, LayoutAndTruncatedDuration) {
  ScanResult r;
  // The second drive is entirely default, which shows that a drive without data still takes its
  // place in the list.
  r.drives = {sampleDrive(), DriveInfo{}};
  r.scannedAt = kInstant;
  // 1999 microseconds is 1.999 ms; the duration is cut to whole milliseconds, so 1 is expected
  // where rounding would give 2.
  r.duration = microseconds{1999};
  r.machineName = "DESKTOP-1";
  // Filled by position, so the order of these texts has to match the member order. The osName
  // check below catches a shift.
  r.systemInfo = {"Intel(R) Core(TM) i5", "2.40 GHz", "16 GB", "Windows 11 Pro", "22631"};
  const Json j = r.toJson();
  EXPECT_EQ(recordKeys(j), (std::vector<std::string>{"drives", "battery", "scannedAt", "scanDurationMs",
                                                 "machineName", "bhTag", "systemInfo"}));
  EXPECT_EQ(j["scanDurationMs"], 1);
  EXPECT_EQ(j["scannedAt"], "2025-03-07T13:05:09.123456Z");
  EXPECT_TRUE(j["bhTag"].is_null());
  // Stops the test if the list is short, since indexing a const JSON array past its end is
  // undefined.
  ASSERT_EQ(j["drives"].size(), 2u);
  EXPECT_EQ(j["drives"][0], sampleDrive().toJson());
  // No battery was set on this result, so its default has to be the same as the no-battery value.
  EXPECT_EQ(j["battery"], BatteryInfo::none().toJson());
  EXPECT_EQ(recordKeys(j["systemInfo"]), (std::vector<std::string>{"cpuName", "cpuSpeed", "ramCapacity",
                                                               "osName", "buildVersion"}));
  EXPECT_EQ(j["systemInfo"]["osName"], "Windows 11 Pro");

  r.bhTag = "BH12345";
  EXPECT_EQ(r.toJson()["bhTag"], "BH12345");
}

// Looks only for fragments, so the wording and order of the text may change freely. The enum parts
// have to use the prefixed log form, and the percentage has to keep its decimal.
TEST(TextForms, NameTheMainFields) {
  const std::string drive = sampleDrive().toString();
  EXPECT_NE(drive.find("C:"), std::string::npos);
  EXPECT_NE(drive.find("DriveType.nvme"), std::string::npos);
  EXPECT_NE(drive.find("HealthStatus.good"), std::string::npos);
  EXPECT_NE(drive.find("97.0"), std::string::npos);
  EXPECT_NE(BatteryInfo::none().toString().find("HealthStatus.unknown"), std::string::npos);
}

}  // namespace
}  // namespace corvell
