#include "gui/screens/screen_factory.h"

#include "gui/screens/placeholder_screen.h"

namespace corvell {

ScreenFactory makeScreenFactory(const DesktopOptions&) {
  ScreenFactory screens;
  screens.home = [] {
    return makePlaceholderScreen(QStringLiteral("Corvell"), QStringLiteral("Home"));
  };
  screens.setup = [] {
    return makePlaceholderScreen(QStringLiteral("Corvell"), QStringLiteral("Welcome"));
  };
  return screens;
}

}  // namespace corvell
