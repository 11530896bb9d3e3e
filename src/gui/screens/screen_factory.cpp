#include "gui/screens/screen_factory.h"

#include <QPointer>

#include "gui/main_window.h"
#include "gui/models/device_change_listener.h"
#include "gui/models/home_model.h"
#include "gui/screens/home_screen.h"
#include "gui/screens/placeholder_screen.h"
#include "gui/widgets/app_bar.h"

namespace corvell {

namespace {

// A screen opened on top of home, with a way back.
QWidget* withBackButton(QWidget* page, MainWindow& window) {
  if (auto* bar = page->findChild<AppBar*>()) {
    QPointer<MainWindow> w(&window);
    QObject::connect(bar->setLeading(IconKind::back, QStringLiteral("Back")), &QToolButton::clicked,
                     page, [w] {
                       if (w) w->popPage();
                     });
  }
  return page;
}

}  // namespace

ScreenFactory makeScreenFactory(MainWindow& window, ScannerMaker scanners, AlertSink alerts) {
  QPointer<MainWindow> w(&window);
  ScreenFactory screens;
  screens.home = [w, scanners, alerts] {
    HomeScreen::Navigation navigation;
    navigation.openTechnical = [w](std::optional<ScanResult>) {
      if (w) w->pushPage(withBackButton(makePlaceholderScreen(QStringLiteral("Technical Details"), QStringLiteral("Technical details")), *w));
    };
    navigation.openSettings = [w] {
      if (w) w->pushPage(withBackButton(makePlaceholderScreen(QStringLiteral("Settings"), QStringLiteral("Settings")), *w));
    };
    auto* model = new HomeViewModel(scanners);
    if (alerts) QObject::connect(model, &HomeViewModel::driveAlerts, model, alerts);
    return new HomeScreen(model, new DeviceChangeListener(), navigation);
  };
  screens.setup = [] {
    return makePlaceholderScreen(QStringLiteral("Corvell"), QStringLiteral("Welcome"));
  };
  return screens;
}

}  // namespace corvell
