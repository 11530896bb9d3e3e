/*
 * Resolves the data folder on each call, so a changed environment variable or test override takes
 * effect at once.
 */
#include "core/app_paths.h"

#include <QCoreApplication>
#include <QDir>
#include <utility>

namespace corvell {

namespace {
// A function-local static is built on first use, whatever the initialisation order of other files.
QString& executableDirOverride() {
  static QString dir;
  return dir;
}
}  // namespace

QString executableDir() {
  if (!executableDirOverride().isEmpty()) return executableDirOverride();
  // applicationDirPath needs an application object; the empty result sends dataDir to the
  // temporary folder.
  return QCoreApplication::instance() ? QCoreApplication::applicationDirPath() : QString();
}

QString dataDir() {
  const QString env = qEnvironmentVariable("CORVELL_DATA_DIR");
  if (!env.isEmpty()) return QDir::cleanPath(env);
  const QString exeDir = executableDir();
  // Without a known executable folder the data lives in the temporary folder instead.
  if (exeDir.isEmpty()) return QDir(QDir::tempPath()).filePath(QStringLiteral("cv3_data"));
  return QDir(exeDir).filePath(QStringLiteral("data"));
}

QString dataFilePath(const QString& fileName) { return QDir(dataDir()).filePath(fileName); }

namespace testing {
QString setExecutableDir(const QString& dir) { return std::exchange(executableDirOverride(), dir); }
}  // namespace testing

}  // namespace corvell
