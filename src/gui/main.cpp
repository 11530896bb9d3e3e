// corvell: the resident desktop program.

#include <QApplication>
#include <QCoreApplication>
#include <QLabel>
#include <QPointer>
#include <QStringList>
#include <QSysInfo>
#include <QVBoxLayout>
#include <cstdio>
#include <cstdlib>

#include "core/base/command_line.h"
#include "core/base/owned_task.h"
#include "core/base/shared_data_copy.h"
#include "core/base/version.h"
#include "core/service/update_trust.h"
#include "gui/desktop_program.h"
#include "gui/os/autostart.h"
#include "gui/os/instance_lock.h"
#include "gui/os/show_channel.h"
#include "gui/screens/screen_factory.h"
#include "platform/scanner_factory.h"

namespace {

// The exit code when there is no display to open the window on.
constexpr int kNoDisplayExit = 1;

void sayNoDisplay(const char* why) {
  std::fprintf(stderr,
               "corvell: %s, so the window cannot be shown. Run corvell-scan for a scan in this "
               "terminal.\n",
               why);
  std::fflush(stderr);
}

// On Linux the window needs an X or Wayland display; without one the toolkit would abort.
bool noDisplayNamed() {
  if (QSysInfo::kernelType() != QLatin1String("linux")) return false;
  if (!qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) return false;  // chosen on purpose
  return qEnvironmentVariableIsEmpty("DISPLAY") && qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY");
}

// While the toolkit starts, its fatal "no platform plugin" (a display named but not reachable)
// becomes our own plain message and exit code instead of an abort.
bool startingToolkit = false;
void startupMessages(QtMsgType type, const QMessageLogContext& context, const QString& message) {
  if (startingToolkit && type == QtFatalMsg) {
    const QByteArray display = qgetenv("DISPLAY");
    const std::string why = display.isEmpty()
                                ? std::string("the display could not be opened")
                                : "the display " + display.toStdString() + " could not be opened";
    sayNoDisplay(why.c_str());
    std::_Exit(kNoDisplayExit);
  }
  qt_message_output(type, context, message);
}

}  // namespace

int main(int argc, char** argv) {
  // Answered before anything else: no lock, no display, no window needed.
  const QStringList arguments = corvell::programArguments(argc, argv);
  if (arguments.contains(QStringLiteral("--version"))) {
    std::printf("corvell %s\n%s\n", corvell::kAppVersion, corvell::updateTrustLine().c_str());
    return 0;
  }
  const corvell::DesktopOptions options = corvell::DesktopOptions::parse(arguments);

  // Another copy holds the lock: ask it to show its window and leave, without ever touching
  // the display.
  std::unique_ptr<corvell::InstanceLock> lock =
      corvell::acquireInstanceLock(corvell::instancePort());
  if (lock->state() == corvell::InstanceLockState::heldElsewhere) {
    QCoreApplication client(argc, argv);
    if (const std::optional<QString> error = corvell::sendShowRequest(corvell::instancePort())) {
      std::fprintf(stderr,
                   "Corvell is already running, but its window could not be brought forward "
                   "(%s): open it from its icon in the notification area, or quit it there and "
                   "start Corvell again\n",
                   qPrintable(*error));
      return 1;
    }
    return 0;
  }

  if (noDisplayNamed()) {
    sayNoDisplay("there is no display (neither DISPLAY nor WAYLAND_DISPLAY is set)");
    return kNoDisplayExit;
  }
  startingToolkit = true;
  const QtMessageHandler previous = qInstallMessageHandler(startupMessages);
  QApplication app(argc, argv);
  qInstallMessageHandler(previous);
  startingToolkit = false;
  QApplication::setApplicationName(QStringLiteral("Corvell"));
  QApplication::setApplicationVersion(QString::fromLatin1(corvell::kAppVersion));
  // The desktop entry's name, so the desktop shows the menu entry's icon for the window.
  QApplication::setDesktopFileName(QStringLiteral("com.corvell.Corvell"));
  // Closing a dialog while the window is hidden must not end a tray program.
  QApplication::setQuitOnLastWindowClosed(false);

  // The platform's own scanner unless --scanner names the other (the stand-in Windows machine
  // runs on Linux too); an unknown name falls back to the platform's own.
  std::optional<corvell::PlatformServices> platform = corvell::platformServices(
      options.scanner.empty() ? corvell::defaultScannerName() : options.scanner);
  if (!platform) platform = corvell::platformServices(corvell::defaultScannerName());
  const corvell::ScannerMaker scanners = platform->makeScanner;
  QPointer<corvell::DesktopProgram> programRef;
  corvell::ScreenServices services;
  // The technical screen benchmarks one drive the way the scan's background benchmark does.
  services.speedTest = platform->speedTest;
  services.machine = platform->machine;
  services.installer = platform->installer;
  services.quit = [&programRef](int code) {
    if (programRef) programRef->quit(code);
  };
  services.notificationArea = [&programRef] {
    return programRef && programRef->hasNotificationArea();
  };
  services.autoStart = corvell::writeAutoStartEntry;
  services.autoStartPresent = corvell::autoStartEntryPresentForThisProgram;
  services.alerts = [&programRef](const std::vector<corvell::DriveAlert>& alerts) {
    if (programRef) programRef->showAlerts(alerts);
  };
  corvell::DesktopProgram program(app, options, std::move(lock),
                                  [scanners, services](corvell::MainWindow& window) {
                                    return corvell::makeScreenFactory(window, scanners, services);
                                  });
  programRef = &program;
  program.setInstaller(platform->installer);
  if (!program.ensureSingleInstance()) return 0;
  // A user's first start after the upgrade takes their files from the folder all users shared,
  // before anything reads settings; the window shows what was said once it is up.
  corvell::copySharedDataOnce();
  corvell::startOwned(&program, "start-up", program.startUp());
  return app.exec();
}
