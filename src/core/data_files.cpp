#include "core/data_files.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryFile>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <system_error>

#ifdef Q_OS_WIN
#include <io.h>
#else
#include <unistd.h>
#endif

namespace corvell {

namespace {

QString native(const QString& path) {
  return QDir::toNativeSeparators(path);
}

// Zero on success, else errno.
int syncToDisk(int handle) {
#ifdef Q_OS_WIN
  return _commit(handle) == 0 ? 0 : errno;
#else
  return ::fsync(handle) == 0 ? 0 : errno;
#endif
}

QString errnoText(int error) {
  return QString::fromLocal8Bit(std::strerror(error));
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

  QTemporaryFile tmp(QDir(folder).filePath(target.fileName() + QStringLiteral(".XXXXXX.tmp")));
  if (!tmp.open()) {
    return QStringLiteral("cannot write %1: %2").arg(native(path), tmp.errorString());
  }
  const QString fail = QStringLiteral("cannot write %1: %2");
  // A buffered write only fails when the buffer is flushed: check both, then the sync, where a
  // network or delayed-allocation file system reports a full disk.
  if (tmp.write(bytes) != bytes.size() || !tmp.flush()) {
    return fail.arg(native(path), tmp.errorString());  // the temporary file goes with `tmp`
  }
  if (const int error = syncToDisk(tmp.handle())) return fail.arg(native(path), errnoText(error));
  tmp.setPermissions(target.exists() ? target.permissions()
                                     : QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                           QFileDevice::ReadGroup | QFileDevice::ReadOther);
  const QString tmpPath = tmp.fileName();
  tmp.close();
  if (tmp.error() != QFileDevice::NoError) return fail.arg(native(path), tmp.errorString());

  std::error_code error;
  // Replaces the target in one step (MoveFileEx with replace on Windows).
  std::filesystem::rename(QFileInfo(tmpPath).filesystemAbsoluteFilePath(),
                          target.filesystemAbsoluteFilePath(), error);
  if (error) return fail.arg(native(path), QString::fromStdString(error.message()));
  tmp.setAutoRemove(false);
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
  std::fwrite(line.constData(), 1, static_cast<size_t>(line.size()), stderr);
  std::fflush(stderr);
  for (const auto& [id, listener] : listeners) listener(problem);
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
