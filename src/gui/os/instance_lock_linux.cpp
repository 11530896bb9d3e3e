#include <QDir>
#include <QLockFile>

#include "gui/os/instance_lock.h"

namespace corvell {

namespace {

class FileLock final : public InstanceLock {
 public:
  explicit FileLock(int port)
      : file_(QDir(QDir::tempPath()).filePath(QStringLiteral("corvell-instance-%1.lock").arg(port))) {
    // A lock left by a copy that died is taken over (QLockFile checks the process).
    file_.setStaleLockTime(0);
    if (file_.tryLock(0)) {
      state_ = InstanceLockState::acquired;
    } else if (file_.error() == QLockFile::LockFailedError) {
      state_ = InstanceLockState::heldElsewhere;
    } else {
      state_ = InstanceLockState::unknown;
    }
  }
  InstanceLockState state() const override { return state_; }

 private:
  QLockFile file_;
  InstanceLockState state_ = InstanceLockState::unknown;
};

}  // namespace

std::unique_ptr<InstanceLock> acquireInstanceLock(int port) {
  return std::make_unique<FileLock>(port);
}

}  // namespace corvell
