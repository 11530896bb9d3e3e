/*
 * Keeps one shared theme value and maps configuration text to it; the match is case-sensitive, so
 * "Dark" gives light.
 */
#include "gui/models/theme_mode.h"

namespace corvell {

Observable<ThemeMode>& themeModeNotifier() {
  static Observable<ThemeMode> notifier(ThemeMode::light);
  return notifier;
}

ThemeMode themeModeFromConfig(const QString& theme) {
  return theme == QLatin1String("dark") ? ThemeMode::dark : ThemeMode::light;
}

}  // namespace corvell
