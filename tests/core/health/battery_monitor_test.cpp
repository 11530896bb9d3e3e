/*
 * Pins the battery findings at the edges of their bands, with the health finding listed before the
 * cycle count when both apply.
 */
#include "core/health/battery_monitor.h"

#include <gtest/gtest.h>

namespace corvell {
namespace {

using Issues = std::vector<std::string>;

TEST(BatteryMonitor, OneFindingPerPairAtTheBandEdges) {
  struct Case {
    int cycles;
    double health;
    Issues expected;
  };
  // An edge value belongs to the milder band: 1000 cycles is still "High" and 1001 "Very high",
  // 50.0 is still "Replace soon" and 49.9 "Replace now".
  const Case cases[] = {
      {0, 100.0, {}},
      {500, 80.0, {}},
      {501, 80.0, {"High cycle count (501)"}},
      {1000, 95.0, {"High cycle count (1000)"}},
      {1001, 100.0, {"Very high cycle count (1001)"}},
      {0, 79.9, {"Replace soon"}},
      {0, 50.0, {"Replace soon"}},
      {0, 49.9, {"Replace now \u2014 risk of swelling/fire"}},
      {1200, 30.0, {"Replace now \u2014 risk of swelling/fire", "Very high cycle count (1200)"}},
      {650, 63.0, {"Replace soon", "High cycle count (650)"}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(BatteryMonitor::batteryIssues(c.cycles, c.health), c.expected)
        << "cycles " << c.cycles << ", health " << c.health;
  }
}

}  // namespace
}  // namespace corvell
