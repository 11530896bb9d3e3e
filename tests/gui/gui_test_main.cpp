#include <gtest/gtest.h>

#include <QApplication>
#include <QElapsedTimer>

#include "core/base/process_utils.h"
#include "core/service/account_filing.h"
#include "support/test_environment.h"

// Widget tests need a QApplication (offscreen); otherwise the same isolation as every other
// test program (support/test_environment.h).
int main(int argc, char** argv) {
  qputenv("QT_QPA_PLATFORM", qgetenv("QT_QPA_PLATFORM").isEmpty() ? "offscreen"
                                                                   : qgetenv("QT_QPA_PLATFORM"));
  QApplication app(argc, argv);
  ::testing::InitGoogleTest(&argc, argv);
  const corvell::test::IsolatedEnvironment isolated;
  const int result = RUN_ALL_TESTS();
  // A screen left mid-task, as a user may leave it, still has coroutines waiting for a child
  // process, a reply or a timer. Let them finish, so the leak checker sees only real leaks.
  QElapsedTimer clock;
  clock.start();
  while (clock.elapsed() < 5000) {
    QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    if (clock.elapsed() > 500 && corvell::runningProcessCount() == 0 &&
        corvell::accountFilingsRunning() == 0)
      break;
  }
  return result;
}
