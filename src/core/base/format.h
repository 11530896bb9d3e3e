#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <vector>

namespace corvell {

using Timestamp = std::chrono::system_clock::time_point;

// Fixed-point text with `decimals` digits, ties away from zero on the exact binary value
// (0.125 -> "0.13", 2.5 -> "3", -2.5 -> "-3"). No thousands separators.
std::string formatFixed(double value, int decimals);

// A double as it appears inside a message: the shortest text that reads back to the same value,
// always with a decimal point or an exponent (97.0, 79.7, 0.000001, 1e-7, 1e+21, NaN, Infinity).
std::string formatDouble(double value);

// A list of doubles inside a message: "[0.08, 0.09, 3.4]".
std::string formatDoubleList(const std::vector<double>& values);

// Local ISO-8601 time without zone, milliseconds always, microsecond digits only when non-zero:
// 2025-03-07T14:05:09.123 or 2025-03-07T14:05:09.123456.
std::string formatLocalIso(Timestamp t);

// The same instant in UTC, ending in "Z": 2025-03-07T13:05:09.123Z.
std::string formatUtcIso(Timestamp t);

// Reads an ISO-8601 date-time: "Z", a numeric offset, or no zone (local time); fractional
// seconds to the microsecond. Absent when the text is not such a date-time.
std::optional<Timestamp> parseIsoTimestamp(const std::string& text);

}  // namespace corvell
