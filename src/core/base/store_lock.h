#pragma once

// The files both programs change (config.json, drive_reports.json, update_state.json) are read,
// changed and written whole. The window and corvell-scan --upload (or two console scans) may do
// that at the same moment, and the later write would then drop what the earlier one added. A
// StoreLock holds the file's lock file (`path` + ".lock", QLockFile) from the read to the write.
//
// Within one process the lock nests: a save that runs inside an update of the same file does not
// wait for itself.

#include <QString>
#include <chrono>
#include <memory>
#include <optional>

class QLockFile;

namespace corvell {

class StoreLock {
 public:
  // How long another program's hold is waited out (scaled). Its read and write take milliseconds:
  // a lock still held after this is a program that hangs.
  static constexpr std::chrono::seconds kWait{5};

  // Waits up to kWait for the lock of `storePath`.
  explicit StoreLock(const QString& storePath);
  ~StoreLock();
  StoreLock(const StoreLock&) = delete;
  StoreLock& operator=(const StoreLock&) = delete;

  // Nothing when the lock is held, else why not, in words for the person at the machine:
  // "config.json is being changed by another Corvell program (it did not let go of
  // config.json.lock within 5 s)". A lock file that cannot be made at all (a read-only folder, a
  // full disk) does not refuse: the write that follows fails and says why in its own words.
  const std::optional<QString>& refused() const { return refused_; }

 private:
  QString key_;
  std::unique_ptr<QLockFile> lock_;
  bool counted_ = false;
  std::optional<QString> refused_;
};

}  // namespace corvell
