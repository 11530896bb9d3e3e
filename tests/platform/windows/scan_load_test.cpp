// A scan under load: 32 drives at once, every one assessed, and nothing left open or behind.

#include <gtest/gtest.h>
#include <qcoro/qcorotask.h>

#include <QDir>
#include <chrono>

#include "platform/windows/windows_scanner.h"
#include "support/fixture_machine.h"

namespace corvell {
namespace {

using test::FixtureMachine;

constexpr int kDrives = 32;

// Builds the answer to the disk query: ids "0" to "31" as text, and serial numbers WX1000 to
// WX1031, which tell the drives apart in a failure's trace.
QByteArray physicalDisks() {
  Json disks = Json::array();
  for (int i = 0; i < kDrives; ++i) {
    disks.push_back({{"DeviceId", std::to_string(i)},
                     {"FriendlyName", "WDC WD10EZEX-" + std::to_string(i)},
                     {"MediaType", "HDD"},
                     {"BusType", "SATA"},
                     {"Size", 1000204886016},
                     {"SerialNumber", "WX" + std::to_string(1000 + i)},
                     {"HealthStatus", "Healthy"},
                     {"PcieGen", nullptr}});
  }
  return QByteArray::fromStdString(disks.dump(2));
}

// Lists the devices in the same order as the disks, from /dev/sd0 to /dev/sd31. The names must fit
// the /dev/sd* pattern that the test answers.
QByteArray smartctlScan() {
  Json devices = Json::array();
  for (int i = 0; i < kDrives; ++i) {
    const std::string name = "/dev/sd" + std::to_string(i);
    devices.push_back(
        {{"name", name}, {"info_name", name + " [SAT]"}, {"type", "sat"}, {"protocol", "ATA"}});
  }
  return QByteArray::fromStdString(Json{{"devices", devices}}.dump());
}

// Listing the folder opens a descriptor too, but it does so in both counts and cancels out.
// QDir::System is needed because links to pipes and sockets point at no real path and would
// otherwise be skipped.
int openDescriptors() {
  return static_cast<int>(QDir(QStringLiteral("/proc/self/fd"))
                              .entryList(QDir::NoDotAndDotDot | QDir::AllEntries | QDir::System)
                              .size());
}

// Hidden files count as well. The names come sorted, so two lists can be compared directly.
QStringList leftovers(const QString& dir) {
  return QDir(dir).entryList(QDir::NoDotAndDotDot | QDir::AllEntries | QDir::Hidden | QDir::System);
}

TEST(ScanLoad, ThirtyTwoDrivesAtOnceLeaveNoDescriptorOrTemporaryFile) {
  // No volumes are reported, so the drives have no letters, and every drive gets the same smartctl
  // answer.
  FixtureMachine machine([](test::FakeTools& tools) {
    tools.onGlob("powershell.exe", FixtureMachine::physicalDisksGlob()).out(physicalDisks());
    tools.onGlob("powershell.exe", "-NoProfile -Command Get-WmiObject Win32_LogicalDisk*")
        .out("[]");
    tools.on("smartctl", {"--scan", "-j"}).out(smartctlScan());
    tools.onGlob("smartctl", "-j --all /dev/sd* -d sat")
        .out(test::fixture(QStringLiteral("smartctl/hdd_reallocated.json")));
  });

  // The first scan starts what Qt keeps for the life of the process (the child-process
  // machinery, the scan log); the second must leave everything as it found it.
  {
    WindowsPlatformScanner warmUp;
    ASSERT_EQ(QCoro::waitFor(warmUp.scanDrives()).drives.size(), static_cast<size_t>(kDrives));
  }
  // The baselines are taken after the warm-up and before the second scanner exists, so the
  // differences belong to the second scan alone.
  const int descriptorsBefore = openDescriptors();
  const auto smartctlCallsBefore = machine.tools().calls("smartctl").size();
  const QStringList tempBefore = leftovers(machine.tempDir());

  WindowsPlatformScanner scanner;
  const auto started = std::chrono::steady_clock::now();
  const std::vector<DriveInfo> drives = QCoro::waitFor(scanner.scanDrives()).drives;
  const auto took = std::chrono::steady_clock::now() - started;

  ASSERT_EQ(drives.size(), static_cast<size_t>(kDrives));
  // A scan that lost answers under load could still return 32 entries, so each one must carry a
  // health value that came from smartctl.
  for (const DriveInfo& d : drives) {
    SCOPED_TRACE(d.serialNumber);
    EXPECT_EQ(d.healthSource, HealthSource::smartctl);
    ASSERT_TRUE(d.healthPercent.has_value());
    EXPECT_NE(d.status, HealthStatus::unknown);
  }
  // Every disk was asked on its own.
  EXPECT_GE(machine.tools().calls("smartctl").size() - smartctlCallsBefore, kDrives);
  EXPECT_EQ(openDescriptors(), descriptorsBefore);
  EXPECT_EQ(leftovers(machine.tempDir()), tempBefore);
  // The duration is recorded without a limit, so a slow machine does not fail the test.
  RecordProperty(
      "scan_ms",
      static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(took).count()));
  RecordProperty("open_descriptors", descriptorsBefore);
}

}  // namespace
}  // namespace corvell
