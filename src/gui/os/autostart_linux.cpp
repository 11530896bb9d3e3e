#include <QDir>
#include <QFileInfo>
#include <QFile>
#include <QString>

#include "core/base/data_files.h"
#include "gui/os/autostart.h"

namespace corvell {

namespace {

QString entryPath() {
  QString config = qEnvironmentVariable("XDG_CONFIG_HOME");
  // A relative XDG_CONFIG_HOME does not count, as the freedesktop base-directory rules say.
  if (config.isEmpty() || !QDir::isAbsolutePath(config))
    config = QDir::homePath() + QStringLiteral("/.config");
  return config + QStringLiteral("/autostart/corvell.desktop");
}

}  // namespace

std::string setAutoStartEntry(bool enabled, const std::string& executable) {
  const QString path = entryPath();
  if (!enabled) {
    if (!QFile::exists(path) || QFile::remove(path)) return {};
    return "cannot remove the autostart entry";
  }
  const QString exe = QString::fromStdString(executable);
  // The Exec key has its own quoting rules; a path that would need escaping is refused rather
  // than risk a command line that runs something else.
  for (const QChar c : {QChar('"'), QChar('`'), QChar('$'), QChar('\\'), QChar('\n'), QChar('\r'), QChar('%')})
    if (exe.contains(c)) return "the program's path cannot be used in an autostart entry";
  if (exe.isEmpty()) return "the program's path is unknown";
  if (!QDir().mkpath(QFileInfo(path).absolutePath())) return "cannot create the autostart folder";
  const QByteArray entry = "[Desktop Entry]\nType=Application\nName=Corvell\nExec=\"" +
                           exe.toUtf8() + "\" --minimized\nTerminal=false\n"
                           "X-GNOME-Autostart-enabled=true\n";
  // Whole or not at all: a half-written entry on a full disk would start nothing at login.
  if (const std::optional<QString> error = replaceFile(path, entry)) return error->toStdString();
  return {};
}

bool autoStartEntryPresent(const std::string& executable) {
  QFile file(entryPath());
  if (executable.empty() || !file.open(QIODevice::ReadOnly)) return false;
  const QByteArray exec = "Exec=\"" + QByteArray::fromStdString(executable) + "\"";
  bool starts = false;
  for (const QByteArray& raw : file.readAll().split('\n')) {
    const QByteArray line = raw.trimmed();
    if (line.startsWith(exec)) starts = true;
    if (line == "Hidden=true" || line == "X-GNOME-Autostart-enabled=false") return false;
  }
  return starts;
}

}  // namespace corvell
