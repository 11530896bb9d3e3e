#pragma once

// The platform's installer as the program sees it, scripted: what it was asked, a refusal on
// demand, and where the installer's result file would be.

#include <QString>
#include <optional>
#include <string>
#include <vector>

#include "core/service/installer_handover.h"

namespace corvell::test {

class ScriptedInstaller : public InstallerHandover {
 public:
  bool available() const override { return isAvailable; }
  QCoro::Task<std::optional<QString>> install(std::string channel, std::string version) override {
    requests.push_back(channel + " " + version);
    co_return std::optional<QString>(refusal);  // a copy: QCoro moves from an lvalue
  }
  QString resultFile() const override { return resultPath; }

  bool isAvailable = true;
  std::optional<QString> refusal;
  std::vector<std::string> requests;  // "<channel> <version>"
  QString resultPath;
};

}  // namespace corvell::test
