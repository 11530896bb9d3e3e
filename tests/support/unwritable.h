#pragma once

// Real conditions under which a file cannot be written, for tests that show what the program
// does then. Root ignores permission bits, so these use what stops root too: a small tmpfs that
// is full or mounted read-only, and the immutable attribute (chattr +i). Each says why when the
// machine does not allow it, and the test skips with that reason.

#include <QFileDevice>
#include <QString>

namespace corvell::test {

// A 256 KiB tmpfs mounted on a fresh temporary folder for the life of the object.
class SmallFilesystem {
 public:
  SmallFilesystem();
  ~SmallFilesystem();
  SmallFilesystem(const SmallFilesystem&) = delete;
  SmallFilesystem& operator=(const SmallFilesystem&) = delete;

  // Empty when mounted, else why not (not root, no mount permission in this container, ...).
  const QString& unavailable() const { return unavailable_; }
  const QString& path() const { return path_; }
  // Takes the last free byte with a filler file; false when the file system did not fill.
  bool fill();
  // Mounts it again read-only; false when that failed.
  bool makeReadOnly();

 private:
  QString path_;
  QString unavailable_;
  bool mounted_ = false;
};

// A folder bound read-only onto itself for the life of the object: its files stay readable,
// nothing in it can be created, changed or removed, by root neither.
class ReadOnlyBind {
 public:
  explicit ReadOnlyBind(const QString& folder);
  ~ReadOnlyBind();
  ReadOnlyBind(const ReadOnlyBind&) = delete;
  ReadOnlyBind& operator=(const ReadOnlyBind&) = delete;

  // Empty when bound, else why not.
  const QString& unavailable() const { return unavailable_; }

 private:
  QString path_;
  QString unavailable_;
  bool mounted_ = false;
};

// Makes a file or folder unwritable for the life of the object: for root the immutable
// attribute (chattr +i), which stops root too; for an ordinary user the permission bits.
// A folder then takes no new file and no rename.
class Immutable {
 public:
  explicit Immutable(const QString& path);
  ~Immutable();
  Immutable(const Immutable&) = delete;
  Immutable& operator=(const Immutable&) = delete;

  // Empty when set, else why not.
  const QString& unavailable() const { return unavailable_; }

 private:
  QString path_;
  QString unavailable_;
  bool byPermissions_ = false;
  QFileDevice::Permissions permissions_;
};

}  // namespace corvell::test
