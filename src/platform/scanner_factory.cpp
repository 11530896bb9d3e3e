#include "platform/scanner_factory.h"

#include <QtGlobal>

#include "core/store/config.h"
#include "platform/linux/linux_scanner.h"
#include "platform/linux/system_info.h"
#include "platform/windows/disk_benchmark.h"
#include "platform/windows/windows_scanner.h"

namespace corvell {

std::shared_ptr<PlatformScanner> makeScanner(const std::string& name) {
  if (name == "windows") return std::make_shared<WindowsPlatformScanner>();
  if (name == "linux") return std::make_shared<LinuxPlatformScanner>();
  return nullptr;
}

SpeedTest makeSpeedTest(const std::string& name) {
  if (name == "windows") return &WindowsBenchmark::runBenchmark;
  if (name == "linux") return &LinuxPlatformScanner::speedTest;
  return {};
}

void useIdentityOf(const std::string& scannerName) {
  if (scannerName != "linux") {
    CVConfig::setIdentityReaders({});
    return;
  }
  CVConfig::setIdentityReaders(
      {[] { return QString::fromStdString(linuxsys::readBaseboardSerial()); },
       [] { return QString::fromStdString(linuxsys::readSystemUuid()); }});
}

std::string defaultScannerName() {
#ifdef Q_OS_LINUX
  return "linux";
#else
  return "windows";
#endif
}

}  // namespace corvell
