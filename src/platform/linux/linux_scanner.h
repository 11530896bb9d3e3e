#pragma once

// The Linux scanner: this machine's own disks (/sys/block and mountinfo), smartctl per device
// node, the NVMe health log through the admin pass-through, batteries from power_supply, and the
// machine from os-release, cpuinfo and meminfo. The same per-drive assessment and health rules
// as on Windows rate the drives.

#include <qcoro/qcorotask.h>

#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "core/scan/scanner.h"
#include "core/scan/smart_sources.h"
#include "platform/linux/block_devices.h"
#include "platform/linux/smart_helper_client.h"

namespace corvell {

// SMART sources of a Linux machine. Disks are known by their device node (/dev/sda), looked up
// from the disk number the enumeration gave; smartctl's device list is matched by name, never
// by position. There are no OS reliability counters on Linux.
class LinuxSmartSources : public SmartSources {
 public:
  // Disk number -> device node, from the scan's entries.
  void setDevices(std::map<int64_t, std::string> devices) { devices_ = std::move(devices); }

  QCoro::Task<SmartctlRunResult> runSmartctlForDisk(
      int64_t diskNumber, std::string busType,
      std::optional<std::vector<SmartctlDevice>> devices) override;
  std::optional<NvmeHealthLog> readNvmeHealthLog(int64_t diskNumber) override;
  QCoro::Task<std::optional<ReliabilityCounters>> getReliabilityCounters(
      int64_t diskNumber) override;

  // Reads every disk through the privileged helper instead of running smartctl: the first disk
  // alone (a session that must authenticate answers one prompt, which then covers the others),
  // then the rest at once. Later queries are answered from what it gave.
  QCoro::Task<void> fetchThroughHelper(QString helper, std::vector<std::string> nodes);
  // Whether the helper answered for at least one disk with smartctl's report.
  bool helperRanSmartctl() const;
  // Whether polkit refused the helper.
  bool helperDenied() const { return helperDenied_; }

  // Why smartctl gave nothing for a device node, in a person's words (smartctl's own are in
  // the scan log).
  const std::map<std::string, std::string>& failures() const { return failures_; }
  // Device nodes smartctl could not open for want of rights.
  const std::set<std::string>& denied() const { return denied_; }

 private:
  // Keeps the person's words for why `node` has no SMART data; smartctl's own go to the log.
  void noteSmartctlFailure(const std::string& node, const Json& data);
  std::map<int64_t, std::string> devices_;
  std::map<std::string, std::string> failures_;
  std::set<std::string> denied_;
  bool useHelper_ = false;
  bool helperDenied_ = false;
  std::map<std::string, linuxsys::SmartHelperAnswer> helperAnswers_;
};

class LinuxPlatformScanner : public PlatformScanner {
 public:
  // `freeSpace` answers a mount point's free bytes (statvfs by default; tests give their own).
  // `root` says whether the process may read the disks itself (by default: whether it runs as
  // root); otherwise SMART data comes through the installed helper when there is one.
  explicit LinuxPlatformScanner(linuxsys::FreeSpaceProbe freeSpace = linuxsys::statvfsSpace,
                                std::optional<bool> root = std::nullopt);

  // Empties the scan log, lists the disks, and assesses them all at once; USB flash sticks are
  // left out.
  QCoro::Task<DriveScan> scanDrives() override;
  QCoro::Task<SystemInfo> scanSystemInfo() override;
  QCoro::Task<BatteryInfo> scanBattery() override;
  // Finds each disk again by its number and size, as speedTest does.
  QCoro::Task<std::vector<DriveInfo>> runBenchmarks(
      std::vector<DriveInfo> drives,
      std::function<void(std::size_t index, const DriveInfo& updated)> onUpdated = {}) override;
  std::string emptyListReason() const override {
    return "The Linux scanner found no disks under /sys/block. Loop, RAM and device-mapper "
           "disks are not counted, and a container may not see the machine's disks.";
  }

  // Benchmarks the disk with that number, found again by the enumeration. Nothing when the disk
  // is gone or another disk now has its number (its size differs), so a disk plugged in since the
  // scan is never read in its place.
  static QCoro::Task<std::optional<SpeedTestResult>> speedTest(int diskNumber,
                                                               std::int64_t capacityBytes);

  // The text shown once when smartctl was refused a device for want of rights.
  static constexpr const char* kNeedsRootNotice =
      "SMART data needs root: smartctl could not open the disks. Run again with sudo to read "
      "their health.";
  // The same when polkit did not let the helper read them.
  static constexpr const char* kNotAuthorisedNotice =
      "SMART data needs an administrator's approval: reading the disks' health was not "
      "authorised.";

 private:
  linuxsys::FreeSpaceProbe freeSpace_;
  bool root_;
};

}  // namespace corvell
