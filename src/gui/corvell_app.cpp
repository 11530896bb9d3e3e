/*
 * Connects the window, the theme and the first screen. The constructor applies the configured
 * theme, puts up a waiting page and starts a coroutine that later swaps it for the setup or the
 * home screen. The window is held through a QPointer, so deferred callbacks test it before use.
 */
#include "gui/corvell_app.h"

#include <QApplication>
#include <QDebug>
#include <QTimer>
#include <QVBoxLayout>

#include "core/base/owned_task.h"
#include "core/store/config.h"
#include "gui/main_window.h"
#include "gui/models/theme_mode.h"
#include "gui/theme/app_theme.h"
#include "gui/widgets/spinner.h"

namespace corvell {

QWidget* makeInitialRouterPage() {
  auto* page = new QWidget;
  page->setObjectName(QStringLiteral("initialRouter"));
  auto* layout = new QVBoxLayout(page);
  layout->addStretch(1);
  layout->addWidget(new Spinner(40, page), 0, Qt::AlignCenter);
  layout->addStretch(1);
  return page;
}

CorvellApp::CorvellApp(QApplication& app, MainWindow& window, ScreenFactory screens,
                       QObject* parent)
    : QObject(parent), app_(app), window_(&window), screens_(std::move(screens)) {
  connect(&window, &MainWindow::closeRequested, this, [this] {
    if (window_) window_->hide();
  });
  connect(&window, &MainWindow::minimized, this, [this] {
    // Without a notification area a hidden window has no way back but another start.
    if (!minimizeHides_) return;
    // Queued: hiding inside the state change leaves some window managers confused.
    QTimer::singleShot(0, this, [this] {
      if (window_) window_->hide();
      qDebug().noquote() << "Corvell is still running in the background.";
    });
  });
  initTheme();
  // The listener is registered only after this, so the starting theme has to be applied by hand.
  applyTheme(app_, themeModeNotifier().value());
  themeListener_ =
      themeModeNotifier().addListener([this] { applyTheme(app_, themeModeNotifier().value()); });
  window.setRootPage(makeInitialRouterPage());
  startOwned(this, "route", route());
}

// The listener's lambda captures this, so it must be gone before the object is.
CorvellApp::~CorvellApp() { themeModeNotifier().removeListener(themeListener_); }

void CorvellApp::initTheme() {
  themeModeNotifier().set(themeModeFromConfig(CVConfig::load().theme));
}

QCoro::Task<> CorvellApp::route() {
  // This object may be destroyed while the coroutine waits; self lives in the coroutine frame, so
  // it can be tested before any member is touched.
  QPointer<CorvellApp> self(this);
  const InitialDestination destination = co_await decideInitialRoute(screens_.machine);
  if (!self || !window_) co_return;
  // After the current frame: the waiting page goes for good.
  QTimer::singleShot(0, this, [this, destination] {
    if (!window_) return;
    const auto& make = destination == InitialDestination::setup ? screens_.setup : screens_.home;
    window_->setRootPage(make());
    // Set before the signal, so that a slot asking routed() already gets true.
    routed_ = true;
    emit routedTo(destination);
  });
}

}  // namespace corvell
