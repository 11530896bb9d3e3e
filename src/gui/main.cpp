// corvell: the resident desktop program.

#include <QApplication>
#include <QCoreApplication>
#include <QLabel>
#include <QPointer>
#include <QStringList>
#include <QVBoxLayout>

#include "core/version.h"
#include "gui/desktop_program.h"
#include "gui/models/instance_lock.h"
#include "gui/models/single_instance.h"
#include "gui/screens/screen_factory.h"
#include "platform/windows/disk_benchmark.h"
#include "platform/windows/windows_scanner.h"

namespace {

QStringList rawArguments(int argc, char** argv) {
  QStringList arguments;
  for (int i = 0; i < argc; ++i) arguments << QString::fromLocal8Bit(argv[i]);
  return arguments;
}

}  // namespace

int main(int argc, char** argv) {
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
  QApplication::setDesktopFileName(QStringLiteral("corvell"));
  // Closing a dialog while the window is hidden must not end a tray program.
  QApplication::setQuitOnLastWindowClosed(false);

  const corvell::ScannerMaker scanners = [] {
    return std::make_shared<corvell::WindowsPlatformScanner>();
  };
  // The technical screen benchmarks one drive the way the scan's background benchmark does.
  QPointer<corvell::DesktopProgram> programRef;
  corvell::ScreenServices services;
  services.speedTest = [](int diskNumber, std::int64_t capacityBytes) {
    return corvell::WindowsBenchmark::runBenchmark(diskNumber, capacityBytes);
  };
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
