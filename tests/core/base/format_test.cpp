/*
 * Pins the exact text that the number and time formatters produce, and the span of times the ISO
 * parser accepts. The number tests walk tables of values and literals. The time tests build an
 * instant from a millisecond count and add microseconds to it, and what the parser accepts goes
 * back through formatUtcIso, so both directions are checked together.
 */
#include "core/base/format.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <limits>

namespace corvell {
namespace {

TEST(FormatFixed, RoundsTiesAwayFromZero) {
  struct Case {
    double value;
    int decimals;
    const char* expected;
  };
  // A tie counts only when the stored binary value is one: 0.125 and -1.25 are exact and move away
  // from zero, while 2.675 is stored slightly below and gives 2.67. -0.001 rounds to zero and must
  // lose its sign.
  const Case cases[] = {
      {0.125, 2, "0.13"}, {2.5, 0, "3"},      {-2.5, 0, "-3"},     {1.5, 0, "2"},
      {0.5, 0, "1"},      {79.7, 1, "79.7"},  {20.0, 1, "20.0"},   {99.95, 1, "100.0"},
      {0.0, 2, "0.00"},   {-0.001, 2, "0.00"}, {1234567.891, 2, "1234567.89"},
      {9.995, 2, "9.99"},  // 9.995 is stored as 9.99499999...: not a tie
      {2.675, 2, "2.67"}, {1e21, 0, "1000000000000000000000"}, {-1.25, 1, "-1.3"},
  };
  for (const auto& c : cases) EXPECT_EQ(formatFixed(c.value, c.decimals), c.expected) << c.value;
}

TEST(FormatDouble, ShortestRoundTripWithPoint) {
  struct Case {
    double value;
    const char* expected;
  };
  // Whole numbers keep ".0" so that they still read as doubles. The exponent form starts at 1e21
  // and below 0.000001, hence 1e-7 but 0.000001 in full.
  const Case cases[] = {
      {97.0, "97.0"},   {79.7, "79.7"},     {0.1 + 0.2, "0.30000000000000004"},
      {1e-7, "1e-7"},   {0.000001, "0.000001"}, {1e21, "1e+21"},  {123456789012.0, "123456789012.0"},
      {-2.5, "-2.5"},   {0.0, "0.0"},       {100.0, "100.0"},   {1.5e300, "1.5e+300"},
  };
  for (const auto& c : cases) EXPECT_EQ(formatDouble(c.value), c.expected);
  EXPECT_EQ(formatDouble(std::nan("")), "NaN");
  EXPECT_EQ(formatDouble(std::numeric_limits<double>::infinity()), "Infinity");
}

TEST(FormatTimestamp, MillisecondsAlwaysMicrosecondsWhenNonZero) {
  using namespace std::chrono;
  // 2025-03-07T13:05:09.123 UTC
  const Timestamp base{milliseconds(1741352709123LL)};
  EXPECT_EQ(formatUtcIso(base), "2025-03-07T13:05:09.123Z");
  EXPECT_EQ(formatUtcIso(base + microseconds(456)), "2025-03-07T13:05:09.123456Z");
  EXPECT_EQ(formatUtcIso(Timestamp{seconds(1741352709)}), "2025-03-07T13:05:09.000Z");

  // The machine's time zone is unknown, so only the parts it leaves alone are compared: 19
  // characters of date and time plus 7 of fraction make 26, and position 16 is just after the
  // minutes.
  const std::string local = formatLocalIso(base + microseconds(456));
  ASSERT_EQ(local.size(), 26u) << local;
  EXPECT_EQ(local.substr(16), ":09.123456");
  EXPECT_EQ(local.find('Z'), std::string::npos);
}

// The clock holds nanoseconds in 64 bits: a stored time outside about 1678..2262 (a hand edit,
// a broken file) is refused instead of overflowing the conversion.
TEST(ParseIsoTimestamp, TimesBeyondTheClockAreRefused) {
  using namespace std::chrono;
  for (const char* text : {"1012-03-07T14:05:09.123Z", "1677-01-01T00:00:00Z",
                           "2263-01-01T00:00:00Z", "9999-12-31T23:59:59.999999+14:00"}) {
    EXPECT_FALSE(parseIsoTimestamp(text).has_value()) << text;
  }
  // A time before 1970 is a negative count, so the half second must be counted up from the second
  // below it; rounding towards zero would show the wrong second.
  const auto early = parseIsoTimestamp("1700-01-01T00:00:00.5Z");
  ASSERT_TRUE(early.has_value());
  EXPECT_EQ(formatUtcIso(*early), "1700-01-01T00:00:00.500Z");
  const auto late = parseIsoTimestamp("2200-06-30T12:00:00Z");
  ASSERT_TRUE(late.has_value());
  EXPECT_EQ(formatUtcIso(*late), "2200-06-30T12:00:00.000Z");
}

}  // namespace
}  // namespace corvell
