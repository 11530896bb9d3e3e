#pragma once

#include <string>

#include "core/smart_sources.h"

namespace corvell {

// JSON printed by an outside tool (PowerShell, smartctl). Raises nlohmann's parse error for
// malformed text, and a std::runtime_error for nesting deeper than any real tool prints: such
// a value would overflow the stack later when it is copied or printed.
Json parseToolJson(const std::string& text);

}  // namespace corvell
