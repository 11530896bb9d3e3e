/*
 * Walks the kernel's block device folders and turns each physical disk into one entry, then adds
 * the file systems mounted from it. The mount table is parsed once, before the walk. For each disk
 * the bus comes first, because it decides which files hold the model, serial and link speed and
 * whether a media type is set. Device numbers of the disk and its partitions then tie it to lines
 * of the mount table, and the caller's probe is asked for the space of one mount point per file
 * system. Unreadable values leave a field empty or at its default instead of dropping the disk,
 * except for the size, which is required.
 */
#include "platform/linux/block_devices.h"


#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>
#include <algorithm>
#include <filesystem>
#include <charconv>
#include <map>
#include <set>

#include "core/base/json_text.h"
#include "core/base/scan_logger.h"
#include "platform/linux/sysroot.h"

namespace corvell::linuxsys {

namespace {

void blockLog(const std::string& message) {
  ScanLogger::log(QString::fromStdString(message));
}

// Splits at blanks only, and a run of blanks counts as one, so no empty field comes out. The views
// point into the given line and are valid only as long as its text is.
std::vector<std::string_view> fields(std::string_view line) {
  std::vector<std::string_view> out;
  size_t i = 0;
  while (i < line.size()) {
    while (i < line.size() && line[i] == ' ') ++i;
    const size_t start = i;
    while (i < line.size() && line[i] != ' ') ++i;
    if (i > start) out.push_back(line.substr(start, i - start));
  }
  return out;
}

// mountinfo writes blanks, tabs, line ends and backslashes as \ooo.
std::string unescape(std::string_view text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    // The bound needs three characters after the backslash. Anything else, such as a backslash
    // near the end or before a digit 8, is copied as it stands.
    if (text[i] == '\\' && i + 3 < text.size()) {
      const std::string_view digits = text.substr(i + 1, 3);
      if (digits.size() == 3 && std::all_of(digits.begin(), digits.end(),
                                            [](char c) { return c >= '0' && c <= '7'; })) {
        // Each octal digit gives three bits: \040 becomes 0 + 32 + 0 = 32, a blank, and \134
        // becomes 64 + 24 + 4 = 92, a backslash.
        out += static_cast<char>(((digits[0] - '0') << 6) | ((digits[1] - '0') << 3) |
                                 (digits[2] - '0'));
        i += 3;
        continue;
      }
    }
    out += text[i];
  }
  return out;
}

// Succeeds only when the whole text is a number: empty text, a sign, trailing characters or a
// value too large for unsigned all give false.
bool parseUnsigned(std::string_view text, unsigned& out) {
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), out);
  return ec == std::errc() && end == text.data() + text.size();
}

bool hasFlag(const QString& path) {
  return readTrimmed(path) == "1";
}

// The bus a disk hangs off, from the path of its device in the devices tree.
std::string busTypeOf(const QString& name, const QString& devicePath) {
  // The order matters, since one path can match several tests. SATA and USB disks also sit below a
  // SCSI "/host" folder, so that test comes last and catches only what the more specific ones left
  // over.
  if (name.startsWith("nvme") || devicePath.contains("/nvme")) return "NVMe";
  if (devicePath.contains("/usb")) return "USB";
  if (devicePath.contains("/ata")) return "SATA";
  if (devicePath.contains("/end_device-") || devicePath.contains("/sas_")) return "SAS";
  if (devicePath.contains("/mmc_host/") || name.startsWith("mmcblk")) return "SD";
  if (devicePath.contains("/virtio") || name.startsWith("vd")) return "Virtio";
  if (devicePath.contains("/host")) return "SCSI";
  return "";
}

// NVMe and SD devices have no separate maker, so their model is used alone, with the "name" file
// in its place when the model is empty.
std::string modelOf(const QString& block, const std::string& bus) {
  const std::string model = readTrimmed(block + "/device/model");
  if (bus == "NVMe" || bus == "SD") {
    return model.empty() ? readTrimmed(block + "/device/name") : model;
  }
  // SCSI disks carry the maker separately; "ATA" is the translation layer, not a maker.
  const std::string vendor = readTrimmed(block + "/device/vendor");
  if (!vendor.empty() && vendor != "ATA" && !model.empty()) return vendor + " " + model;
  return model;
}

// Where the serial lives depends on the bus. SCSI style disks, SATA and USB among them, offer it
// as a binary page that has to be unpacked, and its bytes are made valid UTF-8 because the device
// can put anything there.
std::string serialOf(const QString& block, const std::string& bus) {
  if (bus == "NVMe" || bus == "SD") return readTrimmed(block + "/device/serial");
  if (bus == "Virtio") return readTrimmed(block + "/serial");
  if (const std::optional<std::string> page = readFile(block + "/device/vpd_pg80")) {
    return validUtf8(serialFromVpdPage80(*page));
  }
  return "";
}

// The NVMe controller's PCI function holds the link speed: block/device is the controller,
// whose own "device" link is the PCI function.
std::optional<int> pcieGenerationOf(const QString& block, const std::string& bus) {
  if (bus != "NVMe") return std::nullopt;
  for (const char* candidate : {"/device/device/current_link_speed", "/device/current_link_speed"}) {
    if (auto gen = pcieGenerationFromLinkSpeed(readTrimmed(block + candidate))) return gen;
  }
  return std::nullopt;
}

// Identifies a block device in the kernel, and so links a sysfs folder to a mount table line. The
// ordering makes it usable as a key of std::set and std::map.
struct DevNumber {
  unsigned major = 0, minor = 0;
  bool operator<(const DevNumber& o) const {
    return major != o.major ? major < o.major : minor < o.minor;
  }
};

// The "dev" file reads like "259:1", giving major 259 and minor 1. Text without a colon or with a
// bad number on either side gives nullopt.
std::optional<DevNumber> devNumberOf(const QString& dir) {
  const std::string dev = readTrimmed(dir + "/dev");
  const size_t colon = dev.find(':');
  DevNumber n;
  if (colon == std::string::npos || !parseUnsigned(std::string_view(dev).substr(0, colon), n.major) ||
      !parseUnsigned(std::string_view(dev).substr(colon + 1), n.minor)) {
    return std::nullopt;
  }
  return n;
}

// The pattern is anchored at both ends: mmcblk0boot0 and mmcblk0rpmb match, while the disk mmcblk0
// and its partition mmcblk0p1 do not.
bool isEmmcBootArea(const QString& name) {
  static const QRegularExpression pattern(QStringLiteral("^mmcblk\\d+(boot\\d+|rpmb)$"));
  return pattern.match(name).hasMatch();
}

bool isOptical(const QString& name, const QString& block) {
  // SCSI peripheral type 5 is a CD/DVD drive.
  return name.startsWith("sr") || readTrimmed(block + "/device/type") == "5";
}

}  // namespace

std::vector<MountEntry> parseMountInfo(std::string_view text) {
  std::vector<MountEntry> out;
  while (!text.empty()) {
    const size_t end = text.find('\n');
    const std::string_view line = text.substr(0, end);
    // The line is cut off before any check below can skip it, so a malformed line cannot stall the
    // loop. A last line without a line end takes the rest of the text.
    text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
    const std::vector<std::string_view> f = fields(line);
    // id parent major:minor root mountpoint options [optional...] - fstype source superoptions
    if (f.size() < 7) continue;
    // The number of optional fields varies and may be zero, so the type is found through the "-"
    // separator. The search starts at index 6, past the fixed fields, so a "-" among those is not
    // taken for it; the size check above keeps that start within range.
    const auto separator = std::find(f.begin() + 6, f.end(), std::string_view("-"));
    if (separator == f.end() || separator + 1 == f.end()) continue;
    MountEntry m;
    const size_t colon = f[2].find(':');
    if (colon == std::string_view::npos || !parseUnsigned(f[2].substr(0, colon), m.major) ||
        !parseUnsigned(f[2].substr(colon + 1), m.minor)) {
      continue;
    }
    // Unescaping comes after the split: an escaped blank in a folder name would otherwise break
    // the field in two.
    m.root = unescape(f[3]);
    m.mountPoint = unescape(f[4]);
    m.fsType = std::string(*(separator + 1));
    out.push_back(std::move(m));
  }
  return out;
}

std::optional<FileSystemSpace> statvfsSpace(const std::string& mountPoint) {
  // statvfs's figures (f_bavail and f_blocks - f_bfree, in f_frsize units), through the standard
  // library so the Windows build compiles.
  std::error_code error;
  // The overload with an error code does not throw on failure. Figures that cannot be determined
  // come back as the largest unsigned value and are refused below, before they could pass for a
  // huge disk.
  const std::filesystem::space_info space = std::filesystem::space(mountPoint, error);
  constexpr auto unknown = static_cast<std::uintmax_t>(-1);
  if (error || space.available == unknown || space.capacity == unknown || space.free == unknown) {
    return std::nullopt;
  }
  const auto bytes = [](std::uintmax_t value) {
    return static_cast<std::int64_t>(std::min<std::uintmax_t>(value, INT64_MAX));
  };
  // With a capacity of 100, 20 free and 15 available, used is 80 and the 5 reserved appear in
  // neither figure. The comparison keeps the unsigned subtraction from wrapping around.
  const std::uintmax_t used = space.capacity > space.free ? space.capacity - space.free : 0;
  return FileSystemSpace{bytes(space.available), bytes(used)};
}

std::optional<int> pcieGenerationFromLinkSpeed(std::string_view text) {
  // Transfer rate per lane of each generation.
  static const std::pair<std::string_view, int> kRates[] = {
      {"2.5 GT/s", 1}, {"5.0 GT/s", 2}, {"5 GT/s", 2},   {"8.0 GT/s", 3},
      {"8 GT/s", 3},   {"16.0 GT/s", 4}, {"32.0 GT/s", 5}, {"64.0 GT/s", 6}};
  for (const auto& [rate, generation] : kRates) {
    // Compares the start only, since the kernel may write more after the rate, as in "8.0 GT/s
    // PCIe". The table holds both "8.0" and "8" spellings because the match is on text, not on the
    // number.
    if (text.substr(0, rate.size()) == rate) return generation;
  }
  return std::nullopt;
}

std::string serialFromVpdPage80(std::string_view page) {
  // Header: peripheral byte, page code 0x80, 16-bit big-endian length; the serial follows.
  if (page.size() < 4 || static_cast<unsigned char>(page[1]) != 0x80) return "";
  // Length bytes 0x01 and 0x04 give 256 + 4 = 260. A length beyond the data does no harm, as
  // substr stops at the end of the page.
  const size_t length = (static_cast<unsigned char>(page[2]) << 8) | static_cast<unsigned char>(page[3]);
  std::string serial = trim(page.substr(4, length));
  // Some bridges pad with NULs.
  serial.erase(std::remove(serial.begin(), serial.end(), '\0'), serial.end());
  // Trimmed a second time because removing the NULs can bring blanks to the ends.
  return trim(serial);
}

std::vector<DiskEntry> enumerateDisks(const FreeSpaceProbe& freeSpace) {
  const QString sysBlock = hostPath("/sys/block");
  // Empty when the folder does not exist. The check in the loop depends on that: an empty prefix
  // plus "/" would match every absolute path and drop all disks.
  const QString virtualTree = QFileInfo(hostPath("/sys/devices/virtual")).canonicalFilePath();
  const std::vector<MountEntry> mounts =
      parseMountInfo(readFile(hostPath("/proc/self/mountinfo")).value_or(""));

  std::vector<DiskEntry> entries;
  const QDir dir(sysBlock);
  for (const QString& name :
       dir.entryList(QDir::Dirs | QDir::NoDotAndDotDot | QDir::System, QDir::Name)) {
    const QString block = dir.filePath(name);
    const QString canonical = QFileInfo(block).canonicalFilePath();
    const QString device = QFileInfo(block + "/device").canonicalFilePath();
    if (device.isEmpty() || (!virtualTree.isEmpty() && canonical.startsWith(virtualTree + "/"))) {
      continue;  // loop, zram, device-mapper and other software disks
    }
    const std::optional<int64_t> sectors = parseDecimalInteger(readTrimmed(block + "/size"));
    if (!sectors || *sectors <= 0) continue;
    if (hasFlag(block + "/hidden") || isOptical(name, block) || isEmmcBootArea(name)) {
      blockLog("Skipping " + name.toStdString() + " (hidden, optical or boot area)");
      continue;
    }

    DiskEntry e;
    e.devicePath = "/dev/" + name.toStdString();
    // The size file counts units of 512 bytes whatever the disk's own sector size: 1953525168
    // units are 1000204886016 bytes. The limit is tested by division, before the multiplication
    // could overflow.
    e.size = *sectors > INT64_MAX / 512 ? INT64_MAX : *sectors * 512;
    e.busType = busTypeOf(name, device);
    const std::string rotational = readTrimmed(block + "/queue/rotational");
    if (e.busType == "NVMe" || e.busType == "SATA" || e.busType == "SAS") {
      e.mediaType = rotational == "1" ? "HDD" : rotational == "0" ? "SSD" : "Unspecified";
    }
    e.model = modelOf(block, e.busType);
    e.serialNumber = serialOf(block, e.busType);
    if (auto gen = pcieGenerationOf(block, e.busType)) e.pcieGen = *gen;
    e.removable = hasFlag(block + "/removable");
    // Counts the entries kept so far, so skipped devices leave no gaps in the numbering.
    e.diskNumber = static_cast<int64_t>(entries.size());

    // The disk and its partitions, by device number.
    std::set<DevNumber> numbers;
    bool hasPartitions = false;
    // The disk's own number is included because a file system can sit directly on the disk,
    // without partitions.
    if (auto n = devNumberOf(block)) numbers.insert(*n);
    for (const QString& child :
         QDir(block).entryList(QDir::Dirs | QDir::NoDotAndDotDot | QDir::System, QDir::Name)) {
      const QString childDir = block + "/" + child;
      // Only partition folders hold a "partition" file; it tells them from others such as "queue".
      if (!QFileInfo::exists(childDir + "/partition")) continue;
      hasPartitions = true;
      if (auto n = devNumberOf(childDir)) numbers.insert(*n);
    }

    // Mounts of whole file systems on this disk; one mount point per file system (the
    // shortest), so a bind or second mount is not counted twice.
    std::map<DevNumber, std::string> mountOf;
    for (const MountEntry& m : mounts) {
      const DevNumber n{m.major, m.minor};
      if (m.root != "/" || !numbers.count(n)) continue;
      auto it = mountOf.find(n);
      // Equal lengths are decided alphabetically, so the choice does not depend on the order of
      // the mount table.
      if (it == mountOf.end() || m.mountPoint.size() < it->second.size() ||
          (m.mountPoint.size() == it->second.size() && m.mountPoint < it->second)) {
        mountOf[n] = m.mountPoint;
      }
    }
    // Adds without overflow: the sum stops at INT64_MAX, and zero or negative amounts are ignored.
    const auto add = [](int64_t& sum, int64_t bytes) {
      if (bytes > 0) sum = bytes > INT64_MAX - sum ? INT64_MAX : sum + bytes;
    };
    int64_t freeBytes = 0;
    int64_t usedBytes = 0;
    bool measured = false;
    std::string label;
    for (const auto& [n, mountPoint] : mountOf) {
      // The same rule as above, now across the disk's file systems: with "/boot/efi" and "/"
      // mounted, the label is "/".
      if (label.empty() || mountPoint.size() < label.size() ||
          (mountPoint.size() == label.size() && mountPoint < label)) {
        label = mountPoint;
      }
      // Calling an empty std::function would throw, so without a probe the free space stays 0 and
      // the volume size is left unset.
      if (freeSpace) {
        if (const std::optional<FileSystemSpace> space = freeSpace(mountPoint)) {
          measured = true;
          add(freeBytes, space->available);
          add(usedBytes, space->used);
        }
      }
    }
    // The raw mount point answered statvfs; the label is for people and the scan's JSON.
    label = validUtf8(std::move(label));
    e.letter = label;
    e.volumeName = label;
    e.partitionLabel = label;
    e.freeSpace = freeBytes;
    // The free space is the file systems': so is the share in use (the disk's size would set
    // one file system's free space against space it does not have, or against other partitions).
    if (measured) {
      int64_t volume = 0;
      add(volume, freeBytes);
      add(volume, usedBytes);
      if (volume > 0) e.volumeSize = volume;
    }
    // A file system directly on the disk counts as a partition here. Only mounted file systems are
    // known, so a partitioned disk with nothing mounted has a partition but no file system.
    e.hasPartition = hasPartitions || !mountOf.empty();
    e.hasFileSystem = !mountOf.empty();
    blockLog("Disk " + name.toStdString() + ": bus=" + e.busType + ", media=" + e.mediaType +
             ", size=" + std::to_string(e.size) + ", model=" + e.model +
             ", label=" + (label.empty() ? "-" : label));
    entries.push_back(std::move(e));
  }
  return entries;
}

}  // namespace corvell::linuxsys
