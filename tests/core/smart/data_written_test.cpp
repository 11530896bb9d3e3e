// What a drive wrote, and a SATA SSD's wear as a percentage used: the figures the history keeps
// for the remaining-life projection.

#include <gtest/gtest.h>

#include "core/health/health_calculator.h"
#include "core/smart/smart_parser.h"

namespace corvell {
namespace {

SmartReport ataReport(const std::string& rows) {
  return SmartParser::readReport(
      Json::parse(R"({"ata_smart_attributes": {"table": [)" + rows + "]}}"));
}

TEST(DataWritten, TheAttributeNameGivesTheUnit) {
  const struct {
    const char* name;
    std::optional<std::int64_t> bytes;  // for a raw value of 1000
  } cases[] = {
      {"Total_LBAs_Written", 512'000},     {"Host_Writes_32MiB", 1000LL * 32 * 1048576},
      {"Host_Writes_GiB", 1000LL << 30},   {"Lifetime_Writes_GiB", 1000LL << 30},
      {"Total_Writes_GB", 1000LL << 30},   {"Host_Writes_MiB", 1000LL << 20},
      {"Unknown_Attribute", std::nullopt}, {"Total_LBAs_Read", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const SmartReport report = ataReport(std::string(R"({"id": 241, "name": ")") + c.name +
                                         R"(", "raw": {"value": 1000}})");
    EXPECT_EQ(SmartParser::countersOf(report).dataWrittenBytes, c.bytes);
  }
  // NVMe data units are 1,000 blocks of 512 bytes.
  const SmartReport nvme = SmartParser::readReport(Json::parse(
      R"({"nvme_smart_health_information_log": {"percentage_used": 3, "data_units_written": 8000000}})"));
  EXPECT_EQ(SmartParser::countersOf(nvme).dataWrittenBytes, 8'000'000LL * 512'000);
}

TEST(DataWritten, ASataSsdsWearIsReadAsTheRulesReadIt) {
  // The most pessimistic of 231, 233 and 169; 169 at 100 means it is not tracked.
  EXPECT_EQ(
      ataWearUsedPercent(ataReport(
          R"({"id": 231, "value": 97}, {"id": 233, "value": 92}, {"id": 169, "value": 100})")),
      8);
  EXPECT_EQ(ataWearUsedPercent(ataReport(R"({"id": 177, "value": 88})")), 12);
  EXPECT_EQ(ataWearUsedPercent(ataReport(R"({"id": 230, "value": 100, "raw": {"value": 95}})")), 5);
  EXPECT_FALSE(ataWearUsedPercent(ataReport(R"({"id": 5, "value": 100})")));
  // 202 counts where smartctl names it the lifetime left, and only then (other makers use the
  // number for other counters); the rule still rates the drive without it.
  const SmartReport lifetime =
      ataReport(R"({"id": 202, "name": "Percent_Lifetime_Remain", "value": 90})");
  EXPECT_EQ(ataWearUsedPercent(lifetime), 10);
  EXPECT_TRUE(calculateHealth(lifetime, 50).healthEstimated);
  EXPECT_FALSE(ataWearUsedPercent(
      ataReport(R"({"id": 202, "name": "Data_Address_Mark_Errs", "value": 90})")));
}

}  // namespace
}  // namespace corvell
