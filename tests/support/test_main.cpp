#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QTemporaryDir>

#include "core/app_paths.h"

// Every test program runs inside a Qt application, and the program's data folder and the home
// folder point into temporary folders, so no test writes beside the test binary or into the home
// folder.
int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  ::testing::InitGoogleTest(&argc, argv);
  QTemporaryDir exeDir;
  corvell::testing::setExecutableDir(exeDir.path());
  qunsetenv("CORVELL_DATA_DIR");
  // The configuration reads an older installation's file under the home folder: keep the real
  // one out of reach.
  QTemporaryDir homeDir;
  qputenv("HOME", homeDir.path().toLocal8Bit());
  qunsetenv("USERPROFILE");
  return RUN_ALL_TESTS();
}
