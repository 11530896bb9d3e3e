/*
 * Each constructor here puts a folder or file into a state where writes fail, and the destructor
 * undoes it, so the condition lasts as long as the object. A constructor that cannot manage it
 * throws nothing and leaves the reason in unavailable_, which callers read before relying on the
 * object. The flags mounted_ and byPermissions_ record how far the constructor got, so the
 * destructor knows what to undo. SmallFilesystem alone has a second step: fill() or makeReadOnly()
 * on the mounted folder.
 */
#include "support/unwritable.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QUuid>
#include <cerrno>
#include <cstring>

#ifdef Q_OS_LINUX
#include <sys/mount.h>
#endif
#ifdef Q_OS_UNIX
#include <unistd.h>
#endif

namespace corvell::test {

SmallFilesystem::SmallFilesystem() {
  path_ = QDir(QDir::tempPath())
              .filePath(QStringLiteral("corvell-small-fs-") +
                        QUuid::createUuid().toString(QUuid::WithoutBraces));
  if (!QDir().mkpath(path_)) {
    unavailable_ = QStringLiteral("cannot create the mount point");
    return;
  }
#ifdef Q_OS_LINUX
  if (::mount("tmpfs", QFile::encodeName(path_).constData(), "tmpfs", 0, "size=256k") != 0) {
    unavailable_ = QStringLiteral("cannot mount a tmpfs here (%1): needs root outside a "
                                  "restricted container")
                       .arg(QString::fromLocal8Bit(std::strerror(errno)));
    return;
  }
  mounted_ = true;
#else
  unavailable_ = QStringLiteral("mounting a small file system needs Linux");
#endif
}

SmallFilesystem::~SmallFilesystem() {
#ifdef Q_OS_LINUX
  // Detach before removing the folder, since a mount point cannot be deleted. MNT_DETACH works
  // even while a file on it is still open.
  if (mounted_) ::umount2(QFile::encodeName(path_).constData(), MNT_DETACH);
#endif
  QDir(path_).removeRecursively();
}

bool SmallFilesystem::fill() {
  QFile filler(QDir(path_).filePath(QStringLiteral("filler")));
  // Unbuffered, so that a full file system shows in the result of write() itself and not at a
  // later flush.
  if (!filler.open(QIODevice::WriteOnly | QIODevice::Unbuffered)) return false;
  const QByteArray block(4096, 'x');
  // 256 KiB takes at most 64 of these blocks; the first short or failed write ends the loop.
  while (filler.write(block) == block.size()) {
  }
  // The last partial block: byte by byte until nothing more fits.
  while (filler.write("x", 1) == 1) {
  }
  return true;
}

bool SmallFilesystem::makeReadOnly() {
#ifdef Q_OS_LINUX
  return mounted_ && ::mount(nullptr, QFile::encodeName(path_).constData(), nullptr,
                             MS_REMOUNT | MS_RDONLY, nullptr) == 0;
#else
  return false;
#endif
}

ReadOnlyBind::ReadOnlyBind(const QString& folder) : path_(folder) {
#ifdef Q_OS_LINUX
  const QByteArray where = QFile::encodeName(path_);
  if (::mount(where.constData(), where.constData(), nullptr, MS_BIND, nullptr) != 0) {
    unavailable_ = QStringLiteral("cannot bind-mount here (%1): needs root outside a restricted "
                                  "container")
                       .arg(QString::fromLocal8Bit(std::strerror(errno)));
    return;
  }
  // Set before the second mount call: if that one fails, the destructor still has the writable
  // bind to detach.
  mounted_ = true;
  // A bind mount takes the read-only flag only when mounted again.
  if (::mount(nullptr, where.constData(), nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr) != 0)
    unavailable_ = QStringLiteral("cannot make the bind mount read-only (%1)")
                       .arg(QString::fromLocal8Bit(std::strerror(errno)));
#else
  unavailable_ = QStringLiteral("bind mounts need Linux");
#endif
}

ReadOnlyBind::~ReadOnlyBind() {
#ifdef Q_OS_LINUX
  if (mounted_) ::umount2(QFile::encodeName(path_).constData(), MNT_DETACH);
#endif
}

Immutable::Immutable(const QString& path) : path_(path) {
#ifdef Q_OS_UNIX
  if (::geteuid() != 0) {
    // An ordinary user is stopped by the permission bits already (chattr would need root).
    permissions_ = QFile::permissions(path);
    // A folder keeps its execute bit, without which the files in it could not be reached.
    const bool folder = QFileInfo(path).isDir();
    if (QFile::setPermissions(path, folder ? QFileDevice::ReadOwner | QFileDevice::ExeOwner
                                           : QFileDevice::ReadOwner)) {
      // Set only once the bits are changed; a refused change falls through to chattr.
      byPermissions_ = true;
      return;
    }
  }
#endif
  QProcess chattr;
  chattr.start(QStringLiteral("chattr"), {QStringLiteral("+i"), path});
  const bool ran = chattr.waitForFinished(10000) && chattr.exitStatus() == QProcess::NormalExit;
  if (!ran || chattr.exitCode() != 0) {
    unavailable_ = QStringLiteral("chattr +i did not work here (%1): needs root and a file "
                                  "system with the immutable attribute")
                       .arg(ran ? QString::fromLocal8Bit(chattr.readAllStandardError()).trimmed()
                                : chattr.errorString());
    // An empty path tells the destructor that there is nothing to undo.
    path_.clear();
  }
}

Immutable::~Immutable() {
  if (path_.isEmpty()) return;
  if (byPermissions_) {
    QFile::setPermissions(path_, permissions_);
    return;
  }
  QProcess::execute(QStringLiteral("chattr"), {QStringLiteral("-i"), path_});
}

}  // namespace corvell::test
