#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QTemporaryDir>

#include "core/base/app_paths.h"

// Every test program runs inside a Qt application, and the program's data folder and the home
// folder point into temporary folders, so no test writes beside the test binary or into the home
// folder.
int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  ::testing::InitGoogleTest(&argc, argv);
  QTemporaryDir exeDir;
  corvell::testing::setExecutableDir(exeDir.path());
  corvell::testing::setWindowsDataRule(true);
  qunsetenv("CORVELL_DATA_DIR");
  qunsetenv("XDG_DATA_HOME");
  // The Linux scanner reads the machine under CORVELL_SYSROOT; tests choose their own.
  qunsetenv("CORVELL_SYSROOT");
  // The configuration reads an older installation's file under the home folder: keep the real
  // one out of reach.
  QTemporaryDir homeDir;
  qputenv("HOME", homeDir.path().toLocal8Bit());
  qunsetenv("USERPROFILE");
  return RUN_ALL_TESTS();
}
