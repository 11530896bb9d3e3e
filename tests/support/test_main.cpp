#include <gtest/gtest.h>

#include <QCoreApplication>

#include "support/test_environment.h"

// Every test program runs inside a Qt application, in the isolated environment of
// support/test_environment.h.
int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  ::testing::InitGoogleTest(&argc, argv);
  const corvell::test::IsolatedEnvironment isolated;
  const int result = RUN_ALL_TESTS();
  corvell::test::finishStrayWork(0);
  return result;
}
