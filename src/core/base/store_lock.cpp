#include "core/base/store_lock.h"

#include <QDateTime>
#include <QDeadlineTimer>
#include <QDir>
#include <QFileInfo>
#include <QLockFile>
#include <QThread>
#include <algorithm>
#include <map>

#include "core/base/time_scale.h"

namespace corvell {

namespace {

// Locks this process holds, by lock file, with their depth. One event loop: no mutex.
std::map<QString, int>& heldHere() {
  static std::map<QString, int> held;
  return held;
}

}  // namespace

StoreLock::StoreLock(const QString& storePath)
    : key_(QFileInfo(storePath).absoluteFilePath() + QStringLiteral(".lock")) {
  auto& held = heldHere();
  if (const auto it = held.find(key_); it != held.end()) {
    ++it->second;
    counted_ = true;
    return;
  }
  QDir().mkpath(QFileInfo(key_).absolutePath());
  lock_ = std::make_unique<QLockFile>(key_);
  // QLockFile's own wait sleeps 100 ms and more between tries; a few milliseconds is what a
  // store's write takes, so try often while the wait is young.
  const QDeadlineTimer deadline(scaled(kWait));
  int pause = 2;
  while (!lock_->tryLock(0)) {
    if (lock_->error() != QLockFile::LockFailedError) {
      // No lock file can be made here: nothing can be written here either.
      lock_.reset();
      return;
    }
    // A holder writes its process id the moment it makes the file; a lock file without one a
    // second later is left by a program killed in between, and Qt would wait 30 s to call it
    // stale.
    qint64 pid = 0;
    QString host, application;
    if (!lock_->getLockInfo(&pid, &host, &application) &&
        QFileInfo(key_).lastModified().msecsTo(QDateTime::currentDateTime()) > 1000) {
      lock_->removeStaleLockFile();
    }
    if (deadline.hasExpired()) {
      refused_ = QStringLiteral(
                     "%1 is being changed by another Corvell program (it did not let "
                     "go of %2 within %3 s)")
                     .arg(QFileInfo(storePath).fileName(), QFileInfo(key_).fileName())
                     .arg(kWait.count());
      lock_.reset();
      return;
    }
    QThread::msleep(static_cast<unsigned long>(
        std::min<qint64>(pause, std::max<qint64>(1, deadline.remainingTime()))));
    pause = std::min(pause * 2, 50);
  }
  held[key_] = 1;
  counted_ = true;
}

StoreLock::~StoreLock() {
  if (!counted_) return;
  auto& held = heldHere();
  const auto it = held.find(key_);
  if (it == held.end()) return;
  if (--it->second > 0) return;
  held.erase(it);
  if (lock_) lock_->unlock();
}

}  // namespace corvell
