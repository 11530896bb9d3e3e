#include <QCoreApplication>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include "core/app_paths.h"

// Every test program runs inside a Qt application, and the program's data folder points into a
// temporary folder, so no test writes beside the test binary or into the home folder.
int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  ::testing::InitGoogleTest(&argc, argv);
  QTemporaryDir exeDir;
  corvell::testing::setExecutableDir(exeDir.path());
  qunsetenv("CORVELL_DATA_DIR");
  return RUN_ALL_TESTS();
}
