#pragma once

// Installing an update from a person's Corvell on Windows: it starts Corvell's update service
// (CorvellService, LocalSystem, which any interactive user may start) with the channel's name and
// nothing else. The service fetches the signed manifest and package from the bucket built into it,
// checks everything itself, ends every running Corvell, installs, and starts them again; what it
// did is in update-result.json in the program folder. When the service stops without having
// ended this program, nothing was installed, and the result says why.

#include <QString>
#include <chrono>

#include "core/service/installer_handover.h"

namespace corvell {

class ServiceHandover : public InstallerHandover {
 public:
  // `programFolder`: the per-machine installation's folder; empty where the program does not run
  // from one (a copy the user unpacked has no service of its own).
  explicit ServiceHandover(QString programFolder);

  bool available() const override;
  QCoro::Task<std::optional<QString>> install(std::string channel, std::string version) override;
  QString resultFile() const override;

  // The service's result file in a program folder.
  static QString resultPath(const QString& programFolder);

 private:
  QString programFolder_;
};

}  // namespace corvell
