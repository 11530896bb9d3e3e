#include "core/base/data_files.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QScopeGuard>
#include <cstdio>
#include <filesystem>
#include <map>
#include <system_error>

#include "core/base/file_commit.h"
#include "core/base/time_scale.h"

namespace corvell {

namespace {

QString native(const QString& path) {
  return QDir::toNativeSeparators(path);
}

// One event loop: no lock.
struct Problems {
  std::vector<DataProblem> said;
  std::map<int, std::function<void(const DataProblem&)>> listeners;
  int nextId = 1;
};

Problems& problems() {
  static Problems p;
  return p;
}

// How long a replace waits on Windows for another program to let go of the old file. The wait
// blocks the event loop, so it stays short: long enough for a backup tool, a virus scanner or
// the other Corvell program reading the file, not for an editor that keeps it open.
constexpr std::chrono::milliseconds kHeldFilePatience{2000};

}  // namespace

std::optional<QString> replaceFile(const QString& path, const QByteArray& bytes) {
  const QFileInfo target(path);
  const QString folder = target.absolutePath();
  if (!QFileInfo(folder).isDir()) {
    std::error_code error;
    std::filesystem::create_directories(QFileInfo(folder).filesystemAbsoluteFilePath(), error);
    if (error) {
      return QStringLiteral("cannot create the folder %1: %2")
          .arg(native(folder), QString::fromStdString(error.message()));
    }
  }
  // The folder may allow replacing a file that is itself marked read-only (or immutable): the
  // owner's marking wins, as it does on Windows.
  if (target.exists() && !target.isWritable()) {
    // The system's own reason ("Read-only file system", "Operation not permitted"); opening
    // for appending changes nothing.
    QFile probe(path);
    const QString why = probe.open(QIODevice::Append) ? QStringLiteral("the file is read-only")
                                                      : probe.errorString();
    return QStringLiteral("cannot write %1: %2").arg(native(path), why);
  }

  const QString fail = QStringLiteral("cannot write %1: %2");
  // A file of our own rather than a QTemporaryFile: that one's close() only rewinds, and a file
  // still open cannot be flushed through a second handle or moved on Windows.
  QFile tmp;
  for (int attempt = 0; attempt < 32; ++attempt) {
    tmp.setFileName(QDir(folder).filePath(
        target.fileName() +
        QStringLiteral(".%1.tmp").arg(QRandomGenerator::global()->generate(), 8, 16,
                                      QLatin1Char('0'))));
    if (tmp.open(QIODevice::WriteOnly | QIODevice::NewOnly) || !tmp.exists()) break;
  }
  if (!tmp.isOpen()) return fail.arg(native(path), tmp.errorString());
  const QString tmpPath = tmp.fileName();
  // Closed first and removed by name: QFile::remove gives up when the close's flush fails, as it
  // does on a full disk.
  auto cleanUp = qScopeGuard([&] {
    tmp.close();
    QFile::remove(tmpPath);
  });

  // A buffered write only fails when the buffer is flushed: check both, then the sync, where a
  // network or delayed-allocation file system reports a full disk.
  if (tmp.write(bytes) != bytes.size() || !tmp.flush()) {
    return fail.arg(native(path), tmp.errorString());
  }
  const std::string unsynced =
      flushToDisk(tmp.handle(), QFileInfo(tmpPath).filesystemAbsoluteFilePath());
  if (!unsynced.empty()) return fail.arg(native(path), QString::fromStdString(unsynced));
  tmp.setPermissions(target.exists() ? target.permissions()
                                     : QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                           QFileDevice::ReadGroup | QFileDevice::ReadOther);
  tmp.close();
  if (tmp.error() != QFileDevice::NoError) return fail.arg(native(path), tmp.errorString());

  const std::string unmoved =
      replaceInOneStep(QFileInfo(tmpPath).filesystemAbsoluteFilePath(),
                       target.filesystemAbsoluteFilePath(), scaled(kHeldFilePatience));
  if (!unmoved.empty()) return fail.arg(native(path), QString::fromStdString(unmoved));
  cleanUp.dismiss();
  return std::nullopt;
}

std::optional<QString> setFileAside(const QString& path) {
  const QString base = path + QStringLiteral(".bad");
  for (int n = 0; n < 1000; ++n) {
    const QString candidate = n == 0 ? base : base + QStringLiteral(".%1").arg(n);
    if (QFileInfo::exists(candidate)) continue;
    if (QFile::rename(path, candidate)) return candidate;
    return std::nullopt;
  }
  return std::nullopt;
}

void noteDataProblem(DataProblem::Kind kind, const QString& component, const QString& text,
                     const QString& key) {
  DataProblem problem{kind, component, text, key.isEmpty() ? text : key};
  std::map<int, std::function<void(const DataProblem&)>> listeners;
  {
    Problems& p = problems();
    for (const DataProblem& said : p.said)
      if (said.key == problem.key && said.component == component) return;
    p.said.push_back(problem);
    listeners = p.listeners;
  }
  const QByteArray line = "[" + component.toUtf8() + "] " + text.toUtf8() + "\n";
  FILE* const stream = kind == DataProblem::Kind::notice ? stdout : stderr;
  std::fwrite(line.constData(), 1, static_cast<size_t>(line.size()), stream);
  std::fflush(stream);
  for (const auto& [id, listener] : listeners) listener(problem);
}

void noteDataNotice(const QString& component, const QString& text, const QString& key) {
  noteDataProblem(DataProblem::Kind::notice, component, text, key);
}

std::vector<DataProblem> dataProblems() {
  Problems& p = problems();
  return p.said;
}

bool anyDataWriteProblem() {
  for (const DataProblem& problem : dataProblems())
    if (problem.kind == DataProblem::Kind::write) return true;
  return false;
}

bool anyDataProblem() {
  for (const DataProblem& problem : dataProblems())
    if (problem.kind != DataProblem::Kind::notice) return true;
  return false;
}

int addDataProblemListener(std::function<void(const DataProblem&)> listener) {
  Problems& p = problems();
  const int id = p.nextId++;
  p.listeners.emplace(id, std::move(listener));
  return id;
}

void removeDataProblemListener(int id) {
  Problems& p = problems();
  p.listeners.erase(id);
}

namespace testing {
void clearDataProblems() {
  Problems& p = problems();
  p.said.clear();
}
}  // namespace testing

}  // namespace corvell
