/*
 * Points process-wide settings at temporary folders for a whole test run, and at its end waits
 * until child processes, account filings and owned tasks have all finished.
 */
#include "support/test_environment.h"

#include <QDir>
#include <QElapsedTimer>
#include <QtGlobal>

#include "core/base/app_paths.h"
#include "core/base/owned_task.h"
#include "core/base/process_utils.h"
#include "core/service/account_filing.h"
#include "support/wait_until.h"

namespace corvell::test {

IsolatedEnvironment::IsolatedEnvironment() {
  corvell::testing::setExecutableDir(exeDir_.path());
  corvell::testing::setWindowsDataRule(true);
  qunsetenv("CORVELL_DATA_DIR");
  qunsetenv("XDG_DATA_HOME");
  qunsetenv("CORVELL_SYSROOT");
  const QDir home(homeDir_.path());
  qputenv("HOME", home.path().toLocal8Bit());
  qunsetenv("USERPROFILE");
  for (const char* name : {"LOCALAPPDATA", "APPDATA"}) {
    const QString path = home.filePath(QString::fromLatin1(name));
    home.mkpath(path);
    qputenv(name, QDir::toNativeSeparators(path).toLocal8Bit());
  }
}

IsolatedEnvironment::~IsolatedEnvironment() {
  // Clears the override while exeDir_ still exists: members are destroyed after this body.
  corvell::testing::setExecutableDir(QString());
}

void finishStrayWork(int settleMs, int limitMs) {
  QElapsedTimer clock;
  clock.start();
  waitUntil(
      [&] {
        // With settleMs 0 the three counts alone decide. The wait's outcome is dropped, so
        // reaching limitMs fails no test.
        return clock.elapsed() >= settleMs && runningProcessCount() == 0 &&
               accountFilingsRunning() == 0 && ownedTasksRunning() == 0;
      },
      std::chrono::milliseconds(limitMs));
}

}  // namespace corvell::test
