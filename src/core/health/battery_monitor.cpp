/*
 * Turns battery health and cycle count into messages by two separate threshold ladders.
 */
#include "core/health/battery_monitor.h"

namespace corvell {

std::vector<std::string> BatteryMonitor::batteryIssues(int cycleCount, double health) {
  std::vector<std::string> issues;
  if (health < 50) {
    issues.push_back("Replace now \u2014 risk of swelling/fire");
  } else if (health < 80) {
    issues.push_back("Replace soon");
  }
  // Limits are strict: exactly 500 cycles adds nothing, and 1001 gives only the "Very high" text.
  if (cycleCount > 1000) {
    issues.push_back("Very high cycle count (" + std::to_string(cycleCount) + ")");
  } else if (cycleCount > 500) {
    issues.push_back("High cycle count (" + std::to_string(cycleCount) + ")");
  }
  return issues;
}

}  // namespace corvell
