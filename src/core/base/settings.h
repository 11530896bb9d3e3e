#pragma once

#include <QString>

namespace corvell {

// A deployment setting: the environment variable `name` when set and not empty, else the
// built-in default. Service addresses, the update bucket and the report key come through here so
// they can be pointed elsewhere (tests, staging) without rebuilding.
QString setting(const char* name, const QString& builtInDefault);

}  // namespace corvell
