#include "gui/desktop_program.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QIcon>
#include <iostream>
#include <memory>

#include "core/base/data_files.h"
#include "core/base/process_utils.h"
#include "core/base/time_scale.h"
#include "core/service/updater_service.h"
#include "core/store/config.h"
#include "gui/main_window.h"
#include "gui/models/notification_queue.h"
#include "gui/models/settings_model.h"
#include "gui/os/autostart.h"
#include "gui/os/show_channel.h"
#include "gui/tray_icon.h"

namespace corvell {

namespace {

constexpr std::chrono::seconds kLaunchCheckLimit{15};
constexpr std::chrono::seconds kListenRetry{60};
constexpr int kQuitGraceMs = 1000;

QIcon appIcon() { return QIcon(QStringLiteral(":/assets/tray_icon.ico")); }

}  // namespace

DesktopOptions DesktopOptions::parse(const QStringList& arguments) {
  DesktopOptions options;
  for (qsizetype i = 1; i < arguments.size(); ++i) {
    const QString& arg = arguments[i];
    if (arg == QLatin1String("--minimized")) {
      options.minimized = true;
    } else if (arg == QLatin1String("--scanner") && i + 1 < arguments.size()) {
      options.scanner = arguments[++i].toStdString();
    } else if (arg.startsWith(QLatin1String("--scanner="))) {
      options.scanner = arg.mid(10).toStdString();
    }
  }
  return options;
}

DesktopProgram::DesktopProgram(QApplication& app, DesktopOptions options,
                               std::unique_ptr<InstanceLock> lock, Screens screens)
    : app_(app),
      options_(std::move(options)),
      lock_(std::move(lock)),
      screens_(std::move(screens)),
      listener_(std::make_unique<ShowRequestListener>()) {
  connect(listener_.get(), &ShowRequestListener::showRequested, this, [this] {
    std::cout << "[Instance] Another start asked for the window." << std::endl;
    requestShow();
  });
  listenRetry_.setInterval(scaled(kListenRetry));
  connect(&listenRetry_, &QTimer::timeout, this, &DesktopProgram::retryListening);
}

DesktopProgram::~DesktopProgram() {
  if (dataProblemListener_) removeDataProblemListener(dataProblemListener_);
  setUpdateAnnouncementListener({});
  setHandoverFailureListener({});
  shell_.reset();
  if (updater_) updater_->close();
  if (tray_) tray_->hide();
}

bool DesktopProgram::ensureSingleInstance() {
  const quint16 port = instancePort();
  if (listener_->listen(port)) return true;
  const InstanceLockState lock = lock_ ? lock_->state() : InstanceLockState::unknown;
  if (lock == InstanceLockState::acquired) {
    // We are the only Corvell, but something else holds the port (or it is refused): run
    // without the show channel and keep trying for it.
    std::cout << "[Instance] Port " << port << " is not available ("
              << listener_->errorText().toStdString()
              << "); a second start cannot bring this window forward. Retrying every 60 s."
              << std::endl;
    listenRetry_.start();
    return true;
  }
  sendShowRequest(port);
  return false;
}

void DesktopProgram::retryListening() {
  if (listener_->listen(instancePort())) {
    listenRetry_.stop();
    std::cout << "[Instance] Show requests are received again." << std::endl;
  }
}

QCoro::Task<> DesktopProgram::startUp() {
  startingUp_ = true;
  QPointer<DesktopProgram> self(this);

  window_ = std::make_unique<MainWindow>();
  window_->setPreventClose(true);
  // Each problem is said once in the process; those said before the window existed come now.
  const auto showDataProblem = [this](const DataProblem& problem) {
    if (!window_) return;
    window_->notifications().show(problem.text, problem.kind == DataProblem::Kind::notice
                                                    ? NotificationQueue::Level::info
                                                    : NotificationQueue::Level::error);
  };
  for (const DataProblem& problem : dataProblems()) showDataProblem(problem);
  dataProblemListener_ = addDataProblemListener(showDataProblem);
  window_->setWindowIcon(appIcon());

  tray_ = std::make_unique<TrayIcon>(appIcon());
  connect(tray_.get(), &TrayIcon::showRequested, this, &DesktopProgram::requestShow);
  connect(tray_.get(), &TrayIcon::quitRequested, this, [this] { quit(0); });
  tray_->show();
  trayAvailable_ = trayProbe_ ? trayProbe_() : QSystemTrayIcon::isSystemTrayAvailable();
  if (!trayAvailable_) {
    std::cout << "[Tray] No notification area on this desktop: \"Quit\" is in the window, and a "
                 "closed window comes back by starting Corvell again."
              << std::endl;
  }

  // Without an installer an update found is announced: in the window too, not only on standard
  // output (during the launch check the window is not up yet: it is told once it is).
  setUpdateAnnouncementListener([self](const std::string& version) {
    if (self) self->announceUpdate(version);
  });
  // A hand-over the system refused leaves the program running: the person is told why, once.
  setHandoverFailureListener([self](const HandoverFailure& failure) {
    if (self) self->announceHandoverFailure(failure);
  });

  const CVConfig config = CVConfig::load();
  updater_ = std::make_unique<UpdaterService>(config.testMode, installer_);
  updater_->setExitHandler([this](int code) { quit(code); });
  co_await runLaunchUpdateCheck(updater_.get(), kLaunchCheckLimit);
  if (!self) co_return;
  startingUp_ = false;
  if (quitting_) {
    // "Quit" or an update hand-over during the check: start-up ends here.
    quit(quitCode_.value_or(0));
    co_return;
  }

  // The auto-start switch shows on by default: a first start makes that true.
  if (const std::string why =
          autoStartWriter_ ? applyFirstStartAutoStart(autoStartWriter_)
                           : applyFirstStartAutoStart(writeAutoStartEntry,
                                                      autoStartEntryPresentForThisProgram);
      !why.empty()) {
    std::cout << "[Autostart] Could not set up the login entry: " << why << std::endl;
  }

  window_->applyWindowOptions();
  window_->setWindowIcon(appIcon());
  shell_ = std::make_unique<CorvellApp>(app_, *window_,
                                        screens_ ? screens_(*window_) : ScreenFactory{});
  shell_->setMinimizeHides(trayAvailable_);
  windowReady_ = true;
  // A show request during the check wins over --minimized.
  if (!options_.minimized || showPending_) {
    showPending_ = false;
    window_->bringToFront();
  } else if (!trayAvailable_) {
    // Hidden, it could only come back through another start: minimised, it is in the taskbar.
    window_->showMinimized();
  }
  if (announcementPending_) announceUpdate(*announcementPending_);
  if (failurePending_) announceHandoverFailure(*failurePending_);
  // What the update service did with the last request (this program may have been started again
  // by it): said once to each person.
  if (const std::optional<UpdateResult> result = takeInstallerResult(installer_.get()))
    announceUpdateResult(*result);
  updater_->startPeriodicChecks();
  if (qEnvironmentVariableIntValue("CORVELL_TRACE_STARTUP") == 1) {
    std::cout << "[Startup] Window " << (window_->isVisible() ? "shown" : "kept in the tray")
              << std::endl;
  }
  emit started();
}

void DesktopProgram::showAlerts(const std::vector<DriveAlert>& alerts) {
  for (const DriveAlert& alert : alerts) {
    if (trayAvailable_ && tray_) {
      tray_->icon().showMessage(QString::fromStdString(alert.title()),
                                QString::fromStdString(alert.message), QSystemTrayIcon::Warning);
    } else {
      std::cout << "Alert: " << alert.text() << std::endl;
      if (window_) {
        window_->notifications().show(QString::fromStdString(alert.text()),
                                      NotificationQueue::Level::error);
      }
    }
  }
}

void DesktopProgram::announceUpdate(const std::string& version) {
  if (!windowReady_ || !window_) {
    announcementPending_ = version;
    return;
  }
  announcementPending_.reset();
  const QString text = texts::updateAvailableText(QString::fromStdString(version));
  window_->notifications().show(text, NotificationQueue::Level::info);
  if (trayAvailable_ && tray_ && !window_->isVisible())
    tray_->icon().showMessage(QStringLiteral("Corvell"), text, QSystemTrayIcon::Information);
}

void DesktopProgram::announceHandoverFailure(const HandoverFailure& failure) {
  if (!windowReady_ || !window_) {
    failurePending_ = failure;
    return;
  }
  failurePending_.reset();
  const QString text =
      texts::updateNotInstalledText(QString::fromStdString(failure.version), failure.reason);
  window_->notifications().show(text, NotificationQueue::Level::error);
  if (trayAvailable_ && tray_ && !window_->isVisible())
    tray_->icon().showMessage(QStringLiteral("Corvell"), text, QSystemTrayIcon::Warning);
}

void DesktopProgram::announceUpdateResult(const UpdateResult& result) {
  const QString text = updateResultText(result);
  std::cout << "[Updater] " << text.toStdString() << std::endl;
  window_->notifications().show(text, result.installed ? NotificationQueue::Level::success
                                                       : NotificationQueue::Level::error);
  if (trayAvailable_ && tray_ && !window_->isVisible())
    tray_->icon().showMessage(QStringLiteral("Corvell"), text,
                              result.installed ? QSystemTrayIcon::Information
                                               : QSystemTrayIcon::Warning);
}

void DesktopProgram::requestShow() {
  if (quitting_) return;
  if (!windowReady_) {
    showPending_ = true;
    return;
  }
  // Several requests in one turn of the event loop give one show.
  if (showPending_) return;
  showPending_ = true;
  QTimer::singleShot(0, this, &DesktopProgram::showWindowNow);
}

void DesktopProgram::showWindowNow() {
  showPending_ = false;
  if (window_ && !quitting_) window_->bringToFront();
}

void DesktopProgram::quit(int code) {
  if (exiting_) return;
  quitting_ = true;
  if (!quitCode_) quitCode_ = code;
  // No ghost icon in the notification area after we are gone.
  if (tray_) tray_->hide();
  if (updater_) updater_->stopPeriodicChecks();
  if (startingUp_) {
    // Let the launch check finish (its requests fail at once) and end start-up there.
    if (updater_) updater_->close();
    return;
  }
  exiting_ = true;
  code = *quitCode_;
  if (window_) {
    window_->allowClose();
    window_->hide();
  }
  listenRetry_.stop();
  killRunningProcesses();
  // Killed children resume their coroutines, which delete their temporary files; give them
  // up to a second.
  auto clock = std::make_shared<QElapsedTimer>();
  clock->start();
  auto* poll = new QTimer(this);
  poll->setInterval(10);
  connect(poll, &QTimer::timeout, this, [this, poll, clock, code] {
    if (runningProcessCount() > 0 && clock->elapsed() < kQuitGraceMs) return;
    poll->stop();
    poll->deleteLater();
    if (updater_) updater_->close();
    if (exit_) {
      exit_(code);
    } else {
      app_.exit(code);
    }
  });
  poll->start();
}

}  // namespace corvell
