/*
 * Turns the window, scanner maker and services into closures that build a screen, with a new
 * view-model, each time they are called. Home opens the technical and settings pages on top of
 * itself, while setup replaces the root page with a new home. The closures hold the window through
 * a QPointer, because a copied factory can outlive it, and test it before use.
 */
#include "gui/screens/screen_factory.h"

#include <QPointer>

#include "gui/main_window.h"
#include "gui/models/home_model.h"
#include "gui/models/notification_queue.h"
#include "gui/models/settings_model.h"
#include "gui/models/setup_model.h"
#include "gui/os/device_change_listener.h"
#include "gui/screens/home_screen.h"
#include "gui/screens/settings_screen.h"
#include "gui/screens/setup_screen.h"
#include "gui/screens/technical_screen.h"
#include "gui/widgets/app_bar.h"

namespace corvell {

namespace {

// A screen opened on top of home, with a way back.
QWidget* withBackButton(QWidget* page, MainWindow& window) {
  // A page without an app bar comes back unchanged, with no back button.
  if (auto* bar = page->findChild<AppBar*>()) {
    QPointer<MainWindow> w(&window);
    QToolButton* back = bar->setLeading(IconKind::back, QStringLiteral("Back"));
    back->setObjectName(QStringLiteral("backButton"));
    QObject::connect(back, &QToolButton::clicked, page, [w] {
      if (w) w->popPage();
    });
  }
  return page;
}

}  // namespace

ScreenFactory makeScreenFactory(MainWindow& window, ScannerMaker scanners, ScreenServices services) {
  QPointer<MainWindow> w(&window);
  ScreenFactory screens;
  screens.home = [w, scanners, services] {
    HomeScreen::Navigation navigation;
    navigation.openTechnical = [w, services](std::optional<ScanResult> result) {
      // Checked before the model is created, so nothing is left without an owner when the window
      // has gone.
      if (!w) return;
      auto* model = new TechnicalViewModel(std::move(result), services.speedTest);
      w->pushPage(withBackButton(new TechnicalScreen(model), *w));
    };
    navigation.openSettings = [w, services] {
      if (!w) return;
      auto* model = new SettingsViewModel(&w->notifications(), services.quit, services.autoStart,
                                          services.autoStartPresent);
      model->setInstaller(services.installer);
      w->pushPage(withBackButton(new SettingsScreen(model), *w));
    };
    // "Quit" needs both a `notificationArea` that answers false and a `quit` to call; an unset
    // `notificationArea` counts as present. It is asked each time a home screen is made.
    if (services.notificationArea && !services.notificationArea() && services.quit) {
      const std::function<void(int)> quit = services.quit;
      navigation.quit = [quit] { quit(0); };
    }
    navigation.notify = [w](const QString& text, bool failure, const QString& openOnClick) {
      if (w) {
        w->notifications().show(
            text, failure ? NotificationQueue::Level::error : NotificationQueue::Level::success,
            openOnClick);
      }
    };
    auto* model = new HomeViewModel(scanners, services.machine);
    // The model is sender and context at once, so the connection ends with it.
    if (services.alerts) QObject::connect(model, &HomeViewModel::driveAlerts, model, services.alerts);
    return new HomeScreen(model, new DeviceChangeListener(), navigation);
  };
  // Held by value: the setup screen asks for the home screen after the factory has been copied.
  auto home = screens.home;
  screens.setup = [w, home, machine = services.machine] {
    auto* model = new SetupViewModel(w ? &w->notifications() : nullptr, machine);
    return new SetupScreen(model, [w, home] {
      if (w) w->setRootPage(home());
    });
  };
  screens.machine = services.machine;
  return screens;
}

}  // namespace corvell
