#pragma once

// What the update service needs of Windows while it installs (see core/service/update_install.h),
// for the program folder it was installed in.

#include <QString>

#include "core/service/update_install.h"

namespace corvell {

class WindowsInstallSite : public InstallSite {
 public:
  // `programFolder` holds Corvell.exe; `systemFolder` Windows' own tools (msiexec.exe). The
  // service passes the folders Windows names, never a setting.
  // `runnerWaits`: the runner waits for this process to end before it installs (the service; a
  // test that runs the job in its own process does not end).
  WindowsInstallSite(QString programFolder, QString systemFolder, bool runnerWaits = true);

  std::optional<QString> preparePrivateFolder(const QString& path) override;
  std::optional<QString> checkPackageSigner(const QString& package,
                                            const std::string& signerSha256) override;
  std::vector<std::uint32_t> stopPrograms() override;
  QString packageFileName() const override { return QStringLiteral("update.msi"); }
  std::optional<QString> startInstaller(const QString& package, const QString& logPath,
                                        const UpdateResult& pending, const QString& resultPath,
                                        const std::vector<std::uint32_t>& sessions) override;

  // The runner's file name in the program folder (copied from there into the private folder).
  static QString runnerFileName();
  bool restartPrograms(const std::vector<std::uint32_t>& sessions) override;

  // Corvell's UpgradeCode: a package that is not Corvell is not installed, whoever signed it.
  static constexpr const char* kUpgradeCode = "{6B1F2E0A-5C3D-4E7F-9A21-3D4C5B6A7E80}";

 private:
  QString program() const;
  QString programFolder_;
  QString systemFolder_;
  bool runnerWaits_;
};

}  // namespace corvell
