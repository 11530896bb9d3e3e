#pragma once

#include <QString>

#include "gui/models/observable.h"

namespace corvell {

enum class ThemeMode { light, dark };

// The window's current theme; light until the shell has read the configuration.
Observable<ThemeMode>& themeModeNotifier();

// "dark" gives dark; anything else light.
ThemeMode themeModeFromConfig(const QString& theme);

}  // namespace corvell
