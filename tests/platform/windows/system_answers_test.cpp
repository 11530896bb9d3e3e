#include "platform/windows/system_answers.h"

#include <gtest/gtest.h>

namespace corvell {
namespace {

// The battery's band edges, where a gauge's reading lands exactly on a boundary: 95 % and up
// reads as a new pack, 80 % is still good, 50 % is still only "Replace soon".
TEST(RateBattery, BandEdges) {
  struct Case {
    int full;
    double health;
    HealthStatus status;
  };
  const Case cases[] = {
      {47500, 100.0, HealthStatus::good},   {47499, 94.998, HealthStatus::good},
      {40000, 80.0, HealthStatus::good},    {39999, 79.998, HealthStatus::caution},
      {25000, 50.0, HealthStatus::caution}, {24999, 49.998, HealthStatus::bad},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.full);
    WmiBatteryReading readings;
    readings.exists = true;
    readings.design = 50000;
    readings.full = c.full;
    const BatteryInfo info = rateBattery(readings);
    EXPECT_DOUBLE_EQ(info.capacityPercent, c.health);
    EXPECT_EQ(info.status, c.status);
  }
}

}  // namespace
}  // namespace corvell
