/*
 * Works out which folder holds the program's data and whether the program runs from its
 * per-machine install. Each answer is computed afresh from environment variables, the os functions
 * and three static overrides that the testing setters swap, so a change to any of them shows on
 * the next call. dataDir() takes the first source that applies.
 */
#include "core/base/app_paths.h"

#include <QCoreApplication>
#include <QDir>
#include <QStandardPaths>
#include <utility>

#include "core/base/app_paths_os.h"

namespace corvell {

namespace {
bool& windowsDataRule() {
  static bool windowsRule = false;
  return windowsRule;
}

QString& executableDirOverride() {
  static QString dir;
  return dir;
}

QString& installFolderOverride() {
  static QString dir;
  return dir;
}

// The override can only turn the Windows rule on: false leaves the choice to the system.
bool usesWindowsRule() {
  return windowsDataRule() || !os::dataFolderFollowsXdg();
}

QString cleaned(const QString& path) {
  return QDir::cleanPath(QDir::fromNativeSeparators(path));
}
}  // namespace

QString executableDir() {
  if (!executableDirOverride().isEmpty()) return executableDirOverride();
  // applicationDirPath() needs the application object, so before that exists the folder counts as
  // unknown.
  return QCoreApplication::instance() ? QCoreApplication::applicationDirPath() : QString();
}

QString perMachineInstallFolder() {
  if (!installFolderOverride().isEmpty()) return QDir::toNativeSeparators(installFolderOverride());
  const std::u16string programFiles = os::programFilesFolder();
  if (programFiles.empty()) return QString();
  return QDir::toNativeSeparators(
      QDir(cleaned(QString::fromStdU16String(programFiles))).filePath(QStringLiteral("Corvell")));
}

bool runsFromPerMachineInstall() {
  const QString install = perMachineInstallFolder();
  const QString exeDir = executableDir();
  // Two unknown folders would otherwise compare equal and pass for an installed copy.
  if (install.isEmpty() || exeDir.isEmpty()) return false;
  return cleaned(exeDir).compare(cleaned(install), os::fileNamesIgnoreCase()
                                                       ? Qt::CaseInsensitive
                                                       : Qt::CaseSensitive) == 0;
}

QString perUserDataFolder() {
  // The user's own variable: it points only this user's programs anywhere.
  const QString local = qEnvironmentVariable("LOCALAPPDATA");
  // A relative value is passed over, since it would move the data with the current directory.
  if (!local.isEmpty() && QDir::isAbsolutePath(cleaned(local))) {
    return QDir(cleaned(local)).filePath(QStringLiteral("Corvell"));
  }
  const QString generic = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
  if (generic.isEmpty()) return QString();
  return QDir(generic).filePath(QStringLiteral("Corvell"));
}

bool dataDirIsPerUser() {
  // The last test keeps dataDir() from returning an empty path: with no per-user folder it goes on
  // to "data" beside the executable.
  return qEnvironmentVariableIsEmpty("CORVELL_DATA_DIR") && usesWindowsRule() &&
         runsFromPerMachineInstall() && !perUserDataFolder().isEmpty();
}

QString dataDir() {
  const QString env = qEnvironmentVariable("CORVELL_DATA_DIR");
  if (!env.isEmpty()) return QDir::cleanPath(env);
  if (!usesWindowsRule()) {
    const QString xdg = qEnvironmentVariable("XDG_DATA_HOME");
    // The XDG specification has relative paths ignored; the default under the home folder then
    // applies.
    if (!xdg.isEmpty() && QDir::isAbsolutePath(xdg)) {
      return QDir(QDir::cleanPath(xdg)).filePath(QStringLiteral("corvell"));
    }
    const QString home = QDir::homePath();
    if (!home.isEmpty()) return QDir(home).filePath(QStringLiteral(".local/share/corvell"));
  }
  // Installed per machine the program folder is shared by every user and writable by none:
  // each user's data is their own.
  if (dataDirIsPerUser()) return perUserDataFolder();
  const QString exeDir = executableDir();
  // Without a known executable folder the data lives in the temporary folder instead.
  if (exeDir.isEmpty()) return QDir(QDir::tempPath()).filePath(QStringLiteral("cv3_data"));
  return QDir(exeDir).filePath(QStringLiteral("data"));
}

QString dataFilePath(const QString& fileName) {
  return QDir(dataDir()).filePath(fileName);
}

namespace testing {
bool setWindowsDataRule(bool windowsRule) {
  return std::exchange(windowsDataRule(), windowsRule);
}
QString setExecutableDir(const QString& dir) {
  // The old value comes back so that a test can restore it afterwards.
  return std::exchange(executableDirOverride(), dir);
}
QString setPerMachineInstallFolder(const QString& dir) {
  return std::exchange(installFolderOverride(), dir);
}
}  // namespace testing

}  // namespace corvell
