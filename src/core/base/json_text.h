#pragma once

// Small readers for the JSON of smartctl and PowerShell, shared by the normaliser, the health
// rules, the disk enumeration and the per-drive assessment.

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

namespace corvell {

// Key order matters in everything we write out, so the whole program uses the ordered flavour.
using Json = nlohmann::ordered_json;

// JSON from outside (a tool's output, a service's answer, a file on disk). Raises nlohmann's
// parse error for malformed text, and std::runtime_error for nesting deeper than 64 levels: no
// real document comes near that, and such a value would overflow the stack when it is later
// copied or printed.
Json parseBoundedJson(std::string_view text);

// A whole text as a decimal integer: optional sign, digits only, within 64 bits.
std::optional<std::int64_t> parseDecimalInteger(std::string_view text);

// The text form of a JSON value: a string's own content, anything else compact JSON.
std::string jsonTextForm(const Json& value);

// The member `key` of `object`; nullptr when `object` is not an object or has no such key.
const Json* jsonMember(const Json& object, std::string_view key);

// The member when present and not null.
const Json* jsonValue(const Json& object, std::string_view key);

// An integer JSON value (signed or unsigned) as int64, unsigned values beyond its range
// saturated. Precondition: value.is_number_integer().
std::int64_t jsonInteger(const Json& value);

// `object`[key] as an integer: nullopt when missing or null, nlohmann::json::type_error when the
// member holds anything but an integer.
std::optional<std::int64_t> strictInteger(const Json& object, std::string_view key);

// Integers as PowerShell prints them: an integer unchanged, a real number truncated towards
// zero, a text of decimal digits (optional sign) parsed; anything else, and a value outside the
// 64-bit range, gives nullopt.
std::optional<int64_t> parseIntNullable(const Json& value);
// The same, 0 in place of nullopt.
int64_t parseInt(const Json& value);


// Narrowing for figures kept as int; out-of-range values are saturated.
int saturatedInt(std::int64_t value);

}  // namespace corvell
