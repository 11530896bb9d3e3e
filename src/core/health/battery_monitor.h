#pragma once

#include <string>
#include <vector>

namespace corvell {

// The battery's findings, worded for the person at the machine.
class BatteryMonitor {
 public:
  // At most one health finding and one cycle finding, in that order.
  static std::vector<std::string> batteryIssues(int cycleCount, double health);
};

}  // namespace corvell
