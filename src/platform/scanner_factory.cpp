#include "platform/scanner_factory.h"

#include "core/base/app_paths.h"

#include "platform/linux/linux_machine_queries.h"
#include "platform/linux/linux_scanner.h"
#include "platform/windows/disk_benchmark.h"
#include "platform/windows/service_handover.h"
#include "platform/windows/windows_machine_queries.h"
#include "platform/windows/windows_scanner.h"

namespace corvell {

std::optional<PlatformServices> platformServices(const std::string& scannerName) {
  PlatformServices services;
  if (scannerName == "windows") {
    services.makeScanner = [] { return std::make_shared<WindowsPlatformScanner>(); };
    services.speedTest = &WindowsBenchmark::runBenchmark;
    services.machine = std::make_shared<WindowsMachineQueries>();
    // Only the program installed in Program Files asks the update service, which was installed
    // with it. A copy the user unpacked announces updates instead.
    services.installer = std::make_shared<ServiceHandover>(
        runsFromPerMachineInstall() ? perMachineInstallFolder() : QString());
  } else if (scannerName == "linux") {
    services.makeScanner = [] { return std::make_shared<LinuxPlatformScanner>(); };
    services.speedTest = &LinuxPlatformScanner::speedTest;
    services.machine = std::make_shared<LinuxMachineQueries>();
  } else {
    return std::nullopt;
  }
  return services;
}

}  // namespace corvell
