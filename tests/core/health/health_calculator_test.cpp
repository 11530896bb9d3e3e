/*
 * Checks how SMART figures become a health percentage, a status, a list of issues and a note of
 * whether the rating is an estimate. Small builders make smartctl maps whose device and rotation
 * fields decide which rule calculateHealth applies, and tables of cases pass through expectRule.
 * Further tests cover the helpers that rating leans on, the separate calculation from Cdi values,
 * and the answer given when there is no SMART data. Expected figures follow from fixed costs per
 * fault or per percent of wear, so changing one cost moves several cases, often across a status
 * band too.
 */
#include "core/health/health_calculator.h"

#include <gtest/gtest.h>

#include <QDir>

#include "core/smart/smart_parser.h"
#include "support/test_support.h"

namespace corvell {
namespace {

using Issues = std::vector<std::string>;

// The raw figure needs 64 bits: drives pack several numbers into it, and the temperature case
// below uses 0x3000110024.
struct Row {
  int id;
  int value;
  std::int64_t raw;
};

// An ATA map as the normaliser leaves it, rows in the shape smartctl prints.
Json ataMap(std::initializer_list<Row> rows, Json extra = Json::object()) {
  // Starts as an explicit array so that a call without rows gives an empty table and not null.
  Json table = Json::array();
  for (const Row& r : rows) {
    // "worst" repeats the value and "thresh" is 0, so cases differ only in value and raw figure.
    table.push_back({{"id", r.id},
                     {"name", "Attr" + std::to_string(r.id)},
                     {"value", r.value},
                     {"worst", r.value},
                     {"thresh", 0},
                     {"raw", {{"value", r.raw}, {"string", std::to_string(r.raw)}}}});
  }
  Json map = std::move(extra);
  map["ata_smart_attributes"] = {{"revision", 1}, {"table", std::move(table)}};
  return map;
}

// The nonzero rate makes this a hard disk only as long as no SSD attribute is among the rows; with
// 233 in the table the same map is taken for an SSD.
Json hddMap(std::initializer_list<Row> rows) {
  return ataMap(rows, {{"rotation_rate", 7200}});
}
// A rate of 0 is enough to be rated as an SSD, even with no rows at all.
Json ssdMap(std::initializer_list<Row> rows) {
  return ataMap(rows, {{"rotation_rate", 0}});
}

Json nvmeMap(Json log) {
  Json map = {{"device", {{"type", "nvme"}, {"protocol", "NVMe"}}}};
  // Passing null leaves the log out altogether, which is the "no health log" case; a log that
  // merely lacks a figure is passed as an object.
  if (!log.is_null()) map["nvme_smart_health_information_log"] = std::move(log);
  return map;
}

// Goes through the parser first, so the fixture tests cover reading and rating together, while the
// maps built above skip the parser.
Json fixtureMap(const char* name) {
  return SmartParser::parseSmartctlJson(test::fixture(QString("smartctl/") + name).toStdString());
}

// The expected health may be the result of a calculation, as in 100 - 24.69 * 0.3, because it is
// compared within a small tolerance.
struct RuleCase {
  const char* label;
  Json map;
  double health;
  HealthStatus status;
  bool estimated;
  Issues issues;
};

void expectRule(const RuleCase& c) {
  SCOPED_TRACE(c.label);
  // 50% used stays below the point where the fullness warning joins the issues, so each list holds
  // only what the attributes caused.
  const DriveHealthResult r = calculateHealth(c.map, 50);
  EXPECT_NEAR(r.healthPercent, c.health, 1e-9);
  EXPECT_EQ(r.status, c.status);
  EXPECT_EQ(r.healthEstimated, c.estimated);
  EXPECT_EQ(r.issues, c.issues);
  EXPECT_EQ(r.healthSource, HealthSource::smartctl);
}

TEST(NvmeRule, PercentageUsedAndMediaErrors) {
  // Health is 100 less the percentage used less 5 for each media error, those errors costing 25 at
  // most: 3% and 2 errors give 100 - 3 - 10 = 87, and 100 errors give 97 - 25 = 72. The result
  // stops at 1, as 255% shows, which leaves 0 for a drive that cannot be rated. A missing error
  // count costs nothing, but a missing percentage used makes the drive unknown.
  const RuleCase cases[] = {
      {"worn 3%",
       nvmeMap({{"percentage_used", 3}, {"media_errors", 0}}),
       97,
       HealthStatus::good,
       false,
       {}},
      {"1 media error",
       nvmeMap({{"percentage_used", 3}, {"media_errors", 1}}),
       92,
       HealthStatus::good,
       false,
       {"NVMe media errors: 1"}},
      {"2 media errors",
       nvmeMap({{"percentage_used", 3}, {"media_errors", 2}}),
       87,
       HealthStatus::caution,
       false,
       {"NVMe media errors: 2"}},
      {"penalty capped at 25",
       nvmeMap({{"percentage_used", 3}, {"media_errors", 100}}),
       72,
       HealthStatus::bad,
       false,
       {"NVMe media errors: 100"}},
      {"media errors missing",
       nvmeMap({{"percentage_used", 10}}),
       90,
       HealthStatus::good,
       false,
       {}},
      {"past rated life", nvmeMap({{"percentage_used", 255}}), 1, HealthStatus::bad, false, {}},
      {"no health log",
       nvmeMap(nullptr),
       0,
       HealthStatus::unknown,
       true,
       {"NVMe health log unavailable"}},
      {"no percentage used",
       nvmeMap({{"media_errors", 0}}),
       0,
       HealthStatus::unknown,
       true,
       {"percentage_used unavailable"}},
      {"null percentage used",
       nvmeMap({{"percentage_used", nullptr}}),
       0,
       HealthStatus::unknown,
       true,
       {"percentage_used unavailable"}},
  };
  for (const auto& c : cases) expectRule(c);

  // Behind a bridge that passes only ATA attributes the SSD rule rates the drive.
  Json bridged = ataMap({{177, 90, 12}});
  // The protocol still says NVMe, but there is no health log and there is an attribute table.
  // Attribute 177 at 90 means 10% worn, at 0.3 points each, so 97.
  bridged["device"] = {{"type", "sntasmedia"}, {"protocol", "NVMe"}};
  expectRule({"bridged", bridged, 97, HealthStatus::good, false, {}});
}

TEST(HardDiskRule, SectorCountsAndCounters) {
  // Attribute 5 costs 2 points a sector up to 10, then 0.3 for each further one, and 50 at most:
  // 11 give 100 - 20 - 0.3 = 79.7, 100 give 100 - 20 - 27 = 53. Pending and uncorrectable sectors
  // cost 3 each, pending 40 at most. Attribute 5 counts without its high word, so 65536 + 3 is 3
  // sectors; the CRC count is taken whole and costs 5 once above 50. Issues come in the rule's
  // order, not the table's.
  const RuleCase cases[] = {
      {"clean",
       hddMap({{5, 200, 0}, {197, 200, 0}, {198, 100, 0}}),
       100,
       HealthStatus::good,
       false,
       {}},
      {"5 reallocated",
       hddMap({{5, 200, 5}}),
       90,
       HealthStatus::good,
       false,
       {"Reallocated sectors: 5"}},
      {"11 reallocated",
       hddMap({{5, 199, 11}}),
       79.7,
       HealthStatus::bad,
       false,
       {"Reallocated sectors: 11"}},
      {"100 reallocated",
       hddMap({{5, 150, 100}}),
       53,
       HealthStatus::bad,
       false,
       {"Reallocated sectors: 100"}},
      {"500 reallocated",
       hddMap({{5, 100, 500}}),
       50,
       HealthStatus::bad,
       false,
       {"Reallocated sectors: 500"}},
      {"high word ignored",
       hddMap({{5, 200, 65536 + 3}}),
       94,
       HealthStatus::good,
       false,
       {"Reallocated sectors: 3"}},
      {"pending and uncorrectable",
       hddMap({{197, 200, 2}, {198, 200, 1}}),
       91,
       HealthStatus::good,
       false,
       {"Pending sectors: 2", "Uncorrectable sectors: 1"}},
      {"pending capped at 40",
       hddMap({{197, 200, 1000}}),
       60,
       HealthStatus::bad,
       false,
       {"Pending sectors: 1000"}},
      {"50 CRC errors are tolerated", hddMap({{199, 200, 50}}), 100, HealthStatus::good, false, {}},
      {"51 CRC errors",
       hddMap({{199, 200, 51}}),
       95,
       HealthStatus::good,
       false,
       {"CRC errors: 51"}},
      {"CRC count not reduced",
       hddMap({{199, 200, 65536 + 3}}),
       95,
       HealthStatus::good,
       false,
       {"CRC errors: 65539"}},
      {"old but free",
       hddMap({{9, 60, 30001}}),
       100,
       HealthStatus::good,
       false,
       {"High power-on hours: 30001"}},
      {"30000 hours", hddMap({{9, 60, 30000}}), 100, HealthStatus::good, false, {}},
      {"table order of issues",
       hddMap({{9, 60, 40000}, {198, 200, 1}, {5, 200, 1}}),
       95,
       HealthStatus::good,
       false,
       {"Reallocated sectors: 1", "Uncorrectable sectors: 1", "High power-on hours: 40000"}},
      {"floor of 1",
       hddMap({{5, 100, 500}, {197, 100, 100}, {198, 100, 100}}),
       1,
       HealthStatus::bad,
       false,
       {"Reallocated sectors: 500", "Pending sectors: 100", "Uncorrectable sectors: 100"}},
  };
  for (const auto& c : cases) expectRule(c);
}

TEST(SataSsdRule, ErrorCounters) {
  // A reallocated sector costs 0.5 here against 2 on a hard disk, so 4 of them leave 98, and the
  // loss stops at 30. Unlike there the count is not reduced, hence 65539. No table here has a wear
  // attribute, so every rating is marked as an estimate.
  const RuleCase cases[] = {
      {"program fails capped at 25",
       ssdMap({{171, 100, 10}}),
       75,
       HealthStatus::bad,
       true,
       {"Program fail count: 10"}},
      {"erase fails",
       ssdMap({{172, 100, 1}}),
       95,
       HealthStatus::good,
       true,
       {"Erase fail count: 1"}},
      {"reallocated",
       ssdMap({{5, 100, 4}}),
       98,
       HealthStatus::good,
       true,
       {"Reallocated sectors: 4"}},
      {"reallocated not reduced, capped",
       ssdMap({{5, 100, 65536 + 3}}),
       70,
       HealthStatus::bad,
       true,
       {"Reallocated sectors: 65539"}},
      {"every counter in order",
       ssdMap({{188, 100, 10}, {187, 100, 2}, {198, 100, 1}, {197, 100, 1}, {5, 100, 2}}),
       91,
       HealthStatus::good,
       true,
       {"Reallocated sectors: 2", "Pending sectors: 1", "Uncorrectable sectors: 1",
        "Uncorrectable errors: 2", "Command timeouts: 10"}},
  };
  for (const auto& c : cases) expectRule(c);
}

TEST(SataSsdRule, WearChain) {
  Json marvell = ssdMap({{168, 100, 270}, {241, 100, 12345}});
  marvell["model_family"] = "Marvell based SanDisk SSDs";
  marvell["model_name"] = "SanDisk SDSSDA240G";
  // Without attribute 168 the bytes written, 241, are the wear figure. The map before this one has
  // both, and there the erase count is used.
  Json marvellTbw = ssdMap({{241, 100, 12345}});
  marvellTbw["model_family"] = "Marvell based SanDisk SSDs";
  marvellTbw["model_name"] = "SanDisk SDSSDA240G";

  // Each percent of life used costs 0.3 points, so a fully worn drive still keeps 70: 177 at 95
  // gives 100 - 5 * 0.3 = 98.5. Of 231, 233 and a 169 below 100 the lowest counts; 177 is asked
  // only when none of them gives a life. Figures out of range are passed over, and a rated cycle
  // count of 0 drops the erase figure, which it would have to divide. Any usable wear figure
  // clears the estimate flag.
  const RuleCase cases[] = {
      {"no wear attribute", ssdMap({}), 100, HealthStatus::good, true, {}},
      {"169 at 100 is no indicator", ssdMap({{169, 100, 0}}), 100, HealthStatus::good, true, {}},
      {"169 at 99", ssdMap({{169, 99, 0}}), 99.7, HealthStatus::good, false, {}},
      {"lowest of 231 and 233",
       ssdMap({{231, 90, 0}, {233, 70, 0}}),
       91,
       HealthStatus::good,
       false,
       {}},
      {"169 lowers the life too",
       ssdMap({{231, 90, 0}, {169, 50, 0}}),
       85,
       HealthStatus::caution,
       false,
       {}},
      {"177 only without 231/233/169",
       ssdMap({{177, 95, 61}}),
       98.5,
       HealthStatus::good,
       false,
       {}},
      {"177 ignored when life is known",
       ssdMap({{233, 90, 0}, {177, 10, 0}}),
       97,
       HealthStatus::good,
       false,
       {}},
      {"231 out of range", ssdMap({{231, 253, 0}}), 100, HealthStatus::good, true, {}},
      {"230 normalised", ssdMap({{230, 50, 0}}), 85, HealthStatus::caution, false, {}},
      {"230 at 100 reads raw", ssdMap({{230, 100, 80}}), 94, HealthStatus::good, false, {}},
      {"230 at 100 with raw out of range",
       ssdMap({{230, 100, 500}}),
       100,
       HealthStatus::good,
       true,
       {}},
      {"232 normalised", ssdMap({{232, 60, 0}}), 88, HealthStatus::caution, false, {}},
      {"232 raw when normalised is out of range",
       ssdMap({{232, 200, 50}}),
       85,
       HealthStatus::caution,
       false,
       {}},
      {"232 raw 0 is no indicator", ssdMap({{232, 200, 0}}), 100, HealthStatus::good, true, {}},
      {"avg erase against default 1500",
       ssdMap({{167, 100, 300}}),
       94,
       HealthStatus::good,
       false,
       {"Wear (avg erase): 300/1500 P/E cycles (20.0%)"}},
      {"avg erase against 168",
       ssdMap({{167, 100, 300}, {168, 100, 600}}),
       85,
       HealthStatus::caution,
       false,
       {"Wear (avg erase): 300/600 P/E cycles (50.0%)"}},
      {"avg erase capped at 100%",
       ssdMap({{167, 100, 5000}}),
       70,
       HealthStatus::bad,
       false,
       {"Wear (avg erase): 5000/1500 P/E cycles (100.0%)"}},
      {"rated cycles 0",
       ssdMap({{167, 100, 300}, {168, 100, 0}}),
       100,
       HealthStatus::good,
       true,
       {}},
      {"Marvell max erase",
       marvell,
       85,
       HealthStatus::caution,
       false,
       {"Marvell wear: max_erase=270/540 P/E (50.0%)"}},
      {"Marvell bytes written",
       marvellTbw,
       100 - 24.69 * 0.3,
       HealthStatus::good,
       false,
       {"Marvell TBW wear: 12345GiB/50000 GiB (24.7%)"}},
      // Without "model_family" (the normalised map never has it) 168 is a rated cycle count.
      {"no family, no Marvell stage",
       ssdMap({{168, 100, 270}, {167, 100, 27}}),
       97,
       HealthStatus::good,
       false,
       {"Wear (avg erase): 27/270 P/E cycles (10.0%)"}},
      {"counters and wear add up",
       ssdMap({{187, 100, 4}, {177, 95, 61}}),
       96.5,
       HealthStatus::good,
       false,
       {"Uncorrectable errors: 4"}},
  };
  // In the Marvell cases 270 of 540 cycles is 50%, so 15 points, and 12345 of 50000 GiB is 24.69%,
  // so 7.407 points. The issue text rounds that to 24.7, but the health is worked out from the
  // unrounded figure.
  for (const auto& c : cases) expectRule(c);
}

TEST(CalculateHealth, FullnessOnlyWarns) {
  const Json map = ssdMap({{177, 95, 0}});
  EXPECT_TRUE(calculateHealth(map, 80.0).issues.empty());
  // The warning comes last and costs nothing: the 98 is the price of the one reallocated sector
  // alone.
  const DriveHealthResult full = calculateHealth(hddMap({{5, 200, 1}}), 80.1);
  EXPECT_EQ(full.issues, (Issues{"Reallocated sectors: 1", kOverFullIssue}));
  EXPECT_EQ(full.healthPercent, 98);
  // Pins the full wording, because calculateHealthFromCdi reports fullness with a shorter text.
  EXPECT_EQ(std::string(kOverFullIssue),
            "Drive is over 80% full. Excessive wear risk. Free up space or upgrade.");
}

TEST(CalculateHealth, RatesFixtures) {
  struct Case {
    const char* file;
    DriveType type;
    double health;
    HealthStatus status;
    bool estimated;
    int temperature;
    Issues issues;
    bool usable;
  };
  // The hard disk's 73.7 is 100 - 20.3 for 11 reallocated sectors - 6 for 2 pending ones; its long
  // running time is listed but costs nothing. The SATA SSD loses 2 for its 4 uncorrectable errors
  // and 1.5 for wear.
  const Case cases[] = {
      {"nvme.json",
       DriveType::nvme,
       87,
       HealthStatus::caution,
       false,
       41,
       {"NVMe media errors: 2"},
       true},
      {"sata_ssd.json",
       DriveType::sataSsd,
       96.5,
       HealthStatus::good,
       false,
       33,
       {"Uncorrectable errors: 4"},
       true},
      {"hdd_reallocated.json",
       DriveType::hdd,
       73.7,
       HealthStatus::bad,
       false,
       36,
       {"Reallocated sectors: 11", "Pending sectors: 2", "High power-on hours: 31024"},
       true},
      // Nothing to rate: the SSD rule's untouched 100, flagged as an estimate.
      {"usb_bridge_no_smart.json", DriveType::unknown, 100, HealthStatus::good, true, 0, {}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    const Json map = fixtureMap(c.file);
    EXPECT_EQ(detectDriveType(map), c.type);
    const DriveHealthResult r = calculateHealth(map, 42.0);
    EXPECT_NEAR(r.healthPercent, c.health, 1e-9);
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.healthEstimated, c.estimated);
    EXPECT_EQ(r.temperature, c.temperature);
    EXPECT_EQ(r.issues, c.issues);
    // A caller needs this check besides the rating: the bridge without SMART data rates 100 and
    // good, and apart from the estimate flag nothing in that result says that no figure was read.
    EXPECT_EQ(hasUsableSmartData(map), c.usable);
  }
  // Checks the printed form, which the tolerance used elsewhere would not: a result a hair below
  // 79.7 would pass there but could print a long tail of digits.
  EXPECT_EQ(formatDouble(calculateHealth(hddMap({{5, 199, 11}}), 0).healthPercent), "79.7");
}

TEST(DetectDriveType, FirstMatchWins) {
  struct Case {
    const char* label;
    Json map;
    DriveType expected;
  };
  // NVMe is looked for first, so it wins over a rate of 7200, and "NVMe" may be just a part of the
  // type. SSD signs come before the spinning rate: "Solid State Disk" at 5400 is still an SSD. A
  // missing or negative rate says nothing by itself; then an attribute such as 3 or 200 is needed
  // to call the drive a hard disk.
  const Case cases[] = {
      {"protocol", {{"device", {{"protocol", "NVMe"}}}, {"rotation_rate", 7200}}, DriveType::nvme},
      {"type", {{"device", {{"type", "sntrealtek,NVMe"}, {"protocol", "SCSI"}}}}, DriveType::nvme},
      {"rotation 0", {{"rotation_rate", 0}}, DriveType::sataSsd},
      {"SSD attribute", hddMap({{233, 99, 0}}), DriveType::sataSsd},
      {"attr_id counts",
       {{"ata_smart_attributes", {{"table", {{{"attr_id", 177}}}}}}},
       DriveType::sataSsd},
      {"model ssd", {{"model_name", "Crucial_CT500MX500SSD1"}}, DriveType::sataSsd},
      {"model solid",
       {{"model_name", "Solid State Disk"}, {"rotation_rate", 5400}},
       DriveType::sataSsd},
      {"model nand", {{"model_name", "64GB NAND"}}, DriveType::sataSsd},
      {"no rate, spin-up attribute", ataMap({{3, 171, 4425}}), DriveType::hdd},
      {"negative rate, attribute 200", ataMap({{200, 200, 0}}, {{"rotation_rate", -1}}),
       DriveType::hdd},
      {"no rate, nothing telling", ataMap({{9, 99, 100}}), DriveType::unknown},
      {"empty", Json::object(), DriveType::unknown},
      {"spinning", {{"rotation_rate", 5400}}, DriveType::hdd},
      {"device not an object", {{"device", "nvme"}}, DriveType::unknown},
  };
  for (const auto& c : cases) EXPECT_EQ(detectDriveType(c.map), c.expected) << c.label;
}

TEST(ExtractTemperature, SourcesInOrder) {
  struct Case {
    const char* label;
    Json map;
    DriveType type;
    int expected;
  };
  // Used for two drive types below, to show that the same log gives 45 for NVMe and is not read
  // for a SATA SSD.
  const Json nvmeLog = {{"nvme_smart_health_information_log", {{"temperature", 318}}}};
  // A log value above 273 is taken as kelvin, so 318 - 273 = 45, while 45 and 273 itself stay as
  // they are. Attribute 194 keeps the temperature in its lowest byte: 0x3000110024 ends in 0x24,
  // which is 36. With no source the answer is 0, so 0 also stands for "not known".
  const Case cases[] = {
      {"current truncated", {{"temperature", {{"current", 41.9}}}}, DriveType::hdd, 41},
      {"current before log",
       {{"temperature", {{"current", 30}}},
        {"nvme_smart_health_information_log", {{"temperature", 318}}}},
       DriveType::nvme,
       30},
      {"kelvin", nvmeLog, DriveType::nvme, 45},
      {"already celsius",
       {{"nvme_smart_health_information_log", {{"temperature", 45}}}},
       DriveType::nvme,
       45},
      {"273 kept",
       {{"nvme_smart_health_information_log", {{"temperature", 273}}}},
       DriveType::nvme,
       273},
      {"log only for NVMe", nvmeLog, DriveType::sataSsd, 0},
      {"attribute 194 low byte", hddMap({{194, 107, 0x3000110024}}), DriveType::hdd, 36},
      {"nothing", Json::object(), DriveType::unknown, 0},
      {"null current falls through", {{"temperature", {{"current", nullptr}}}}, DriveType::hdd, 0},
  };
  for (const auto& c : cases) EXPECT_EQ(extractTemperature(c.map, c.type), c.expected) << c.label;
}

TEST(HealthRules, WrongJsonTypesRaiseTypeError) {
  Json ssdNoWear = ssdMap({});
  Json badFamily = ssdNoWear;
  badFamily["model_family"] = 5;
  Json badId = ssdMap({});
  // The inner braces hold one pair and so make an object; the outer ones make the table an array
  // with that single row.
  badId["ata_smart_attributes"]["table"] = {{{"id", "5"}}};
  Json badAttrId = hddMap({});
  // A null "id" sends the reader on to "attr_id", where 5.0 is refused because it is a
  // floating-point number and not an integer.
  badAttrId["ata_smart_attributes"]["table"] = {{{"id", nullptr}, {"attr_id", 5.0}}};

  // Half a media error is refused, not cut to 2, although a fractional "current" temperature is
  // accepted and truncated.
  const std::pair<const char*, Json> cases[] = {
      {"row id", badId},
      {"row attr_id", badAttrId},
      {"percentage_used", nvmeMap({{"percentage_used", "3"}})},
      {"media_errors", nvmeMap({{"percentage_used", 3}, {"media_errors", 2.5}})},
      {"current", {{"temperature", {{"current", "40"}}}, {"rotation_rate", 0}}},
      {"nvme temperature", nvmeMap({{"percentage_used", 3}, {"temperature", "hot"}})},
      {"rotation_rate", {{"rotation_rate", "7200"}}},
      {"model_family", badFamily},
  };
  for (const auto& [label, map] : cases) {
    EXPECT_THROW(calculateHealth(map, 0), nlohmann::json::type_error) << label;
  }

  // Figures are read once, before any rule: a bad one raises wherever it sits, even where no
  // rule would reach it. Raw values stay lenient, and a model name is taken in its text form.
  Json wornEarly = ssdMap({{177, 90, 0}});
  wornEarly["model_family"] = 5;
  EXPECT_THROW(calculateHealth(wornEarly, 0), nlohmann::json::type_error);
  Json textValue = ssdMap({});
  textValue["ata_smart_attributes"]["table"] = {{{"id", 231}, {"value", "abc"}}};
  EXPECT_THROW(calculateHealth(textValue, 0), nlohmann::json::type_error);
  Json oddRaw = ssdMap({});
  oddRaw["ata_smart_attributes"]["table"] = {
      {{"id", 231}, {"value", nullptr}, {"raw", {{"value", {1, 2}}}}},
      {{"id", 5}, {"value", 1}, {"raw", true}},
      "not a row"};
  // The row that is plain text is skipped. A raw value of true counts as no reallocated sectors;
  // read as 1 it would cost another 0.5 and the health would be 69.5.
  const DriveHealthResult odd = calculateHealth(oddRaw, 0);
  EXPECT_NEAR(odd.healthPercent, 70, 1e-9);  // 231 without a value counts as 0 life
  EXPECT_EQ(detectDriveType(Json{{"model_name", 12345}}), DriveType::unknown);
}

TEST(CalculateHealthFromCdi, Rules) {
  struct Case {
    const char* label;
    std::map<int, int> values;
    DriveType type;
    std::map<int, int> counts;
    double used;
    double health;
    HealthStatus status;
    Issues issues;
  };
  // Counts cost what they do in the smartctl rules, except that a hard disk's reallocated sectors
  // have no cap: 500 would take 167 points, so the floor of 1 holds. A count is ignored when its
  // attribute's value is 253 but used at 249. For wear the first figure in range wins, not the
  // lowest: 231 and 233 are out of range, so 177 at 80 counts and 169 at 10 is not looked at.
  // Fullness costs points here: 25 at 90% used and 10 at 84%.
  const Case cases[] = {
      {"full SSD",
       {},
       DriveType::sataSsd,
       {},
       90,
       75,
       HealthStatus::bad,
       {"Drive is over 80% full. Excessive wear risk."}},
      {"80% is not over", {}, DriveType::nvme, {}, 80, 100, HealthStatus::good, {}},
      {"hdd 11 reallocated",
       {{5, 199}},
       DriveType::hdd,
       {{5, 11}},
       10,
       79.7,
       HealthStatus::bad,
       {"Reallocated sectors: 11"}},
      {"hdd has no cap",
       {},
       DriveType::hdd,
       {{5, 500}},
       10,
       1,
       HealthStatus::bad,
       {"Reallocated sectors: 500"}},
      {"ssd reallocated capped",
       {},
       DriveType::sataSsd,
       {{5, 100}},
       10,
       70,
       HealthStatus::bad,
       {"Reallocated sectors: 100"}},
      {"unknown type like ssd",
       {},
       DriveType::unknown,
       {{5, 10}},
       10,
       95,
       HealthStatus::good,
       {"Reallocated sectors: 10"}},
      {"count ignored at 250+",
       {{5, 253}, {197, 249}},
       DriveType::hdd,
       {{5, 40}, {197, 2}},
       10,
       94,
       HealthStatus::good,
       {"Pending sectors: 2"}},
      {"sector counts",
       {},
       DriveType::hdd,
       {{197, 20}, {198, 1}, {196, 40}},
       0,
       42,
       HealthStatus::bad,
       {"Pending sectors: 20", "Uncorrectable sectors: 1", "Reallocation events: 40"}},
      {"first life figure in range",
       {{231, 255}, {233, 300}, {177, 80}, {169, 10}},
       DriveType::sataSsd,
       {},
       0,
       94,
       HealthStatus::good,
       {"Wear: 20% life used"}},
      {"full life, no issue", {{231, 100}}, DriveType::nvme, {}, 0, 100, HealthStatus::good, {}},
      {"all together",
       {{177, 90}},
       DriveType::sataSsd,
       {{5, 2}},
       84,
       86,
       HealthStatus::caution,
       {"Reallocated sectors: 2", "Wear: 10% life used",
        "Drive is over 80% full. Excessive wear risk."}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    // The temperature is handed through unchanged, and the result is never an estimate in these
    // cases, not even where both maps are empty.
    const DriveHealthResult r = calculateHealthFromCdi(c.values, c.type, c.counts, 38, c.used);
    EXPECT_NEAR(r.healthPercent, c.health, 1e-9);
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.issues, c.issues);
    EXPECT_EQ(r.temperature, 38);
    EXPECT_FALSE(r.healthEstimated);
    EXPECT_EQ(r.healthSource, HealthSource::cdi);
  }
}

TEST(ResolveHealthWithoutSmartData, FullnessOnlyWithFileSystem) {
  const NoSmartHealth full = resolveHealthWithoutSmartData(true, 80.5);
  // The percentage is absent rather than 0, unlike the unknown result of calculateHealth, so the
  // caller has to test it before use.
  EXPECT_FALSE(full.healthPercent.has_value());
  EXPECT_EQ(full.status, HealthStatus::unknown);
  EXPECT_TRUE(full.healthEstimated);
  EXPECT_EQ(full.healthSource, HealthSource::unavailable);
  EXPECT_EQ(full.fullnessIssue, std::string(kOverFullIssue));
  // Without a file system the used percentage means nothing, so even 95 raises no warning.
  EXPECT_FALSE(resolveHealthWithoutSmartData(false, 95).fullnessIssue.has_value());
  EXPECT_FALSE(resolveHealthWithoutSmartData(true, 80).fullnessIssue.has_value());
}

TEST(HasUsableSmartData, TableOrHealthLog) {
  // The container's shape counts as well as its contents: the table must be a filled array and the
  // log a filled object. A percentage used of 0 is real data, and a root that is not an object
  // answers false instead of throwing.
  const std::pair<const char*, bool> cases[] = {
      {R"({"ata_smart_attributes": {"table": [{"id": 5}]}})", true},
      {R"({"ata_smart_attributes": {"table": []}})", false},
      {R"({"ata_smart_attributes": {"table": {"id": 5}}})", false},
      {R"({"ata_smart_attributes": [{"id": 5}]})", false},
      {R"({"nvme_smart_health_information_log": {"percentage_used": 0}})", true},
      {R"({"nvme_smart_health_information_log": {}})", false},
      {R"({"nvme_smart_health_information_log": [1]})", false},
      {R"({"device": {"type": "scsi"}})", false},
      {R"([])", false},
      {R"(null)", false},
  };
  for (const auto& [text, expected] : cases) {
    EXPECT_EQ(hasUsableSmartData(Json::parse(text)), expected) << text;
  }
}

TEST(WorseStatus, SeverityWithUnknownLowest) {
  using S = HealthStatus;
  EXPECT_EQ(worseStatus(S::unknown, S::caution), S::caution);
  EXPECT_EQ(worseStatus(S::bad, S::caution), S::bad);
  EXPECT_EQ(worseStatus(S::good, S::unknown), S::good);
  EXPECT_EQ(worseStatus(S::caution, S::bad), S::bad);
  EXPECT_EQ(worseStatus(S::unknown, S::unknown), S::unknown);
  // Unknown changes nothing on either side, so a search for the worst of several drives can start
  // from it.
  for (S s : {S::good, S::caution, S::bad, S::unknown}) {
    EXPECT_EQ(worseStatus(s, s), s);
    EXPECT_EQ(worseStatus(s, S::unknown), s);
    EXPECT_EQ(worseStatus(S::unknown, s), s);
  }
}

TEST(DetectUsbFlash, SizeSmartAndModel) {
  // 128 GiB is 2 to the power of 37, so the shift has to be done in 64 bits.
  constexpr std::int64_t kGiB = std::int64_t{1} << 30;
  struct Case {
    std::int64_t capacity;
    bool usable;
    bool usb;
    const char* model;
    bool expected;
  };
  // A drive counts as a flash stick when it is on USB, smaller than 128 GiB, and either gives no
  // usable SMART data or has a flash word in its model. So an SSD by name is still taken for a
  // stick when its SMART data cannot be read, and a readable one is not.
  const Case cases[] = {
      {64 * kGiB, false, false, "SanDisk Cruzer", false},  // not on USB
      {128 * kGiB, false, true, "SanDisk Cruzer", false},  // 137,438,953,472 bytes: too big
      {128 * kGiB - 1, false, true, "Samsung Portable SSD", true},
      {64 * kGiB, false, true, "", true},
      {64 * kGiB, true, true, "Samsung Portable SSD T7", false},
      {64 * kGiB, true, true, "Kingston DataTraveler Flash", true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(detectUsbFlash(c.capacity, c.usable, c.usb, c.model), c.expected)
        << c.capacity << " " << c.model;
  }
}

TEST(HasFlashKeyword, LowerCasedContains) {
  // The words are found in any letter case, with or without a space before "drive", and inside
  // longer names; an empty model matches none.
  for (const char* model :
       {"USB FLASH DRIVE", "ThumbDrive", "Intenso Pen Drive", "Memory Stick", "UDisk 2.0"}) {
    EXPECT_TRUE(hasFlashKeyword(model)) << model;
  }
  for (const char* model : {"WDC WD10EZEX", "Samsung SSD 870", ""}) {
    EXPECT_FALSE(hasFlashKeyword(model)) << model;
  }
}

// Real outputs, when the shared folder is there: every one rates without throwing and the result
// keeps to the bands.
TEST(RealSmartctlSamples, RateWithinBands) {
  const QDir dir(QStringLiteral(CORVELL_SAMPLES_DIR));
  const QStringList files = dir.entryList({"*.json"}, QDir::Files);
  // A folder that does not exist lists no files either, so a machine without the samples skips
  // this test instead of failing it.
  if (files.isEmpty()) GTEST_SKIP() << "no smartctl samples";
  for (const QString& name : files) {
    SCOPED_TRACE(name.toStdString());
    const Json map =
        SmartParser::parseSmartctlJson(test::readFile(dir.filePath(name)).toStdString());
    // Declared outside the macro so that the checks below can read it. A throw ends the test at
    // once, since they would otherwise look at an unfilled result.
    DriveHealthResult r;
    ASSERT_NO_THROW(r = calculateHealth(map, 50));
    // 0 is kept for drives that could not be rated; a rated one never falls below 1, and its
    // status must be the one its percentage gives.
    if (r.status == HealthStatus::unknown) {
      EXPECT_EQ(r.healthPercent, 0);
    } else {
      EXPECT_GE(r.healthPercent, 1);
      EXPECT_LE(r.healthPercent, 100);
      EXPECT_EQ(r.status, healthStatusFromPercent(r.healthPercent));
    }
  }
}

}  // namespace
}  // namespace corvell
