#pragma once

namespace corvell {

// The one application version: compared by the updater, stamped into assessment reports and
// shown on the settings screen.
inline constexpr const char* kAppVersion = "3.0.55";

}  // namespace corvell
