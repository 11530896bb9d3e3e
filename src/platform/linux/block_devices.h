#pragma once

// Which disks a Linux machine has, read from /sys/block and /proc/self/mountinfo (not lsblk:
// it needs udev for model and serial, which containers lack, and its columns vary between
// versions). The mountinfo parser is a plain function over text.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/model/disk_entry.h"

namespace corvell::linuxsys {

struct MountEntry {
  unsigned major = 0;
  unsigned minor = 0;
  std::string root;        // the mounted folder of the file system, "/" for a whole one
  std::string mountPoint;  // octal escapes (\040) decoded
  std::string fsType;
};

// The lines of /proc/self/mountinfo; malformed lines are skipped.
std::vector<MountEntry> parseMountInfo(std::string_view text);

// The space of one mounted file system as its users see it: `available` to unprivileged users,
// and `used`. Blocks reserved for root count as neither, as df counts them.
struct FileSystemSpace {
  std::int64_t available = 0;
  std::int64_t used = 0;
};

// The space of the file system mounted at `mountPoint`, nullopt when it cannot be asked.
using FreeSpaceProbe = std::function<std::optional<FileSystemSpace>(const std::string& mountPoint)>;

// statvfs on the real mount point.
std::optional<FileSystemSpace> statvfsSpace(const std::string& mountPoint);

// PCIe generation of a "current_link_speed" text ("16.0 GT/s PCIe" -> 4); nullopt otherwise.
std::optional<int> pcieGenerationFromLinkSpeed(std::string_view text);

// The serial inside a SCSI unit serial number VPD page (page 0x80); "" when malformed.
std::string serialFromVpdPage80(std::string_view page);

// One entry per physical disk of the machine under the sysroot: block devices whose device is
// not under the virtual devices tree, without size 0, hidden ones, optical drives and eMMC boot
// areas; disk numbers count from 0 in name order. Volumes are the mounts of the disk and its
// partitions whose root is "/"; the shortest mount point is the entry's label ("letter").
std::vector<DiskEntry> enumerateDisks(const FreeSpaceProbe& freeSpace);

}  // namespace corvell::linuxsys
