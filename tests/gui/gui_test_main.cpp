#include <gtest/gtest.h>

#include <QApplication>
#include <QTemporaryDir>

#include "core/app_paths.h"

// Widget tests need a QApplication (offscreen); otherwise the same isolation as every other
// test program: data folder and home folder in temporary folders.
int main(int argc, char** argv) {
  qputenv("QT_QPA_PLATFORM", qgetenv("QT_QPA_PLATFORM").isEmpty() ? "offscreen"
                                                                   : qgetenv("QT_QPA_PLATFORM"));
  QApplication app(argc, argv);
  ::testing::InitGoogleTest(&argc, argv);
  QTemporaryDir exeDir;
  corvell::testing::setExecutableDir(exeDir.path());
  corvell::testing::setDataBesideExecutable(true);
  qunsetenv("CORVELL_DATA_DIR");
  qunsetenv("XDG_DATA_HOME");
  qunsetenv("CORVELL_SYSROOT");
  QTemporaryDir homeDir;
  qputenv("HOME", homeDir.path().toLocal8Bit());
  qunsetenv("USERPROFILE");
  return RUN_ALL_TESTS();
}
