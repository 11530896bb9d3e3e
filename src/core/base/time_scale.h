#pragma once

#include <chrono>

namespace corvell {

// Every real wait of the program (process time-outs, HTTP limits, pauses between retries) goes
// through `scaled`, so tests can shrink the minute-long limits without sleeping for them.
// Messages keep quoting the nominal duration.
std::chrono::milliseconds scaled(std::chrono::milliseconds nominal);

namespace testing {
// Factor applied by `scaled` (1.0 = real time). Returns the previous factor.
double setTimeScale(double factor);
}  // namespace testing

}  // namespace corvell
