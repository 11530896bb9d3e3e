#include "core/base/scan_logger.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLoggingCategory>
#include <chrono>

#include "core/base/app_paths.h"
#include "core/base/data_files.h"
#include "core/base/format.h"

namespace corvell {

namespace {

// Developer channel: off unless enabled with QT_LOGGING_RULES="WindowsScanner.debug=true".
Q_LOGGING_CATEGORY(lcWindowsScanner, "WindowsScanner", QtInfoMsg)

const QString kLogFileName = QStringLiteral("scan_log.txt");

std::optional<QString>& chosenPath() {
  static std::optional<QString> path;
  return path;
}

QByteArray line(const QString& message) {
  const std::string stamp = formatLocalIso(std::chrono::system_clock::now());
  return "[" + QByteArray::fromStdString(stamp) + "] " + message.toUtf8() + "\n";
}

// One whole line per call, flushed at once, so concurrent pipelines never mix within a line.
// A log that cannot be written is said once (a full disk fails every line the same way); the
// scan goes on without it.
void sayNotWritten(const QString& path, const QString& reason) {
  noteDataProblem(DataProblem::Kind::write, QStringLiteral("Log"),
                  QStringLiteral("Scan log not written: cannot write %1: %2")
                      .arg(QDir::toNativeSeparators(path), reason),
                  path);
}

void appendLine(const QString& path, const QByteArray& bytes) {
  QFile file(path);
  // Unbuffered: the line goes to the file in this call, and a full disk answers with its errno.
  if (!file.open(QIODevice::WriteOnly | QIODevice::Append | QIODevice::Unbuffered))
    return sayNotWritten(path, file.errorString());
  if (file.write(bytes) != bytes.size()) {
    // A line cut short sets no error of its own: the disk took only part of it.
    sayNotWritten(path, file.error() == QFileDevice::NoError
                            ? QStringLiteral("only part of a line could be written (disk full?)")
                            : file.errorString());
  }
}

bool usable(const QString& folder, const QString& path) {
  if (!QDir().mkpath(folder)) return false;
  QFile file(path);
  return file.open(QIODevice::WriteOnly | QIODevice::Append);
}

}  // namespace

QString ScanLogger::ensureFile() {
  auto& chosen = chosenPath();
  if (!chosen) {
    const QString folder = dataDir();
    const QString path = QDir(folder).filePath(kLogFileName);
    // A read-only install folder (or a data folder we cannot write) must not lose the trace.
    if (usable(folder, path)) {
      chosen = path;
    } else {
      chosen = QDir(QDir::tempPath()).filePath(QStringLiteral("corvell_scan_log.txt"));
      // Said once, as any other file of the data folder that could not be written.
      QFile probe(path);
      probe.open(QIODevice::WriteOnly | QIODevice::Append);
      noteDataProblem(DataProblem::Kind::write, QStringLiteral("Log"),
                      QStringLiteral("Scan log not written: cannot write %1: %2; it goes to %3 "
                                     "instead")
                          .arg(QDir::toNativeSeparators(path), probe.errorString(),
                               QDir::toNativeSeparators(*chosen)),
                      path);
    }
  }
  return *chosen;
}

void ScanLogger::log(const QString& message) {
  appendLine(ensureFile(), line(message));
  qCDebug(lcWindowsScanner).noquote() << message;
}

void ScanLogger::clear() {
  const QString path = ensureFile();
  QFile file(path);
  if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate)) sayNotWritten(path, file.errorString());
}

void ScanLogger::resetForTesting() {
  chosenPath().reset();
}

void BenchLogger::log(const QString& message) {
  const QString path = dataFilePath(kLogFileName);
  if (!QFileInfo::exists(path)) return;
  appendLine(path, line(QStringLiteral("[Bench] ") + message));
}

void ScanDiagnostics::diagStep(const QString& message) {
  steps.push_back(message.toStdString());
  ScanLogger::log(message);
}

void ScanDiagnostics::diagError(const QString& message) {
  error = message.toStdString();
  ScanLogger::log(QStringLiteral("ERROR: ") + message);
}

void ScanDiagnostics::setNotice(const QString& message) {
  notice = message.toStdString();
  ScanLogger::log(message);
}

}  // namespace corvell
