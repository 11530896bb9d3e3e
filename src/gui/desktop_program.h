#pragma once

// The resident program: one copy per machine, a tray icon, the launch-time update check, the
// window and its shell, the periodic update checks, and one clean way out.

#include <qcoro/qcorotask.h>

#include <QObject>
#include <QPointer>
#include <QStringList>
#include <QTimer>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/service/updater_service.h"
#include "core/store/drive_alerts.h"
#include "gui/corvell_app.h"
#include "gui/os/instance_lock.h"

class QApplication;

namespace corvell {

class MainWindow;
class ShowRequestListener;
class TrayIcon;
class InstallerHandover;

struct DesktopOptions {
  bool minimized = false;
  std::string scanner;  // empty: the platform's own

  // Unknown arguments are ignored: a tray program started from a shortcut has nobody to read a
  // usage message.
  static DesktopOptions parse(const QStringList& arguments);
};

class DesktopProgram : public QObject {
  Q_OBJECT

 public:
  // Builds the screens for the window once it exists.
  using Screens = std::function<ScreenFactory(MainWindow&)>;

  DesktopProgram(QApplication& app, DesktopOptions options, std::unique_ptr<InstanceLock> lock,
                 Screens screens);
  ~DesktopProgram() override;

  // Opens the show-request channel. False when this copy must end: the lock could not be asked
  // and the port is taken, so another copy was asked to show its window instead.
  bool ensureSingleInstance();

  // Everything after the guard, in order: tray, launch-time update check, window, shell,
  // periodic checks. Completes when the window is up (or the program is quitting).
  QCoro::Task<> startUp();

  // The one way out ("Quit", an update hand-over): tray icon gone, children killed, up to a
  // second for coroutines to clean up, then the event loop ends with `code`.
  void quit(int code);

  MainWindow* window() const { return window_.get(); }
  TrayIcon* tray() const { return tray_.get(); }
  CorvellApp* shell() const { return shell_.get(); }
  ShowRequestListener* showListener() const { return listener_.get(); }
  bool isQuitting() const { return quitting_; }
  // Drives that got worse: a tray message each, or where there is no notification area a line on
  // standard output and a notification in the window.
  void showAlerts(const std::vector<DriveAlert>& alerts);

  // Whether the desktop has a notification area (known once start-up has made the tray icon):
  // without one the window offers "Quit", and neither --minimized nor minimising hides it.
  bool hasNotificationArea() const { return trayAvailable_; }
  // How start-up asks about the notification area (tests); the toolkit's answer by default.
  void setNotificationAreaProbe(std::function<bool()> probe) { trayProbe_ = std::move(probe); }

  // What a first start uses to set up the login entry (tests); the real entry by default.
  void setAutoStartWriter(std::function<std::string(bool)> writer) { autoStartWriter_ = std::move(writer); }

  // What installs the updates the checks find (none: they are only announced).
  void setInstaller(std::shared_ptr<InstallerHandover> installer) {
    installer_ = std::move(installer);
  }

  // What ends the event loop at the end of quit (tests watch it instead).
  void setExitHandler(std::function<void(int)> handler) { exit_ = std::move(handler); }

 signals:
  void started();

 private:
  void requestShow();
  void showWindowNow();
  void announceUpdate(const std::string& version);
  void announceHandoverFailure(const HandoverFailure& failure);
  void announceUpdateResult(const UpdateResult& result);
  void retryListening();

  QApplication& app_;
  DesktopOptions options_;
  std::unique_ptr<InstanceLock> lock_;
  Screens screens_;
  std::unique_ptr<ShowRequestListener> listener_;
  std::unique_ptr<MainWindow> window_;
  std::unique_ptr<TrayIcon> tray_;
  std::shared_ptr<InstallerHandover> installer_;
  std::unique_ptr<UpdaterService> updater_;
  std::unique_ptr<CorvellApp> shell_;
  QTimer listenRetry_;
  bool trayAvailable_ = false;
  // Shows in red, once, each file that could not be read or written (settings, reports, ...).
  int dataProblemListener_ = 0;
  bool windowReady_ = false;   // past the launch check: show requests act at once
  bool showPending_ = false;   // a show request waits (coalesced, or during start-up)
  bool quitting_ = false;
  bool exiting_ = false;       // the final phase of quit has begun
  bool startingUp_ = false;
  std::optional<int> quitCode_;
  std::optional<std::string> announcementPending_;
  std::optional<HandoverFailure> failurePending_;
  std::function<void(int)> exit_;
  std::function<bool()> trayProbe_;
  std::function<std::string(bool)> autoStartWriter_;
};

}  // namespace corvell
