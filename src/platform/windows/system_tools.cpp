#include "platform/windows/system_tools.h"

#include <QDir>
#include <utility>

#include "core/base/app_paths.h"
#include "platform/windows/system_folder.h"

namespace corvell {

namespace {

QString& folderOverride() {
  static QString folder;
  return folder;
}

QString systemFolder() {
  if (!folderOverride().isEmpty()) return folderOverride();
  const std::u16string real = os::windowsSystemFolder();
  if (real.empty()) return QString();
  // Never for the installed program: what every user starts must not follow one user's setting.
  if (!runsFromPerMachineInstall()) {
    const QString standIn = qEnvironmentVariable("CORVELL_SYSTEM_DIR");
    if (!standIn.isEmpty() && QDir::isAbsolutePath(standIn)) return standIn;
  }
  return QString::fromStdU16String(real);
}

}  // namespace

QString systemToolPath(const QString& relativePath, const QString& bareName) {
  const QString relative = QDir::fromNativeSeparators(relativePath);
  const QString folder = systemFolder();
  if (folder.isEmpty()) return bareName;
  return QDir::toNativeSeparators(QDir(QDir::fromNativeSeparators(folder)).filePath(relative));
}

QString powerShellExe() {
  return systemToolPath(QStringLiteral("WindowsPowerShell/v1.0/powershell.exe"),
                        QStringLiteral("powershell.exe"));
}

QString powercfgExe() {
  return systemToolPath(QStringLiteral("powercfg.exe"), QStringLiteral("powercfg"));
}

namespace testing {
QString setSystemFolder(const QString& folder) {
  return std::exchange(folderOverride(), folder);
}
}  // namespace testing

}  // namespace corvell
