#pragma once

// Small readers for smartctl's JSON shared by the normaliser and the health rules.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/models.h"

namespace corvell {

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

// Narrowing for figures kept as int; out-of-range values are saturated.
int saturatedInt(std::int64_t value);

}  // namespace corvell
