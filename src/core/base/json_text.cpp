/*
 * Looks up JSON members and reads numbers with differing tolerance. Lookups return pointers into
 * the caller's object, and nullptr for a non-object or a missing key. The integer readers part
 * ways on bad input: strictInteger throws for a wrong type, parseIntNullable gives nullopt and
 * parseInt gives 0.
 */
#include "core/base/json_text.h"

#include <cmath>
#include <stdexcept>
#include <cstdint>

#include <charconv>
#include <limits>

namespace corvell {

std::optional<std::int64_t> parseDecimalInteger(std::string_view text) {
  if (!text.empty() && text.front() == '+') {
    text.remove_prefix(1);
    // from_chars takes a minus but no plus, so the plus is stripped by hand; without this check
    // "+-5" would then read as -5.
    if (!text.empty() && text.front() == '-') return std::nullopt;
  }
  if (text.empty()) return std::nullopt;
  std::int64_t value = 0;
  const char* end = text.data() + text.size();
  auto [ptr, ec] = std::from_chars(text.data(), end, value, 10);
  // Stopping early, as in "12a", and leaving the 64-bit range both fail.
  if (ec != std::errc() || ptr != end) return std::nullopt;
  return value;
}

std::string jsonTextForm(const Json& value) {
  if (value.is_string()) return value.get<std::string>();
  // Replace rather than throw on bad UTF-8: a text form is for display and comparison only.
  return value.dump(-1, ' ', false, Json::error_handler_t::replace);
}

const Json* jsonMember(const Json& object, std::string_view key) {
  if (!object.is_object()) return nullptr;
  auto it = object.find(key);
  // The pointer leads into object, so it holds only until the object changes or goes away.
  return it == object.end() ? nullptr : &*it;
}

const Json* jsonValue(const Json& object, std::string_view key) {
  const Json* member = jsonMember(object, key);
  return member && !member->is_null() ? member : nullptr;
}

std::int64_t jsonInteger(const Json& value) {
  // nlohmann stores non-negative integers it parses as unsigned, so ordinary values such as 5 take
  // this branch too.
  if (value.is_number_unsigned()) {
    const auto u = value.get<std::uint64_t>();
    constexpr auto kMax = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
    return static_cast<std::int64_t>(u > kMax ? kMax : u);
  }
  return value.get<std::int64_t>();
}

std::optional<std::int64_t> strictInteger(const Json& object, std::string_view key) {
  const Json* member = jsonValue(object, key);
  if (!member) return std::nullopt;
  if (!member->is_number_integer()) {
    throw Json::type_error::create(
        302, "\"" + std::string(key) + "\" must be an integer, but is " + member->type_name(),
        member);
  }
  return jsonInteger(*member);
}

int saturatedInt(std::int64_t value) {
  if (value > std::numeric_limits<int>::max()) return std::numeric_limits<int>::max();
  if (value < std::numeric_limits<int>::min()) return std::numeric_limits<int>::min();
  return static_cast<int>(value);
}

std::optional<int64_t> parseIntNullable(const Json& value) {
  switch (value.type()) {
    case Json::value_t::number_integer:
      return value.get<int64_t>();
    case Json::value_t::number_unsigned: {
      const uint64_t u = value.get<uint64_t>();
      // Refused here, where jsonInteger would saturate.
      if (u > static_cast<uint64_t>(INT64_MAX)) return std::nullopt;
      return static_cast<int64_t>(u);
    }
    case Json::value_t::number_float: {
      // Truncation comes before the range test: -2.7 gives -2. The upper bound is excluded because
      // 2^63 is one past the largest int64.
      const double d = std::trunc(value.get<double>());
      // Outside this range the conversion is undefined; such a size or id is not real anyway.
      if (!std::isfinite(d) || d < -9223372036854775808.0 || d >= 9223372036854775808.0)
        return std::nullopt;
      return static_cast<int64_t>(d);
    }
    case Json::value_t::string:
      return parseDecimalInteger(value.get_ref<const std::string&>());
    default:
      return std::nullopt;
  }
}

int64_t parseInt(const Json& value) {
  // A result of 0 can therefore mean a real zero or an unreadable value.
  return parseIntNullable(value).value_or(0);
}

Json parseBoundedJson(std::string_view text) {
  constexpr int kMaxDepth = 64;
  // The callback runs during parsing, so throwing abandons the parse before the whole value is
  // built; returning true keeps every element.
  return Json::parse(text, [](int depth, Json::parse_event_t, Json&) {
    if (depth > kMaxDepth) throw std::runtime_error("JSON nested deeper than 64 levels");
    return true;
  });
}

}  // namespace corvell
