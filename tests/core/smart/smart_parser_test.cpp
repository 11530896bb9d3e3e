#include "core/smart/smart_parser.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFileInfo>

#include "core/health/health_calculator.h"
#include "support/test_support.h"

namespace corvell {
namespace {

using test::fixture;

std::vector<std::string> parsedKeys(const Json& j) {
  std::vector<std::string> keys;
  for (const auto& item : j.items()) keys.push_back(item.key());
  return keys;
}

Json parse(const std::string& text) {
  return SmartParser::parseSmartctlJson(text);
}

Json parseFixture(const char* name) {
  return parse(fixture(QString("smartctl/") + name).toStdString());
}

TEST(ParseSmartctlJson, BadInputGivesEmptyMap) {
  for (const char* text :
       {"", "[]", "null", "42", "\"text\"", "{\"model_name\": ", "not json", "{} trailing"}) {
    const Json out = parse(text);
    EXPECT_TRUE(out.is_object()) << text;
    EXPECT_TRUE(out.empty()) << text;
  }

  // Nested far beyond any real output inside a kept section or the model: copying or printing
  // it used to overflow the stack.
  for (const char* key : {"device", "model_name"}) {
    std::string deep = std::string("{\"") + key + "\":";
    for (int i = 0; i < 100000; ++i) deep += "{\"a\":";
    deep += "1" + std::string(100000, '}') + "}";
    EXPECT_TRUE(parse(deep).empty()) << key;
  }
  // Real output is only a few levels deep and still passes.
  EXPECT_EQ(parse(R"({"device": {"a": {"b": {"c": {"d": 1}}}}})").dump(),
            R"({"device":{"a":{"b":{"c":{"d":1}}}}})");
}

TEST(ParseSmartctlJson, KeepsOnlyTheUsedSections) {
  struct Case {
    const char* input;
    const char* expected;
  };
  const Case cases[] = {
      // model_family stands in for a missing model_name and is not kept itself.
      {R"({"model_family": "X"})", R"({"model_name":"X"})"},
      {R"({"model_name": null, "model_family": "X"})", R"({"model_name":"X"})"},
      {R"({"model_name": "A", "model_family": "X"})", R"({"model_name":"A"})"},
      {R"({"model_name": 12345})", R"({"model_name":"12345"})"},
      // Rotation: integers and decimal texts only.
      {R"({"rotation_rate": "7200"})", R"({"rotation_rate":7200})"},
      {R"({"rotation_rate": "fast"})", R"({})"},
      {R"({"rotation_rate": 7200.0})", R"({})"},
      {R"({"rotation_rate": null})", R"({})"},
      {R"({"rotation_rate": 0})", R"({"rotation_rate":0})"},
      // Sections must be objects.
      {R"({"temperature": 40, "device": "sda", "ata_smart_attributes": []})", R"({})"},
      {R"({"smart_status": {"passed": true}, "serial_number": "S1"})", R"({})"},
      // Gaps are filled from a nested "smartctl" object, after the top-level keys.
      {R"({"model_name": "A", "smartctl": {"device": {"type": "sat"}, "rotation_rate": 0,
          "model_name": "B", "temperature": {"current": 30}}})",
       R"({"model_name":"A","device":{"type":"sat"},"rotation_rate":0,"temperature":{"current":30}})"},
      {R"({"rotation_rate": "x", "smartctl": {"rotation_rate": "5400", "model_family": "F"}})",
       R"({"model_name":"F","rotation_rate":5400})"},
      {R"({"temperature": 40, "smartctl": {"temperature": {"current": 31}}})",
       R"({"temperature":{"current":31}})"},
      {R"({"smartctl": "7.4"})", R"({})"},
  };
  for (const auto& c : cases) EXPECT_EQ(parse(c.input).dump(), c.expected) << c.input;
}

TEST(ParseSmartctlJson, NormalisesFixtures) {
  const Json hdd = parseFixture("hdd_reallocated.json");
  EXPECT_EQ(parsedKeys(hdd), (std::vector<std::string>{"device", "model_name", "rotation_rate",
                                                   "temperature", "ata_smart_attributes"}));
  EXPECT_EQ(hdd["model_name"], "WDC WD10EZEX-08WN4A0");
  EXPECT_EQ(hdd["rotation_rate"], 7200);
  EXPECT_EQ(hdd["ata_smart_attributes"]["table"].size(), 14u);

  const Json nvme = parseFixture("nvme.json");
  EXPECT_EQ(parsedKeys(nvme),
            (std::vector<std::string>{"device", "model_name", "nvme_smart_health_information_log",
                                      "temperature"}));
  EXPECT_EQ(nvme["device"]["protocol"], "NVMe");
  EXPECT_EQ(nvme["nvme_smart_health_information_log"]["percentage_used"], 3);

  const Json ssd = parseFixture("sata_ssd.json");
  EXPECT_EQ(ssd["model_name"], "Samsung SSD 860 EVO 500GB");
  EXPECT_EQ(ssd["rotation_rate"], 0);

  // A USB bridge answering as plain SCSI: only the device survives.
  const Json usb = parseFixture("usb_bridge_no_smart.json");
  EXPECT_EQ(parsedKeys(usb), std::vector<std::string>{"device"});
}

Json withTable(Json rows) {
  return Json{{"ata_smart_attributes", {{"table", std::move(rows)}}}};
}

TEST(ExtractAttributes, RowFields) {
  const Json map = withTable(Json::parse(R"([
    {"id": 5, "name": "Reallocated_Sector_Ct", "value": 100, "worst": 99, "thresh": 10,
     "flags": {"value": 51, "string": "PO--CK "}, "raw": {"value": 65535, "string": "65535"}},
    {"attr_id": 9, "attribute_name": "Power_On_Hours", "value": 97, "threshold": 0,
     "flags": "-O--CK", "raw": 65536},
    {"id": null, "attr_id": 12, "raw": {"value": 65576}},
    {"id": 194, "name": null, "raw": "12"},
    {"id": 197, "raw": {"value": "abc"}},
    {"id": 198, "raw": 1.5},
    {"id": 199},
    {"name": "no number", "raw": 1},
    {"id": 0, "raw": 1},
    "not a row",
    {"id": 9, "name": "Power_On_Hours_Again", "raw": 7}
  ])"));
  const SmartAttributeMap attrs = SmartParser::extractAttributes(map);

  std::vector<int> ids;
  for (const auto& [id, a] : attrs) ids.push_back(id);
  // The second row 9 replaced the first in place.
  EXPECT_EQ(ids, (std::vector<int>{5, 9, 12, 194, 197, 198, 199}));

  const SmartAttribute* a5 = attrs.find(5);
  ASSERT_NE(a5, nullptr);
  EXPECT_EQ(a5->name, "Reallocated_Sector_Ct");
  EXPECT_EQ(a5->value, 100);
  EXPECT_EQ(a5->worst, 99);
  EXPECT_EQ(a5->threshold, 10);
  EXPECT_EQ(a5->rawValue, 65535);
  EXPECT_EQ(a5->flags, R"({"value":51,"string":"PO--CK "})");

  EXPECT_EQ(attrs.find(9)->name, "Power_On_Hours_Again");
  EXPECT_EQ(attrs.find(9)->rawValue, 7);
  EXPECT_EQ(attrs.find(9)->value, 0);

  EXPECT_EQ(attrs.find(12)->rawValue, 40);  // 65536 + 40 keeps the low word
  EXPECT_EQ(attrs.find(12)->name, "Unknown");
  EXPECT_EQ(attrs.find(12)->flags, "");
  EXPECT_EQ(attrs.find(194)->rawValue, 12);
  EXPECT_EQ(attrs.find(194)->name, "Unknown");
  EXPECT_EQ(attrs.find(197)->rawValue, 0);
  EXPECT_EQ(attrs.find(198)->rawValue, 0);
  EXPECT_EQ(attrs.find(199)->rawValue, 0);
  EXPECT_EQ(attrs.find(3), nullptr);

  // Attribute 9's first row had raw 65536, which reduces to 0.
  const Json first = withTable(Json::parse(R"([{"attr_id": 9, "raw": 65536}])"));
  EXPECT_EQ(SmartParser::extractAttributes(first).find(9)->rawValue, 0);
}

// What a person reads in the SMART table and the report: smartctl's own raw text, else the whole
// number, and its flag letters. The stored attribute keeps its low word and the flags' JSON.
TEST(ShownAttributes, RawValuesAndFlagsAsSmartctlPrintsThem) {
  DriveInfo drive;
  drive.rawSmartData = withTable(Json::parse(R"json([
    {"id": 194, "name": "Temperature_Celsius", "value": 62, "worst": 48, "thresh": 0,
     "flags": {"value": 34, "string": "-O---K "},
     "raw": {"value": 223339462694, "string": "38 (Min/Max 21/52)"}},
    {"id": 9, "name": "Power_On_Hours", "value": 20, "worst": 20, "thresh": 0,
     "flags": {"value": 50, "string": "-O--CK "}, "raw": {"value": 70000, "string": "70000"}},
    {"id": 241, "name": "Total_LBAs_Written", "value": 99, "worst": 99, "thresh": 0,
     "flags": {"value": 50, "string": "-O--CK "}, "raw": {"value": 30000000000}},
    {"id": 12, "name": "Power_Cycle_Count", "flags": "POSR-K", "raw": "1234567"},
    {"id": 5, "name": "Reallocated_Sector_Ct", "value": 100, "worst": 100, "thresh": 10}
  ])json"));
  const struct {
    int id;
    const char* raw;
    const char* flags;
    std::int64_t storedRaw;
  } cases[] = {
      {194, "38 (Min/Max 21/52)", "-O---K", 223339462694 & 0xFFFF},  // a packed temperature
      {9, "70000", "-O--CK", 70000 & 0xFFFF},                         // a counter over 65,535
      {241, "30000000000", "-O--CK", 30000000000 & 0xFFFF},           // 48 bits, no text
      {12, "1234567", "POSR-K", 1234567 & 0xFFFF},                    // raw given as text
      {5, "0", "", 0},                                                // no raw at all
  };
  drive.smartAttributes.clear();
  for (const auto& [id, a] : SmartParser::extractAttributes(*drive.rawSmartData))
    drive.smartAttributes.push_back(a);
  const std::vector<ShownAttribute> shown = SmartParser::shownAttributes(drive);
  ASSERT_EQ(shown.size(), std::size(cases));
  for (std::size_t i = 0; i < shown.size(); ++i) {
    SCOPED_TRACE(cases[i].id);
    EXPECT_EQ(shown[i].id, cases[i].id);
    EXPECT_EQ(shown[i].raw, cases[i].raw);
    EXPECT_EQ(shown[i].flags, cases[i].flags);
    EXPECT_EQ(drive.smartAttributes[i].rawValue, cases[i].storedRaw);
  }
  EXPECT_EQ(shown[0].threshold, 0);
  EXPECT_EQ(shown[4].threshold, 10);

  // A drive kept without its raw data shows its stored rows, flags by their letters.
  drive.rawSmartData.reset();
  const std::vector<ShownAttribute> stored = SmartParser::shownAttributes(drive);
  ASSERT_EQ(stored.size(), std::size(cases));
  EXPECT_EQ(stored[1].raw, "4464");
  EXPECT_EQ(stored[1].flags, "-O--CK");
}

TEST(ExtractAttributes, NoTableGivesNothing) {
  for (const char* text :
       {R"({})", R"({"ata_smart_attributes": 5})", R"({"ata_smart_attributes": {"table": {}}})",
        R"({"ata_smart_attributes": {"table": []}})", R"([])"}) {
    EXPECT_TRUE(SmartParser::extractAttributes(Json::parse(text)).empty()) << text;
  }
}

TEST(ExtractAttributes, WrongTypesRaiseTypeError) {
  for (const char* row :
       {R"({"id": "5"})", R"({"attr_id": 1.5})", R"({"id": null, "attr_id": true})",
        R"({"id": 5, "value": "100"})", R"({"id": 5, "worst": 9.5})",
        R"({"id": 5, "thresh": "10"})", R"({"id": 5, "threshold": {}})"}) {
    EXPECT_THROW(SmartParser::extractAttributes(withTable(Json::array({Json::parse(row)}))),
                 nlohmann::json::type_error)
        << row;
  }
  // Nulls read as missing.
  const Json ok = withTable(
      Json::parse(R"([{"id": 5, "value": null, "worst": null, "thresh": null, "threshold": 3}])"));
  EXPECT_EQ(SmartParser::extractAttributes(ok).find(5)->threshold, 3);
}

TEST(ExtractAttributes, HardDiskFixture) {
  const SmartAttributeMap attrs =
      SmartParser::extractAttributes(parseFixture("hdd_reallocated.json"));
  EXPECT_EQ(attrs.size(), 14u);
  EXPECT_EQ(attrs.find(5)->rawValue, 11);
  EXPECT_EQ(attrs.find(197)->rawValue, 2);
  // 36 °C packed with min/max in the upper bytes.
  EXPECT_EQ(attrs.find(194)->rawValue, 36);
  EXPECT_EQ(attrs.find(194)->threshold, 0);
  EXPECT_EQ(attrs.begin()->first, 1);
}

// The normaliser takes smartctl's parsed answer as it is: the same map as from its text.
TEST(Normalise, SameMapAsFromTheText) {
  for (const char* name : {"sata_ssd.json", "nvme.json", "hdd_reallocated.json"}) {
    const std::string text = fixture(QString("smartctl/") + name).toStdString();
    EXPECT_EQ(SmartParser::normalise(Json::parse(text)).dump(), parse(text).dump()) << name;
  }
  EXPECT_EQ(SmartParser::normalise(Json::array()), Json::object());
}

// Where the readers once disagreed, every consumer now takes the figures read once:
//   sector counts (5, 197, 198): the low word of the first row, for the history and alerts as
//     for the hard-disk rule (the history took the last row); the SATA-SSD rule keeps full width;
//   power-on hours (9): the low 32 bits for the history (as before); the hard-disk rule's
//     "High power-on hours" issue keeps full width;
//   the technical screen: every row by its low word, a later duplicate replacing an earlier one.
TEST(SmartCounters, OneReadingForEveryConsumer) {
  const Json map = Json::parse(R"({"rotation_rate": 7200, "ata_smart_attributes": {"table": [
      {"id": 5, "value": 100, "raw": {"value": 65541}},
      {"id": 197, "value": 100, "raw": {"value": 2}},
      {"id": 197, "value": 100, "raw": {"value": 9}},
      {"id": 9, "value": 100, "raw": {"value": 25769834800}}]}})");
  const SmartReport report = SmartParser::readReport(map);
  const SmartCounters counters = SmartParser::countersOf(report);
  EXPECT_EQ(counters.reallocatedSectors, 5);  // 0x10005 by its low word
  EXPECT_EQ(counters.pendingSectors, 2);      // the first row, as the rules rate it
  EXPECT_FALSE(counters.uncorrectableSectors);
  EXPECT_EQ(counters.powerOnHours, 31024);  // 0x6_0000_7930 by its low 32 bits
  EXPECT_FALSE(counters.mediaErrors);

  const SmartAttributeMap screen = SmartParser::attributesOf(report);
  EXPECT_EQ(screen.find(5)->rawValue, 5);
  EXPECT_EQ(screen.find(197)->rawValue, 9);
  EXPECT_EQ(screen.find(9)->rawValue, 0x7930);

  // The rules, unchanged: the hard disk by the low word, its hours at full width.
  const DriveHealthResult hdd = calculateHealth(report, 0);
  EXPECT_EQ(hdd.issues, (std::vector<std::string>{"Reallocated sectors: 5", "Pending sectors: 2",
                                                  "High power-on hours: 25769834800"}));
  // The SATA SSD at full width.
  Json ssdMap = map;
  ssdMap["rotation_rate"] = 0;
  EXPECT_EQ(calculateHealth(SmartParser::readReport(ssdMap), 0).issues,
            (std::vector<std::string>{"Reallocated sectors: 65541", "Pending sectors: 2"}));
  EXPECT_EQ(SmartParser::countersOf(SmartParser::readReport(ssdMap)), counters);

  // NVMe: the log's own figures, power-on hours from the log when no attribute 9 gave them.
  const SmartCounters nvme = SmartParser::countersOf(SmartParser::readReport(Json::parse(
      R"({"nvme_smart_health_information_log": {"percentage_used": 4, "media_errors": 1,
          "power_on_hours": 77, "critical_warning": "x"}})")));
  EXPECT_EQ(nvme.percentageUsed, 4);
  EXPECT_EQ(nvme.mediaErrors, 1);
  EXPECT_EQ(nvme.powerOnHours, 77);
  EXPECT_FALSE(nvme.reallocatedSectors);
}

// Real outputs, when the shared folder is there: normalisation never fails and every ATA table
// yields rows.
TEST(RealSmartctlSamples, NormaliseAndExtract) {
  const QDir dir(QStringLiteral(CORVELL_SAMPLES_DIR));
  const QStringList files = dir.entryList({"*.json"}, QDir::Files);
  if (files.isEmpty()) GTEST_SKIP() << "no smartctl samples";
  int withTable = 0;
  for (const QString& name : files) {
    SCOPED_TRACE(name.toStdString());
    const Json map = parse(test::readFile(dir.filePath(name)).toStdString());
    ASSERT_TRUE(map.is_object());
    const SmartAttributeMap attrs = SmartParser::extractAttributes(map);
    if (map.contains("ata_smart_attributes") &&
        !map["ata_smart_attributes"].value("table", Json::array()).empty()) {
      EXPECT_FALSE(attrs.empty());
      ++withTable;
    }
  }
  EXPECT_GT(withTable, 0);
}

}  // namespace
}  // namespace corvell
