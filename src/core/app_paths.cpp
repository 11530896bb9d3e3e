#include "core/app_paths.h"

#include <QCoreApplication>
#include <QDir>

namespace corvell {

namespace {
QString& executableDirOverride() {
  static QString dir;
  return dir;
}
}  // namespace

QString executableDir() {
  if (!executableDirOverride().isEmpty()) return executableDirOverride();
  return QCoreApplication::applicationDirPath();
}

QString dataDir() {
  const QString env = qEnvironmentVariable("CORVELL_DATA_DIR");
  if (!env.isEmpty()) return QDir::cleanPath(env);
  return QDir(executableDir()).filePath(QStringLiteral("data"));
}

QString dataFilePath(const QString& fileName) { return QDir(dataDir()).filePath(fileName); }

namespace testing {
void setExecutableDir(const QString& dir) { executableDirOverride() = dir; }
}  // namespace testing

}  // namespace corvell
