#pragma once

// One drive entry of a disk enumeration, the input of one per-drive assessment. Each scanner
// builds these at its boundary (the Windows one from PowerShell's JSON, the Linux one from /sys
// and /proc); the assessment only reads fields.

#include <cstdint>
#include <optional>
#include <string>

#include "core/model/scan_records.h"

namespace corvell {

struct DiskEntry {
  // Drive letter ("C:") or, on Linux, the disk's shortest mount point; "" when it has none.
  std::string letter;
  std::int64_t size = 0;
  std::int64_t freeSpace = 0;
  // What the disk's file systems hold for their users (used plus available), where the free
  // space comes from the file systems rather than from a volume the size of the disk (Linux):
  // the used share is then taken from the same file systems. Absent on Windows.
  std::optional<std::int64_t> volumeSize;
  std::string volumeName;
  // Untrimmed as the enumeration found them; the assessment trims.
  std::string model = "Unknown Drive";
  std::string serialNumber;
  std::string mediaType = "Unspecified";
  std::string busType;
  std::optional<std::int64_t> diskNumber;
  bool hasPartition = true;
  bool hasFileSystem = true;
  std::string partitionLabel;
  // The OS's own verdict of the disk; absent where the OS has none (Linux).
  std::optional<std::string> physicalDiskHealthStatus;
  std::optional<std::int64_t> pcieGen;
  // The device node smartctl and the NVMe log read (/dev/sda); empty on Windows, where the disk
  // number names the disk.
  std::string devicePath;
  bool removable = false;

  // Reads an entry in the enumeration's JSON form: any value's text form where text is expected,
  // the nullable integer rule for integers, a flag that is not a boolean counts as true; a
  // missing or null member keeps the default above (absent for the optionals).
  static DiskEntry fromJson(const Json& object);

  // The JSON form for logs and diagnostics, keys in the enumeration's order. "DevicePath" and
  // "Removable" appear only when set, so a Windows entry prints as it always did.
  Json toJson() const;
  // One member of the JSON form (null when it has none), for diagnostics that name keys.
  Json operator[](const char* key) const;

  bool operator==(const DiskEntry&) const = default;
};

// Lets an entry stand wherever JSON is expected (lists of entries in logs and tests).
void to_json(Json& out, const DiskEntry& entry);

}  // namespace corvell
