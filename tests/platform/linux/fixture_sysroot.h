#pragma once

// Small real-shaped Linux machines for the Linux scanner: files and relative symlinks laid out as
// /sys, /proc and /etc lay them out, under a temporary folder that CORVELL_SYSROOT points at for
// the life of the object.

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QString>

#include "support/test_support.h"

namespace corvell::test {

class FixtureSysroot {
 public:
  FixtureSysroot() : env_("CORVELL_SYSROOT", dir_.path().toLocal8Bit()) {
    file("/sys/devices/virtual/.keep", "");
  }
  QString root() const { return dir_.path(); }

  void file(const QString& path, const QByteArray& content) {
    const QString full = dir_.path() + path;
    QDir().mkpath(QFileInfo(full).path());
    writeFile(full, content);
  }
  // A relative symlink at `path` to `target` (both absolute inside the machine).
  void link(const QString& path, const QString& target) {
    const QString full = dir_.path() + path;
    QDir().mkpath(QFileInfo(full).path());
    const QString relative = QDir(QFileInfo(full).path()).relativeFilePath(dir_.path() + target);
    QFile::link(relative, full);
  }

  // A disk at `devicePath` (its folder in the devices tree; the block folder is
  // devicePath/block/name, or `blockDir` when given) with `sectors` and a dev number.
  QString disk(const QString& name, const QString& deviceDir, qint64 sectors, const QString& dev,
               const QString& blockDir = {}) {
    const QString block = blockDir.isEmpty() ? deviceDir + "/block/" + name : blockDir;
    file(block + "/size", QByteArray::number(sectors) + "\n");
    file(block + "/dev", dev.toUtf8() + "\n");
    file(block + "/removable", "0\n");
    file(block + "/queue/rotational", "0\n");
    link(block + "/device", deviceDir);
    link("/sys/block/" + name, block);
    link("/sys/dev/block/" + dev, block);
    return block;
  }
  void partition(const QString& block, const QString& name, const QString& dev) {
    file(block + "/" + name + "/partition", "1\n");
    file(block + "/" + name + "/dev", dev.toUtf8() + "\n");
    link("/sys/dev/block/" + dev, block + "/" + name);
  }
  void mounts(const QByteArray& mountinfo) { file("/proc/self/mountinfo", mountinfo); }

 private:
  TempDir dir_;
  ScopedEnv env_;
};

}  // namespace corvell::test
