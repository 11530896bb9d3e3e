// corvell: the resident desktop program.

#include <QApplication>
#include <QCoreApplication>
#include <QLabel>
#include <QPointer>
#include <QStringList>
#include <QVBoxLayout>
#include <cstdio>

#include "core/version.h"
#include "gui/desktop_program.h"
#include "gui/models/instance_lock.h"
#include "gui/models/single_instance.h"
#include "gui/screens/screen_factory.h"
#include "platform/scanner_factory.h"

namespace {

QStringList rawArguments(int argc, char** argv) {
  QStringList arguments;
  for (int i = 0; i < argc; ++i) arguments << QString::fromLocal8Bit(argv[i]);
  return arguments;
}

}  // namespace

int main(int argc, char** argv) {
  // Answered before anything else: no lock, no display, no window needed.
  if (rawArguments(argc, argv).contains(QStringLiteral("--version"))) {
    std::printf("corvell %s\n", corvell::kAppVersion);
    return 0;
  }
  const corvell::DesktopOptions options = corvell::DesktopOptions::parse(rawArguments(argc, argv));

  // Another copy holds the lock: ask it to show its window and leave, without ever touching
  // the display.
  std::unique_ptr<corvell::InstanceLock> lock =
      corvell::acquireInstanceLock(corvell::instancePort());
  if (lock->state() == corvell::InstanceLockState::heldElsewhere) {
    QCoreApplication client(argc, argv);
    corvell::sendShowRequest(corvell::instancePort());
    return 0;
  }

  QApplication app(argc, argv);
  QApplication::setApplicationName(QStringLiteral("Corvell"));
  QApplication::setApplicationVersion(QString::fromLatin1(corvell::kAppVersion));
  // The desktop entry's name, so the desktop shows the menu entry's icon for the window.
  QApplication::setDesktopFileName(QStringLiteral("com.corvell.Corvell"));
  // Closing a dialog while the window is hidden must not end a tray program.
  QApplication::setQuitOnLastWindowClosed(false);

  // The platform's own scanner unless --scanner names the other (the stand-in Windows machine
  // runs on Linux too); an unknown name falls back to the platform's own.
  std::string scannerName = options.scanner.empty() ? corvell::defaultScannerName() : options.scanner;
  if (!corvell::makeScanner(scannerName)) scannerName = corvell::defaultScannerName();
  corvell::useIdentityOf(scannerName);
  const corvell::ScannerMaker scanners = [scannerName] { return corvell::makeScanner(scannerName); };
  // The technical screen benchmarks one drive the way the scan's background benchmark does.
  QPointer<corvell::DesktopProgram> programRef;
  corvell::ScreenServices services;
  services.speedTest = corvell::makeSpeedTest(scannerName);
  services.quit = [&programRef](int code) {
    if (programRef) programRef->quit(code);
  };
  services.alerts = [&programRef](const std::vector<corvell::DriveAlert>& alerts) {
    if (programRef) programRef->showAlerts(alerts);
  };
  corvell::DesktopProgram program(app, options, std::move(lock),
                                  [scanners, services](corvell::MainWindow& window) {
                                    return corvell::makeScreenFactory(window, scanners, services);
                                  });
  programRef = &program;
  if (!program.ensureSingleInstance()) return 0;
  program.startUp();
  return app.exec();
}
