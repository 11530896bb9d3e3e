#include "platform/windows/disk_enumeration.h"

#include <QString>
#include <QStringList>
#include <charconv>
#include <chrono>
#include <cmath>
#include <utility>

#include "core/base/format.h"
#include "core/base/json_text.h"
#include "core/base/process_utils.h"
#include "core/base/scan_logger.h"
#include "platform/windows/system_tools.h"

namespace corvell {

namespace {

using namespace std::chrono_literals;

// Get-PhysicalDisk plus the PCIe link generation of NVMe disks. PcieGen is added to every disk
// (as null) so the JSON always carries the member.
constexpr char kPhysicalDiskScript[] =
    R"ps($disks = Get-PhysicalDisk | Select-Object DeviceId, FriendlyName, MediaType, BusType, Size, SerialNumber, HealthStatus
foreach ($disk in $disks) {
    $disk | Add-Member -NotePropertyName 'PcieGen' -NotePropertyValue $null -Force
    if ($disk.BusType -eq 'NVMe') {
        try {
            $drive = Get-CimInstance Win32_DiskDrive -Filter ("Index = " + $disk.DeviceId) -ErrorAction Stop
            $prop = Get-PnpDeviceProperty -InstanceId $drive.PNPDeviceID -KeyName 'DEVPKEY_PciDevice_CurrentSpeedAndMode' -ErrorAction SilentlyContinue
            if ($prop -and $null -ne $prop.Data) {
                $data = $prop.Data
                if ($data -is [int] -or $data -is [uint32]) {
                    $gen = $data -band 0x0F
                    if ($gen -ge 1 -and $gen -le 5) { $disk.PcieGen = [int]$gen }
                } elseif ($data -is [string] -and $data -match 'Gen\s*(\d)') {
                    $disk.PcieGen = [int]$Matches[1]
                }
            }
        } catch { }
    }
}
$disks | ConvertTo-Json -Depth 2
)ps";

// Local fixed disks only (drive type 3): removable and network volumes get no entry.
constexpr char kLogicalDiskCommand[] =
    "Get-WmiObject Win32_LogicalDisk | Where-Object { $_.DriveType -eq 3 } | Select-Object "
    "DeviceID, VolumeName, FileSystem, Size, FreeSpace | ConvertTo-Json -Depth 2\n";

void enumerationLog(const std::string& message) {
  ScanLogger::log(QString::fromStdString(message));
}

QStringList powerShellArgs(const QString& script) {
  return {QStringLiteral("-NoProfile"), QStringLiteral("-Command"), script};
}

// A member of one PowerShell object; null when the element is not an object or lacks it.
const Json& member(const Json& object, const char* key) {
  static const Json kNull;
  if (!object.is_object()) return kNull;
  const auto it = object.find(key);
  return it == object.end() ? kNull : *it;
}

// A member's text form: numbers as digits, booleans as "true"/"false"; null gives `fallback`.
std::string textOf(const Json& value, const char* fallback) {
  switch (value.type()) {
    case Json::value_t::null:
      return fallback;
    case Json::value_t::string:
      return value.get<std::string>();
    case Json::value_t::boolean:
      return value.get<bool>() ? "true" : "false";
    case Json::value_t::number_integer:
      return std::to_string(value.get<int64_t>());
    case Json::value_t::number_unsigned:
      return std::to_string(value.get<uint64_t>());
    case Json::value_t::number_float:
      return formatDouble(value.get<double>());
    default:
      return value.dump();
  }
}

}  // namespace

std::vector<Json> asList(Json parsed) {
  if (!parsed.is_array()) return {std::move(parsed)};
  std::vector<Json> items;
  items.reserve(parsed.size());
  for (auto& item : parsed) items.push_back(std::move(item));
  return items;
}

namespace {

bool isSingleDriveLetter(const std::string& letter) {
  if (letter.size() != 2 || letter[1] != ':') return false;
  const char c = letter[0];
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

std::string doubleSingleQuotes(const std::string& text) {
  std::string quoted;
  for (const char c : text) {
    quoted += c;
    if (c == '\'') quoted += '\'';
  }
  return quoted;
}

struct PhysicalDisk {
  std::optional<int64_t> deviceId;
  int64_t size = 0;
  std::string model, serial, mediaType, busType, health;
  std::optional<int64_t> pcieGen;
};

PhysicalDisk readDisk(const Json& disk) {
  PhysicalDisk d;
  d.deviceId = parseIntNullable(member(disk, "DeviceId"));
  d.size = parseInt(member(disk, "Size"));
  d.model = textOf(member(disk, "FriendlyName"), "Unknown");
  d.serial = textOf(member(disk, "SerialNumber"), "");
  d.mediaType = textOf(member(disk, "MediaType"), "Unspecified");
  d.busType = textOf(member(disk, "BusType"), "");
  d.health = textOf(member(disk, "HealthStatus"), "");
  d.pcieGen = parseIntNullable(member(disk, "PcieGen"));
  return d;
}

DiskEntry makeEntry(const PhysicalDisk& disk, const std::string& letter, int64_t size,
                    int64_t freeSpace, const std::string& volumeName, bool onVolume) {
  DiskEntry entry;
  entry.letter = letter;
  entry.size = size;
  entry.freeSpace = freeSpace;
  entry.volumeName = volumeName;
  entry.model = disk.model;
  entry.serialNumber = disk.serial;
  entry.mediaType = disk.mediaType;
  entry.busType = disk.busType;
  entry.diskNumber = disk.deviceId.value_or(-1);
  entry.hasPartition = onVolume;
  entry.hasFileSystem = onVolume;
  entry.partitionLabel = volumeName;
  entry.physicalDiskHealthStatus = disk.health;
  entry.pcieGen = disk.pcieGen;
  return entry;
}

// Get-PhysicalDisk, once more after a time-out: Intel RST/VMD RAID-On machines can take over a
// minute to enumerate. Nullopt when both tries time out; other errors reach the caller.
QCoro::Task<std::optional<ProcessRunResult>> runPhysicalDiskScript() {
  const QStringList args = powerShellArgs(QString::fromUtf8(kPhysicalDiskScript));
  const QString powerShell = powerShellExe();
  for (int attempt = 1; attempt <= 2; ++attempt) {
    bool timedOut = false;
    try {
      co_return co_await runWithTimeout(powerShell, args, 60s);
    } catch (const ProcessTimeoutError&) {
      timedOut = true;
    }
    if (timedOut && attempt == 1) {
      enumerationLog(
          "Phase 1: Get-PhysicalDisk timed out at 60s — retrying once (slow Intel RST/VMD "
          "RAID-On enumeration)");
    }
  }
  enumerationLog("Phase 1 FAILED: Get-PhysicalDisk timed out twice at 60s — returning 0 drives");
  co_return std::nullopt;
}

}  // namespace

QCoro::Task<std::optional<int64_t>> getDiskNumberForLetter(std::string letter) {
  // The letter ends up inside a PowerShell command: nothing but "X:" may get that far.
  if (!isSingleDriveLetter(letter)) {
    enumerationLog("_getDiskNumberForLetter rejected: " + letter);
    co_return std::nullopt;
  }
  const std::string script =
      "$part = Get-Partition -DriveLetter '" + doubleSingleQuotes(letter) +
      "' -ErrorAction SilentlyContinue\n"
      "if ($part) { Write-Output $part.DiskNumber } else { Write-Output 'null' }";
  const QString powerShell = powerShellExe();
  const QStringList args = powerShellArgs(QString::fromStdString(script));
  const ProcessRunResult result = co_await runWithTimeout(powerShell, args, 10s);
  if (result.exitCode != 0) {
    enumerationLog("_getDiskNumberForLetter failed: " + result.stdErr.toStdString());
    co_return std::nullopt;
  }
  const std::string out = result.stdOut.trimmed().toStdString();
  if (out.empty() || out == "null") co_return std::nullopt;
  co_return parseDecimalInteger(out);
}

std::vector<DiskEntry> combineDiskAnswers(
    const std::vector<Json>& disks, const std::vector<Json>& volumes,
    const std::vector<std::pair<std::string, int64_t>>& letterToDisk) {
  std::vector<DiskEntry> entries;
  for (const Json& raw : disks) {
    const PhysicalDisk disk = readDisk(raw);
    std::vector<std::string> letters;
    if (disk.deviceId) {
      for (const auto& [letter, number] : letterToDisk)
        if (number == *disk.deviceId) letters.push_back(letter);
    }
    if (letters.empty()) {
      entries.push_back(makeEntry(disk, "", disk.size, 0, "", false));
      continue;
    }
    for (const std::string& letter : letters) {
      static const Json kNoVolume = Json::object();
      const Json* volume = &kNoVolume;
      for (const Json& candidate : volumes) {
        if (textOf(member(candidate, "DeviceID"), "") == letter) {
          volume = &candidate;
          break;
        }
      }
      const std::optional<int64_t> volumeSize = parseIntNullable(member(*volume, "Size"));
      entries.push_back(makeEntry(
          disk, textOf(member(*volume, "DeviceID"), letter.c_str()), volumeSize.value_or(disk.size),
          parseInt(member(*volume, "FreeSpace")), textOf(member(*volume, "VolumeName"), ""), true));
    }
  }
  return entries;
}

QCoro::Task<std::vector<DiskEntry>> queryPhysicalDisks() {
  // Phase 1: physical disks.
  enumerationLog("Phase 1: Querying physical disks...");
  const std::optional<ProcessRunResult> phase1 = co_await runPhysicalDiskScript();
  if (!phase1) co_return {};
  enumerationLog("Phase 1: exitCode=" + std::to_string(phase1->exitCode));
  if (phase1->stdOut.trimmed().isEmpty() || phase1->exitCode != 0) {
    enumerationLog("Phase 1 FAILED: " + phase1->stdErr.toStdString());
    co_return {};
  }
  std::vector<Json> disks;
  try {
    disks = asList(parseBoundedJson(phase1->stdOut.toStdString()));
  } catch (const std::exception& e) {
    enumerationLog(std::string("Phase 1 JSON parse error: ") + e.what());
    co_return {};
  }
  enumerationLog("Phase 1: " + std::to_string(disks.size()) + " physical disks found");

  // Phase 2: fixed volumes. A time-out or start failure here reaches the caller.
  enumerationLog("Phase 2: Querying logical disks...");
  const QString powerShell = powerShellExe();
  const QStringList logicalArgs = powerShellArgs(QString::fromUtf8(kLogicalDiskCommand));
  const ProcessRunResult phase2 = co_await runWithTimeout(powerShell, logicalArgs, 15s);
  enumerationLog("Phase 2: exitCode=" + std::to_string(phase2.exitCode));
  std::vector<Json> volumes;
  if (!phase2.stdOut.trimmed().isEmpty() && phase2.exitCode == 0) {
    try {
      volumes = asList(parseBoundedJson(phase2.stdOut.toStdString()));
    } catch (const std::exception& e) {
      enumerationLog(std::string("Phase 2 JSON parse error: ") + e.what());
    }
  }
  enumerationLog("Phase 2: " + std::to_string(volumes.size()) + " logical disks found");

  // Phase 3: letters to disk numbers, one PowerShell at a time. Insertion order is kept; a
  // letter seen again keeps its place and takes the newer number.
  std::vector<std::pair<std::string, int64_t>> letterToDisk;
  for (const Json& volume : volumes) {
    const std::string letter = textOf(member(volume, "DeviceID"), "");
    if (letter.empty()) continue;
    std::optional<int64_t> diskNumber;
    std::string failure;
    try {
      diskNumber = co_await getDiskNumberForLetter(letter);
    } catch (const std::exception& e) {
      failure = e.what();
      if (failure.empty()) failure = "unknown error";
    }
    if (!failure.empty()) {
      enumerationLog("Phase 3: Mapping failed for " + letter + ": " + failure);
      continue;
    }
    if (!diskNumber) continue;
    bool replaced = false;
    for (auto& [known, number] : letterToDisk) {
      if (known == letter) {
        number = *diskNumber;
        replaced = true;
      }
    }
    if (!replaced) letterToDisk.emplace_back(letter, *diskNumber);
  }

  const std::vector<DiskEntry> entries = combineDiskAnswers(disks, volumes, letterToDisk);
  enumerationLog("Combined: " + std::to_string(entries.size()) + " drive entries from " +
                 std::to_string(disks.size()) + " physical disks");
  co_return entries;
}

}  // namespace corvell
