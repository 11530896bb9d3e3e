#include <gtest/gtest.h>

#include <QApplication>

#include "support/test_environment.h"

// Widget tests need a QApplication (offscreen); otherwise the same isolation as every other
// test program (support/test_environment.h).
int main(int argc, char** argv) {
  qputenv("QT_QPA_PLATFORM",
          qgetenv("QT_QPA_PLATFORM").isEmpty() ? "offscreen" : qgetenv("QT_QPA_PLATFORM"));
  QApplication app(argc, argv);
  ::testing::InitGoogleTest(&argc, argv);
  const corvell::test::IsolatedEnvironment isolated;
  const int result = RUN_ALL_TESTS();
  corvell::test::finishStrayWork(500);
  return result;
}
