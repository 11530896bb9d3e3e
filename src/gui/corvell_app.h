#pragma once

// The root of the user interface: applies the configured theme and follows later switches,
// hides the window when it is closed or minimised, and shows the waiting page that routes once
// to the setup or the home screen.

#include <QObject>
#include <QPointer>
#include <functional>
#include <memory>

#include "core/base/machine_queries.h"
#include "gui/models/initial_route.h"

class QApplication;
class QWidget;

namespace corvell {

class MainWindow;

// Builds the screens the router can go to (the window takes ownership).
struct ScreenFactory {
  std::function<QWidget*()> home;
  std::function<QWidget*()> setup;
  // Asked for the system UUID when the route is decided (none: nothing is asked).
  std::shared_ptr<MachineQueries> machine;
};

class CorvellApp : public QObject {
  Q_OBJECT

 public:
  CorvellApp(QApplication& app, MainWindow& window, ScreenFactory screens,
             QObject* parent = nullptr);
  ~CorvellApp() override;

  // Reads the theme from the configuration into themeModeNotifier.
  static void initTheme();

  bool routed() const { return routed_; }
  // Minimising hides the window (it comes back from the notification area). Where there is no
  // notification area the window stays minimised in the taskbar instead.
  void setMinimizeHides(bool hides) { minimizeHides_ = hides; }

 signals:
  void routedTo(corvell::InitialDestination destination);

 private:
  QCoro::Task<> route();

  QApplication& app_;
  QPointer<MainWindow> window_;
  ScreenFactory screens_;
  int themeListener_ = 0;
  bool routed_ = false;
  bool minimizeHides_ = true;
};

// The first page: only a centred progress indicator while the route is decided.
QWidget* makeInitialRouterPage();

}  // namespace corvell
