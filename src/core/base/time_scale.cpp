/*
 * Stretches or shrinks nominal waits by one factor that the whole process shares.
 */
#include "core/base/time_scale.h"

#include <cmath>

namespace corvell {

namespace {
double g_factor = 1.0;
}

std::chrono::milliseconds scaled(std::chrono::milliseconds nominal) {
  if (g_factor == 1.0) return nominal;
  // Rounds to the nearest millisecond: 5000 ms at 0.001 gives 5.
  return std::chrono::milliseconds(
      static_cast<long long>(std::llround(static_cast<double>(nominal.count()) * g_factor)));
}

namespace testing {
double setTimeScale(double factor) {
  const double old = g_factor;
  g_factor = factor;
  return old;
}
}  // namespace testing

}  // namespace corvell
