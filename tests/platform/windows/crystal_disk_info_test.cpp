#include "platform/windows/crystal_disk_info.h"

#include <gtest/gtest.h>

namespace corvell {
namespace {

CdiDriveData only(const CdiTable& table) {
  EXPECT_EQ(table.size(), 1u);
  return table.empty() ? CdiDriveData{} : table.begin()->second;
}

TEST(CdiSmartIni, BuildsAttributesAndNamedCounts) {
  const CdiDriveData d = buildCdiDriveData({{"05", "12"},
                                            {"C5", "3"},
                                            {"ReallocatedSectorsCount", "7"},
                                            {"Life", "88"},
                                            {"Temperature", "abc"},
                                            {"5", "9"},     // one character: no attribute
                                            {"0A", "0A"},   // hexadecimal value: ignored
                                            {"c5", "4"},    // same id as C5, later: replaces
                                            {"BB", "1.5"},  // not an integer
                                            {"UncorrectableSectorCount", "-2"},
                                            {"CurrentPendingSectorCount", "99999999999999999999"},
                                            {"PowerOnHours", "+1200"}});
  EXPECT_EQ(d.attributes, (std::map<int, int64_t>{{5, 12}, {197, 4}}));
  EXPECT_EQ(d.rawCounts, (std::map<int, int64_t>{{5, 7}, {198, -2}}));
  EXPECT_EQ(d.life, 88);
  EXPECT_EQ(d.temperature, std::nullopt);
  EXPECT_EQ(d.powerOnHours, 1200);
  EXPECT_EQ(d.healthStatus, 0);
}

TEST(CdiSmartIni, ParsesSectionsCommentsQuotesAndLineEnds) {
  const std::string lf =
      "; CrystalDiskInfo\n"
      "stray=1\n"
      "[SAMSUNG SSD 870 S5XYNA0R]\n"
      "  HealthStatus = 1 \n"
      "Life=\"97\"\n"
      "Temperature=\"\n"
      "no pair here\n"
      "Life=95\n"
      "Model=a=b\n"
      "[Empty]\n"
      "[  Spaced  ]\n"
      "05=100\n"
      "[SAMSUNG SSD 870 S5XYNA0R]\n"
      "PowerOnHours=10\n";
  const CdiTable table = parseCdiSmartIni(lf);
  ASSERT_EQ(table.size(), 2u);
  // A repeated section replaces the first one but keeps its place.
  EXPECT_EQ(table.begin()->first, "SAMSUNG SSD 870 S5XYNA0R");
  EXPECT_EQ(table.begin()->second.powerOnHours, 10);
  EXPECT_EQ(table.begin()->second.life, std::nullopt);
  EXPECT_EQ(table.find("Empty"), nullptr);
  ASSERT_NE(table.find("  Spaced  "), nullptr);
  EXPECT_EQ(table.find("  Spaced  ")->attributes.at(5), 100);

  std::string crlf;
  for (char c : lf) crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
  const CdiTable fromCrlf = parseCdiSmartIni(crlf);
  ASSERT_EQ(fromCrlf.size(), 2u);
  EXPECT_EQ(*fromCrlf.find("  Spaced  "), *table.find("  Spaced  "));

  const CdiDriveData d =
      only(parseCdiSmartIni("[D]\r\nHealthStatus = 1 \r\nLife=\"97\"\r\nLife2=\"\r\n"));
  EXPECT_EQ(d.healthStatus, 1);
  EXPECT_EQ(d.life, 97);
}

TEST(CdiMatch, ByModelAndSerialThenBySerialAlone) {
  CdiTable table;
  CdiDriveData old;
  old.life = 50;
  CdiDriveData current;
  current.life = 99;
  table.insertOrReplace("Disk S5XYNA0R (old)", old);
  table.insertOrReplace("SAMSUNG SSD 870 S5XYNA0R", current);

  EXPECT_EQ(findCdiMatch("Samsung SSD 870", "S5XYNA0R", table), current);
  EXPECT_EQ(findCdiMatch("Other Model", " s5xyna0r ", table), old);
  EXPECT_EQ(findCdiMatch("Other Model", "XYZ", table), std::nullopt);
  // A serial of blanks never matches by the serial rule.
  EXPECT_EQ(findCdiMatch("Disk", " \t ", table), std::nullopt);
  EXPECT_EQ(findCdiMatch("Samsung SSD 870", "S5XYNA0R", CdiTable{}), std::nullopt);
}

}  // namespace
}  // namespace corvell
