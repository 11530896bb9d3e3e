#pragma once

// Hands a verified update package to Windows Installer through the one-shot scheduled task
// "CV3Update", which runs the script installed with the program ("update-handover.ps1" in the
// program folder, where only administrators can write) with the highest privileges. The task is
// given the package's path and its SHA-256; the script copies the package into a folder only
// administrators can write, checks the copy against the digest, installs the copy and starts
// Corvell again at the user's normal rights. Nothing the elevated step runs comes from a folder
// a process at normal rights can change.

#include <QString>

#include "core/service/installer_handover.h"

namespace corvell {

class ScheduledTaskHandover : public InstallerHandover {
 public:
  // `programFolder`: the per-machine installation's folder, holding Corvell.exe and the script;
  // empty where the program does not run from one (a copy the user unpacked: nothing can be
  // handed over there, since the user's own processes could change the script).
  explicit ScheduledTaskHandover(QString programFolder);

  bool available() const override;
  QCoro::Task<std::optional<QString>> prepare(QString packagePath, std::string sha256) override;
  QCoro::Task<std::optional<QString>> start() override;
  QCoro::Task<> withdraw() override;

  // The command the task runs: PowerShell on the installed script, with the digest and the
  // package's path (in double quotes: a user folder may hold spaces and apostrophes).
  static QString taskCommand(const QString& programFolder, const QString& packagePath,
                             const std::string& sha256);

  // The longest command schtasks takes after /TR.
  static constexpr int kMaxTaskCommand = 261;

 private:
  QString programFolder_;
};

}  // namespace corvell
