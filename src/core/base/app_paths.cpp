#include "core/base/app_paths.h"

#include <QCoreApplication>
#include <QDir>
#include <utility>

namespace corvell {

namespace {
bool& dataBesideExecutable() {
  static bool beside = false;
  return beside;
}

QString& executableDirOverride() {
  static QString dir;
  return dir;
}
}  // namespace

QString executableDir() {
  if (!executableDirOverride().isEmpty()) return executableDirOverride();
  return QCoreApplication::instance() ? QCoreApplication::applicationDirPath() : QString();
}

QString dataDir() {
  const QString env = qEnvironmentVariable("CORVELL_DATA_DIR");
  if (!env.isEmpty()) return QDir::cleanPath(env);
#ifdef Q_OS_LINUX
  if (!dataBesideExecutable()) {
  // A Linux program keeps its data in the user's data folder, not beside a system-wide binary.
  const QString xdg = qEnvironmentVariable("XDG_DATA_HOME");
  if (!xdg.isEmpty() && QDir::isAbsolutePath(xdg)) {
    return QDir(QDir::cleanPath(xdg)).filePath(QStringLiteral("corvell"));
  }
  const QString home = QDir::homePath();
  if (!home.isEmpty()) return QDir(home).filePath(QStringLiteral(".local/share/corvell"));
  }
#endif
  const QString exeDir = executableDir();
  // Without a known executable folder the data lives in the temporary folder instead.
  if (exeDir.isEmpty()) return QDir(QDir::tempPath()).filePath(QStringLiteral("cv3_data"));
  return QDir(exeDir).filePath(QStringLiteral("data"));
}

QString dataFilePath(const QString& fileName) { return QDir(dataDir()).filePath(fileName); }

namespace testing {
bool setDataBesideExecutable(bool beside) { return std::exchange(dataBesideExecutable(), beside); }
QString setExecutableDir(const QString& dir) { return std::exchange(executableDirOverride(), dir); }
}  // namespace testing

}  // namespace corvell
