/*
 * Asks Windows through PowerShell for the physical disks, the fixed volumes and the disk number
 * behind each volume letter, and joins the answers into drive entries. The queries run as
 * coroutines that overlap where they can, so they don't log or throw on their own: each returns a
 * struct holding its answer, its pending log lines and its error. DiskEnumeration starts and owns
 * these tasks, and entries() awaits them in step order, writes their lines, rethrows their errors
 * and passes the rest to combineDiskAnswers. getDiskNumberForLetter uses the same look-up for a
 * single letter and does its own logging.
 */
#include "platform/windows/disk_enumeration.h"

#include <QCoreApplication>
#include <QString>
#include <QStringList>
#include <charconv>
#include <chrono>
#include <cmath>
#include <exception>
#include <functional>
#include <utility>

#include "core/base/format.h"
#include "core/base/json_text.h"
#include "core/base/owned_task.h"
#include "core/base/process_utils.h"
#include "core/base/scan_logger.h"
#include "platform/windows/system_tools.h"
#include "platform/windows/tool_slots.h"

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

// Without -NoProfile a user's profile script would run first and could print text into the output
// that is parsed as JSON. The whole script travels as one argument after -Command.
QStringList powerShellArgs(const QString& script) {
  return {QStringLiteral("-NoProfile"), QStringLiteral("-Command"), script};
}

// A member of one PowerShell object; null when the element is not an object or lacks it.
const Json& member(const Json& object, const char* key) {
  // Static, so the returned reference outlives the call. In the other case the reference points
  // into `object`, which must therefore live as long as the result is used.
  static const Json kNull;
  if (!object.is_object()) return kNull;
  const auto it = object.find(key);
  return it == object.end() ? kNull : *it;
}

// A member's text form: numbers as digits, booleans as "true"/"false"; null gives `fallback`.
std::string textOf(const Json& value, const char* fallback) {
  // Strings come back without JSON quotes. Signed and unsigned integers are handled apart so that
  // values above the signed 64-bit range keep their digits, and arrays or objects fall through to
  // their JSON text.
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
  // Any lone value becomes a list of one, a JSON null included, while an empty array gives an
  // empty list.
  if (!parsed.is_array()) return {std::move(parsed)};
  std::vector<Json> items;
  items.reserve(parsed.size());
  for (auto& item : parsed) items.push_back(std::move(item));
  return items;
}

namespace {

// Accepts "C:" or "c:" and refuses "C", "C:\" and "CD:". The ranges are plain ASCII, so the answer
// does not depend on the locale.
bool isSingleDriveLetter(const std::string& letter) {
  if (letter.size() != 2 || letter[1] != ':') return false;
  const char c = letter[0];
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

// In a single-quoted PowerShell string two quotes stand for one, so a'b becomes a''b and can't end
// the string early. A letter that passed isSingleDriveLetter holds no quote, which makes this a
// second barrier.
std::string doubleSingleQuotes(const std::string& text) {
  std::string quoted;
  for (const char c : text) {
    quoted += c;
    if (c == '\'') quoted += '\'';
  }
  return quoted;
}

struct PhysicalDisk {
  // Kept optional because 0 is a real disk number; a disk without an id matches no letter.
  std::optional<int64_t> deviceId;
  int64_t size = 0;
  std::string model, serial, mediaType, busType, health;
  std::optional<int64_t> pcieGen;
};

// Turns one Get-PhysicalDisk object into typed fields. Absent or null text members get the
// fallback given here, so an incomplete object still yields a disk.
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

// Builds an entry from the disk's own data plus what differs per volume. The caller decides
// whether `size` is that of the volume or of the whole disk, and `onVolume` sets the partition and
// file system flags together.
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
  // -1 marks an unknown number, since 0 would name the first disk.
  entry.diskNumber = disk.deviceId.value_or(-1);
  entry.hasPartition = onVolume;
  entry.hasFileSystem = onVolume;
  entry.partitionLabel = volumeName;
  entry.physicalDiskHealthStatus = disk.health;
  entry.pcieGen = disk.pcieGen;
  return entry;
}

// Get-PhysicalDisk's run: its result, or nullopt when both tries timed out; `lines` what the
// tries would log.
struct PhysicalRun {
  std::optional<ProcessRunResult> run;
  std::vector<std::string> lines;
  std::exception_ptr error;  // any other failure, for the caller
};

// Get-PhysicalDisk, once more after a time-out: Intel RST/VMD RAID-On machines can take over a
// minute to enumerate.
QCoro::Task<PhysicalRun> runPhysicalDiskScript() {
  PhysicalRun answer;
  const QStringList args = powerShellArgs(QString::fromUtf8(kPhysicalDiskScript));
  const QString powerShell = powerShellExe();
  // Only a time-out leads to the second round; a finished run, whatever its exit code, and any
  // other error leave the loop at once. The waiting limit is thus 60 s for each of two tries.
  for (int attempt = 1; attempt <= 2; ++attempt) {
    bool timedOut = false;
    try {
      answer.run = co_await runTool(powerShell, args, 60s);
      co_return answer;
    } catch (const ProcessTimeoutError&) {
      timedOut = true;
    } catch (...) {
      // Stored instead of thrown, so that entries() can first log the lines gathered so far and
      // then rethrow.
      answer.error = std::current_exception();
      co_return answer;
    }
    if (timedOut && attempt == 1) {
      answer.lines.push_back(
          "Phase 1: Get-PhysicalDisk timed out at 60s — retrying once (slow Intel RST/VMD "
          "RAID-On enumeration)");
    }
  }
  // Reached only after the second time-out. `run` is still empty and `error` null, which is how
  // entries() tells this case from a failure.
  answer.lines.push_back(
      "Phase 1 FAILED: Get-PhysicalDisk timed out twice at 60s — returning 0 drives");
  co_return answer;
}

// The disks of a finished Get-PhysicalDisk run; nullopt when it failed or printed no JSON.
std::optional<std::vector<Json>> disksIn(const ProcessRunResult& run, std::string* parseError) {
  // No output or a bad exit code leaves `parseError` untouched, and only unreadable JSON fills it.
  // entries() relies on that difference to choose between logging stderr and logging the parse
  // error.
  if (run.stdOut.trimmed().isEmpty() || run.exitCode != 0) return std::nullopt;
  try {
    return asList(parseBoundedJson(run.stdOut.toStdString()));
  } catch (const std::exception& e) {
    if (parseError) *parseError = e.what();
    return std::nullopt;
  }
}

// Get-PhysicalDisk, and `listed` once it listed at least one disk.
QCoro::Task<PhysicalRun> listPhysicalDisks(std::function<void()> listed) {
  PhysicalRun answer = co_await runPhysicalDiskScript();
  if (listed && answer.run) {
    // The output is parsed here just to learn whether a disk was listed, and the parse error is
    // dropped because entries() parses the same output again and reports it. The callback comes
    // before co_return, so it runs ahead of whoever awaits this task.
    const std::optional<std::vector<Json>> disks = disksIn(*answer.run, nullptr);
    if (disks && !disks->empty()) listed();
  }
  co_return answer;
}

// The disk number of `letter`, what the look-up would log kept in `lines`; a failed run reaches
// the caller.
QCoro::Task<std::optional<int64_t>> diskNumberForLetter(std::string letter,
                                                        std::vector<std::string>* lines) {
  // The letter ends up inside a PowerShell command: nothing but "X:" may get that far.
  if (!isSingleDriveLetter(letter)) {
    lines->push_back("_getDiskNumberForLetter rejected: " + letter);
    co_return std::nullopt;
  }
  // The script prints the word null when the letter has no partition, so "no disk" can be told
  // from a number such as 1 while the exit code stays out of it.
  const std::string script =
      "$part = Get-Partition -DriveLetter '" + doubleSingleQuotes(letter) +
      "' -ErrorAction SilentlyContinue\n"
      "if ($part) { Write-Output $part.DiskNumber } else { Write-Output 'null' }";
  const QString powerShell = powerShellExe();
  const QStringList args = powerShellArgs(QString::fromStdString(script));
  const ProcessRunResult result = co_await runTool(powerShell, args, 10s);
  if (result.exitCode != 0) {
    lines->push_back("_getDiskNumberForLetter failed: " + result.stdErr.toStdString());
    co_return std::nullopt;
  }
  const std::string out = result.stdOut.trimmed().toStdString();
  // A letter without a partition is an ordinary answer, so it adds no log line.
  if (out.empty() || out == "null") co_return std::nullopt;
  co_return parseDecimalInteger(out);
}

// One letter's look-up: the disk number, what it would log, and why it failed.
struct LetterLookUp {
  // Three outcomes are possible: a number, no number with an empty `failure`, or a `failure` text.
  // Only the last is logged as a failed mapping.
  std::string letter;
  std::optional<int64_t> diskNumber;
  std::vector<std::string> lines;
  std::string failure;  // empty when it ran
};

// Takes the letter by value because the coroutine outlives the loop variable it is called with.
// Exceptions become text here, so one letter's failure leaves the other look-ups unharmed.
QCoro::Task<LetterLookUp> lookUpLetter(std::string letter) {
  LetterLookUp answer;
  answer.letter = letter;
  try {
    answer.diskNumber = co_await diskNumberForLetter(letter, &answer.lines);
  } catch (const std::exception& e) {
    answer.failure = e.what();
    if (answer.failure.empty()) answer.failure = "unknown error";
  }
  co_return answer;
}

// The fixed volumes and, started together once they are known, every letter's look-up.
struct VolumeRun {
  ProcessRunResult run;
  std::vector<Json> volumes;
  std::string parseError;
  std::vector<LetterLookUp> letters;
  std::exception_ptr error;  // the listing's own failure (time-out, start), for the caller
};

// Lists the volumes and then maps their letters. A failure of the listing itself ends in `error`,
// whereas a bad exit code or bad JSON only leaves `volumes` empty, which lets the disks still be
// reported as bare entries.
QCoro::Task<VolumeRun> listVolumes() {
  VolumeRun answer;
  try {
    const QString powerShell = powerShellExe();
    const QStringList logicalArgs = powerShellArgs(QString::fromUtf8(kLogicalDiskCommand));
    answer.run = co_await runTool(powerShell, logicalArgs, 15s);
  } catch (...) {
    answer.error = std::current_exception();
    co_return answer;
  }
  if (!answer.run.stdOut.trimmed().isEmpty() && answer.run.exitCode == 0) {
    try {
      answer.volumes = asList(parseBoundedJson(answer.run.stdOut.toStdString()));
    } catch (const std::exception& e) {
      answer.parseError = e.what();
    }
  }
  std::vector<QCoro::Task<LetterLookUp>> lookUps;
  // A QCoro task starts running when it is created, so this loop launches all the look-ups before
  // the next one awaits the first. Awaiting inside this loop would run them one after another.
  for (const Json& volume : answer.volumes) {
    const std::string letter = textOf(member(volume, "DeviceID"), "");
    if (!letter.empty()) lookUps.push_back(lookUpLetter(letter));
  }
  // Awaited in volume order, so `letters` keeps that order whichever look-up finishes first.
  for (auto& lookUp : lookUps) answer.letters.push_back(co_await std::move(lookUp));
  co_return answer;
}

}  // namespace

// Here no other step's log lines have to come first, so the lines are written as soon as the
// look-up ends. The exception is held back until after them, because otherwise a failed run would
// lose what it had to log.
QCoro::Task<std::optional<int64_t>> getDiskNumberForLetter(std::string letter) {
  std::vector<std::string> lines;
  std::optional<int64_t> diskNumber;
  std::exception_ptr error;
  try {
    diskNumber = co_await diskNumberForLetter(std::move(letter), &lines);
  } catch (...) {
    error = std::current_exception();
  }
  for (const std::string& line : lines) enumerationLog(line);
  if (error) std::rethrow_exception(error);
  co_return diskNumber;
}

// Pure joining, with no process and no logging. With disks 0 and 1 and the mappings C: to 0 and D:
// to 0, it gives entries for C: and D:, both carrying disk 0's model and serial, then one entry
// with an empty letter for disk 1.
std::vector<DiskEntry> combineDiskAnswers(
    const std::vector<Json>& disks, const std::vector<Json>& volumes,
    const std::vector<std::pair<std::string, int64_t>>& letterToDisk) {
  std::vector<DiskEntry> entries;
  for (const Json& raw : disks) {
    const PhysicalDisk disk = readDisk(raw);
    std::vector<std::string> letters;
    // A disk without a number skips the matching and ends up as a bare entry below.
    if (disk.deviceId) {
      for (const auto& [letter, number] : letterToDisk)
        if (number == *disk.deviceId) letters.push_back(letter);
    }
    if (letters.empty()) {
      // A bare entry reports the size of the whole disk, no free space and no partition.
      entries.push_back(makeEntry(disk, "", disk.size, 0, "", false));
      continue;
    }
    for (const std::string& letter : letters) {
      // Stands in when no volume matches the letter: each member then reads as null, and the
      // fallbacks below supply the mapped letter and the disk's size.
      static const Json kNoVolume = Json::object();
      const Json* volume = &kNoVolume;
      for (const Json& candidate : volumes) {
        if (textOf(member(candidate, "DeviceID"), "") == letter) {
          volume = &candidate;
          break;
        }
      }
      // Optional, so that a volume without a size falls back to the disk's size instead of showing
      // 0.
      const std::optional<int64_t> volumeSize = parseIntNullable(member(*volume, "Size"));
      entries.push_back(makeEntry(
          disk, textOf(member(*volume, "DeviceID"), letter.c_str()), volumeSize.value_or(disk.size),
          parseInt(member(*volume, "FreeSpace")), textOf(member(*volume, "VolumeName"), ""), true));
    }
  }
  return entries;
}

// An empty optional means the task was not started or has been taken out by entries(). The
// destructor reads it the same way, so a task must be reset once it is moved from.
struct DiskEnumeration::Running {
  std::optional<QCoro::Task<PhysicalRun>> physical;
  std::optional<QCoro::Task<VolumeRun>> volumes;
};

DiskEnumeration::DiskEnumeration(Volumes volumes, std::function<void()> disksListed)
    : running_(std::make_unique<Running>()) {
  // Creating the task already starts the query. With afterDisks the volume task stays empty here
  // and entries() creates it once the disks are known.
  running_->physical = listPhysicalDisks(std::move(disksListed));
  if (volumes == Volumes::atOnce) running_->volumes = listVolumes();
}

DiskEnumeration::~DiskEnumeration() {
  // Queries whose answers are no longer wanted (the disk listing failed first) finish on their
  // own; they log nothing and throw nothing.
  QObject* app = QCoreApplication::instance();
  // Only tasks that entries() did not take are still here. Each is handed on with the application
  // object as its owner, so this destructor does not wait for PowerShell.
  if (running_->physical) startOwned(app, "disk listing", std::move(*running_->physical));
  if (running_->volumes) startOwned(app, "volume listing", std::move(*running_->volumes));
}

// The first call takes the disk task out of running_, so a second call would find none to await.
// The object must stay alive until this coroutine ends, because running_ is used again after the
// first await.
QCoro::Task<std::vector<DiskEntry>> DiskEnumeration::entries() {
  // Phase 1: physical disks.
  enumerationLog("Phase 1: Querying physical disks...");
  // Moved out and reset before the await, so the destructor never sees a moved-from task.
  QCoro::Task<PhysicalRun> physicalTask = std::move(*running_->physical);
  running_->physical.reset();
  const PhysicalRun phase1 = co_await std::move(physicalTask);
  for (const std::string& line : phase1.lines) enumerationLog(line);
  if (phase1.error) std::rethrow_exception(phase1.error);
  // Both tries timed out and the lines above have said so. A volume listing already under way
  // stays in running_ for the destructor to hand on.
  if (!phase1.run) co_return {};
  enumerationLog("Phase 1: exitCode=" + std::to_string(phase1.run->exitCode));
  std::string parseError;
  const std::optional<std::vector<Json>> listed = disksIn(*phase1.run, &parseError);
  if (!listed) {
    if (parseError.empty()) {
      enumerationLog("Phase 1 FAILED: " + phase1.run->stdErr.toStdString());
    } else {
      enumerationLog("Phase 1 JSON parse error: " + parseError);
    }
    co_return {};
  }
  const std::vector<Json>& disks = *listed;
  enumerationLog("Phase 1: " + std::to_string(disks.size()) + " physical disks found");

  // Phase 2: fixed volumes. A time-out or start failure here reaches the caller.
  enumerationLog("Phase 2: Querying logical disks...");
  // Started here for afterDisks; with atOnce the task exists already and may have finished long
  // ago.
  if (!running_->volumes) running_->volumes = listVolumes();
  QCoro::Task<VolumeRun> volumeTask = std::move(*running_->volumes);
  running_->volumes.reset();
  const VolumeRun phase2 = co_await std::move(volumeTask);
  // Rethrown before phase2.run is read, since that run holds no answer when the listing failed.
  if (phase2.error) std::rethrow_exception(phase2.error);
  enumerationLog("Phase 2: exitCode=" + std::to_string(phase2.run.exitCode));
  if (!phase2.parseError.empty()) enumerationLog("Phase 2 JSON parse error: " + phase2.parseError);
  const std::vector<Json>& volumes = phase2.volumes;
  enumerationLog("Phase 2: " + std::to_string(volumes.size()) + " logical disks found");

  // Phase 3: letters to disk numbers, all looked up at once. Insertion order is kept; a letter
  // seen again keeps its place and takes the newer number.
  std::vector<std::pair<std::string, int64_t>> letterToDisk;
  for (const LetterLookUp& lookUp : phase2.letters) {
    for (const std::string& line : lookUp.lines) enumerationLog(line);
    if (!lookUp.failure.empty()) {
      enumerationLog("Phase 3: Mapping failed for " + lookUp.letter + ": " + lookUp.failure);
      continue;
    }
    // A letter without a disk number gets no mapping, and since entries are built from mapped
    // letters its volume does not appear in the result.
    if (!lookUp.diskNumber) continue;
    bool replaced = false;
    for (auto& [known, number] : letterToDisk) {
      if (known == lookUp.letter) {
        number = *lookUp.diskNumber;
        replaced = true;
      }
    }
    if (!replaced) letterToDisk.emplace_back(lookUp.letter, *lookUp.diskNumber);
  }

  const std::vector<DiskEntry> entries = combineDiskAnswers(disks, volumes, letterToDisk);
  enumerationLog("Combined: " + std::to_string(entries.size()) + " drive entries from " +
                 std::to_string(disks.size()) + " physical disks");
  co_return entries;
}

// Starts the volume listing only after the disks answered. The enumeration lives in this
// coroutine's frame, so it outlasts the entries() call awaited on it.
QCoro::Task<std::vector<DiskEntry>> queryPhysicalDisks() {
  DiskEnumeration enumeration(DiskEnumeration::Volumes::afterDisks);
  co_return co_await enumeration.entries();
}

}  // namespace corvell
