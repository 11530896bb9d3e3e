#include "support/test_environment.h"

#include <QDir>
#include <QtGlobal>

#include "core/base/app_paths.h"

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
  corvell::testing::setExecutableDir(QString());
}

}  // namespace corvell::test
