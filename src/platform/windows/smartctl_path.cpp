/*
 * Chooses which smartctl to run: the copy shipped in the tools folder beside the executable, else
 * one from PATH's absolute folders, else a fallback. The configured path never changes that
 * choice; it is read only so that a setting naming another program can be reported. The answer is
 * never empty, but the fallbacks do not promise that the program exists.
 */
#include "platform/windows/smartctl_path.h"

#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>
#include <QStringList>

#include "core/base/app_paths.h"
#include "core/base/data_files.h"
#include "core/base/scan_logger.h"
#include "core/store/config.h"
#include "platform/windows/system_folder.h"

namespace corvell {

namespace {

QString shippedSmartctl() {
  const QString appDir = executableDir();
  // Without this return, an unknown executable folder would lead to a tools folder below the
  // current one.
  if (appDir.isEmpty()) return QString();
  return QDir::cleanPath(
      QDir(QFileInfo(appDir).absoluteFilePath()).filePath(QStringLiteral("tools/smartctl.exe")));
}

// Compares spellings only, without opening either file. On Windows,
// C:\Corvell\tools\..\tools\SMARTCTL.EXE equals C:/Corvell/tools/smartctl.exe where case is
// ignored.
bool samePath(const QString& a, const QString& b) {
  const Qt::CaseSensitivity cs =
      os::bareNamesSearchCurrentFolder() ? Qt::CaseInsensitive : Qt::CaseSensitive;
  return QDir::cleanPath(QDir::fromNativeSeparators(a))
             .compare(QDir::cleanPath(QDir::fromNativeSeparators(b)), cs) == 0;
}

// PATH's absolute folders: a relative entry (".") would be read from the current folder.
QStringList absolutePathFolders() {
  QStringList folders;
  const QString path = qEnvironmentVariable("PATH");
  for (const QString& entry : path.split(QDir::listSeparator(), Qt::SkipEmptyParts)) {
    const QString folder = QDir::fromNativeSeparators(entry.trimmed());
    // From a Windows PATH of C:\Tools;.;bin only C:/Tools is kept.
    if (QDir::isAbsolutePath(folder)) folders << QDir::cleanPath(folder);
  }
  return folders;
}

// The configured value names no particular program: the built-in choice applies.
bool namesNothing(const QString& configured) {
  return configured.isEmpty() ||
         configured.compare(QStringLiteral("smartctl"), Qt::CaseInsensitive) == 0;
}

void sayIgnored(const QString& configured, const QString& shipped) {
  // Once per process, however often a scan asks (the problems list remembers).
  const QString key = QStringLiteral("smartctlPath ignored");
  // The key is fixed and does not hold the path, so a setting changed to another wrong program
  // later in the same process is not reported again.
  for (const DataProblem& problem : dataProblems())
    if (problem.key == key) return;
  const QString text = QStringLiteral(
                           "Settings file %1: \"smartctlPath\" names %2, which is not the smartctl "
                           "shipped with Corvell (%3); it is not run")
                           .arg(CVConfig::defaultPath(), QDir::toNativeSeparators(configured),
                                QDir::toNativeSeparators(shipped));
  ScanLogger::log(text);
  noteDataProblem(DataProblem::Kind::read, QStringLiteral("Config"), text, key);
}

}  // namespace

QString windowsSmartctlPath() {
  const QString shipped = shippedSmartctl();
  const bool shippedThere = !shipped.isEmpty() && QFileInfo(shipped).isFile();

  QString configured;
  const ConfigFile file = CVConfig::readFile(CVConfig::defaultPath());
  // A settings file that yields no record leaves the value empty, which counts as no choice made
  // and is not reported.
  if (file.record) configured = file.record->smartctlPath.trimmed();
  // Only the shipped file itself, by whatever spelling; never a place near it.
  if (!namesNothing(configured) &&
      !(shippedThere && samePath(QFileInfo(configured).absoluteFilePath(), shipped))) {
    sayIgnored(configured, shipped);
  }

  if (shippedThere) return QDir::toNativeSeparators(shipped);
  // Given no folders, Qt would search the whole PATH again.
  const QStringList folders = absolutePathFolders();
  const QString onPath =
      folders.isEmpty() ? QString()
                        : QStandardPaths::findExecutable(QStringLiteral("smartctl.exe"), folders);
  if (!onPath.isEmpty()) return QDir::toNativeSeparators(onPath);
  // No smartctl was found by now. Where a bare name would also be looked up in the current folder,
  // the full shipped path is returned although no file was there, so that starting it fails
  // instead of running whatever smartctl.exe that folder holds.
  if (os::bareNamesSearchCurrentFolder() && !shipped.isEmpty())
    return QDir::toNativeSeparators(shipped);
  return QStringLiteral("smartctl");
}

}  // namespace corvell
