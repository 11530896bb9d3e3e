/*
 * Builds three pretend Linux machines (a laptop, a desktop and a virtual machine) as folder trees
 * and checks what the Linux readers and the scanner make of them. Each builder fills a
 * FixtureSysroot, whose constructor points CORVELL_SYSROOT at its temporary folder, so a test has
 * to create and fill that object before it calls a reader. The first tests call the disk, mount,
 * battery, system and NVMe functions directly. The later ones run LinuxPlatformScanner with
 * scripted smartctl answers and follow a disk from its sysfs folder to the finished DriveInfo.
 * Free space comes from a probe passed in by the test, so the real disks' space does not affect
 * the expected numbers.
 */
#include <gtest/gtest.h>
#include <qcoro/qcorotask.h>

#include <QCryptographicHash>
#include <QDir>
#include <QSysInfo>
#include <map>

#include "core/base/scan_logger.h"
#include "core/cycle/scan_cycle.h"
#include "core/scan/smart_sources.h"
#include "core/store/config.h"
#include "platform/linux/block_devices.h"
#include "platform/linux/fixture_sysroot.h"
#include "platform/linux/linux_scanner.h"
#include "platform/linux/nvme_admin.h"
#include "platform/linux/power_supply.h"
#include "platform/linux/system_info.h"
#include "platform/scanner_factory.h"
#include "support/fake_tools.h"
#include "support/test_support.h"

namespace corvell {
namespace {

using linuxsys::enumerateDisks;
using test::FakeTools;
using test::FixtureSysroot;

// 64-bit on purpose: a product such as 300 * kGiB is 322122547200, which would overflow a 32-bit
// int.
constexpr qint64 kGiB = qint64{1} << 30;
const QString kPci = "/sys/devices/pci0000:00";

// Space per mount point, as statvfs would answer: available bytes (and, where given, used).
linuxsys::FreeSpaceProbe freeSpace(std::map<std::string, std::int64_t> available,
                                   std::map<std::string, std::int64_t> used = {}) {
  // Both maps are captured by copy because the probe outlives this call. A mount point that is not
  // listed gives nullopt, meaning unknown, which is different from a listed one with 0 bytes. A
  // listed one without a used figure reports 0 used.
  return [available, used](const std::string& mountPoint) -> std::optional<linuxsys::FileSystemSpace> {
    const auto it = available.find(mountPoint);
    if (it == available.end()) return std::nullopt;
    const auto u = used.find(mountPoint);
    return linuxsys::FileSystemSpace{it->second, u == used.end() ? 0 : u->second};
  };
}

// Laptop: one NVMe SSD on a PCIe 4 link, root and EFI partitions; one battery in µWh.
void buildLaptop(FixtureSysroot& m) {
  // The link speed lies in the PCI device's folder, two steps from the disk: block/device leads to
  // the controller, and the controller's own device link leads here. Without either link the
  // expected PCIe generation could not be found from the disk.
  const QString pci = kPci + "/0000:00:1d.0/0000:02:00.0";
  m.file(pci + "/current_link_speed", "16.0 GT/s PCIe\n");
  const QString ctrl = pci + "/nvme/nvme0";
  m.link(ctrl + "/device", pci);
  // Model and serial are padded with spaces as the firmware field is; the disk test expects both
  // without the padding.
  m.file(ctrl + "/model", "Samsung SSD 980 PRO 1TB                 \n");
  m.file(ctrl + "/serial", "S5GXNX0T123456      \n");
  // The namespace folder lies directly under the controller, with no block/ level, so the block
  // folder is passed explicitly. 1953525168 sectors of 512 bytes make 1000204886016 bytes.
  const QString block = m.disk("nvme0n1", ctrl, 1953525168, "259:0", ctrl + "/nvme0n1");
  m.partition(block, "nvme0n1p1", "259:1");
  m.partition(block, "nvme0n1p2", "259:2");
  // The fields that matter are the device number, the root inside the file system and the mount
  // point. The third line has the same device as / but the root /home/me/shared, so it is a bind
  // mount of a folder. The last line, 0:5, matches no disk on this machine.
  m.mounts(
      "22 1 259:2 / / rw,relatime shared:1 - ext4 /dev/nvme0n1p2 rw\n"
      "23 22 259:1 / /boot/efi rw,relatime shared:2 - vfat /dev/nvme0n1p1 rw\n"
      "24 22 259:2 /home/me/shared /srv/share rw - ext4 /dev/nvme0n1p2 rw\n"
      "25 22 0:5 / /dev rw - devtmpfs udev rw\n");
  const QString bat = "/sys/devices/LNXSYSTM:00/PNP0C0A:00/power_supply/BAT0";
  // Energy values are in µWh: 52000000 is 52000 mWh by design and 42640000 is 42640 mWh now, which
  // gives 82%. POWER_SUPPLY_CAPACITY=77 is the momentary charge and must not be taken for the
  // battery's wear.
  m.file(bat + "/uevent",
         "POWER_SUPPLY_NAME=BAT0\nPOWER_SUPPLY_TYPE=Battery\nPOWER_SUPPLY_PRESENT=1\n"
         "POWER_SUPPLY_TECHNOLOGY=Li-poly\nPOWER_SUPPLY_CYCLE_COUNT=612\n"
         "POWER_SUPPLY_ENERGY_FULL_DESIGN=52000000\nPOWER_SUPPLY_ENERGY_FULL=42640000\n"
         "POWER_SUPPLY_CAPACITY=77\nPOWER_SUPPLY_MODEL_NAME=DELL 4V6JJ11\n"
         "POWER_SUPPLY_MANUFACTURER=SMP\nPOWER_SUPPLY_SERIAL_NUMBER=1234\n");
  m.link("/sys/class/power_supply/BAT0", bat);
  const QString ac = "/sys/devices/LNXSYSTM:00/ACPI0003:00/power_supply/AC";
  // The mains adapter sits in the same class folder as the battery, so a reader has to go by
  // POWER_SUPPLY_TYPE and not take every entry for a battery.
  m.file(ac + "/uevent", "POWER_SUPPLY_NAME=AC\nPOWER_SUPPLY_TYPE=Mains\nPOWER_SUPPLY_ONLINE=1\n");
  m.link("/sys/class/power_supply/AC", ac);
  m.file("/sys/class/dmi/id/product_name", "Latitude 7420\n");
}

// Desktop: SATA SSD, SATA HDD with two partitions, a USB bridge disk, a USB stick, plus what
// must be left out: an optical drive, a loop device, an empty card reader, an eMMC boot area.
void buildDesktop(FixtureSysroot& m) {
  const QString ata1 = kPci + "/0000:00:17.0/ata1/host0/target0:0:0/0:0:0:0";
  m.file(ata1 + "/model", "Samsung SSD 860\n");
  m.file(ata1 + "/vendor", "ATA     \n");
  // The explicit length 4 is needed because the header starts with a zero byte, where a plain C
  // string would end. The last header byte, 0x14, counts the 20 bytes that follow: four spaces, 15
  // serial characters and the newline.
  m.file(ata1 + "/vpd_pg80", QByteArray("\x00\x80\x00\x14", 4) + "    S3Z9NB0K123456X\n");
  const QString sda = m.disk("sda", ata1, 976773168, "8:0");
  m.partition(sda, "sda1", "8:1");

  const QString ata2 = kPci + "/0000:00:17.0/ata2/host1/target1:0:0/1:0:0:0";
  m.file(ata2 + "/model", "WDC WD10EZEX-08W\n");
  m.file(ata2 + "/vendor", "ATA\n");
  const QString hdd = m.disk("sdb", ata2, 1953525168, "8:16");
  // Must come after disk(), which writes 0 into the same file. The same order holds for the other
  // rotational and removable overrides below.
  m.file(hdd + "/queue/rotational", "1\n");
  m.partition(hdd, "sdb1", "8:17");
  m.partition(hdd, "sdb2", "8:18");

  const QString usb = kPci + "/0000:00:14.0/usb2/2-1/2-1:1.0/host6/target6:0:0/6:0:0:0";
  m.file(usb + "/model", "Expansion Desk  \n");
  m.file(usb + "/vendor", "Seagate \n");
  // No partition is added: the mount table below mounts 8:32 itself, so this disk covers a file
  // system placed straight on the whole device.
  const QString bridge = m.disk("sdc", usb, 7814037168, "8:32");
  m.file(bridge + "/queue/rotational", "1\n");

  const QString stick = kPci + "/0000:00:14.0/usb1/1-2/1-2:1.0/host7/target7:0:0/7:0:0:0";
  m.file(stick + "/model", "Cruzer Blade\n");
  m.file(stick + "/vendor", "SanDisk\n");
  // 30031872 sectors are about 15.4 GB. The stick has no line in the mount table, so it is listed
  // without a label, free space or file system.
  const QString stickBlock = m.disk("sdd", stick, 30031872, "8:48");
  m.file(stickBlock + "/removable", "1\n");

  const QString reader = kPci + "/0000:00:14.0/usb1/1-3/1-3:1.0/host8/target8:0:0/8:0:0:0";
  // A reader with no card reports 0 sectors, while its links in /sys/block exist as for a real
  // disk.
  m.disk("sde", reader, 0, "8:64");
  const QString optical = kPci + "/0000:00:17.0/ata3/host2/target2:0:0/2:0:0:0";
  m.file(optical + "/type", "5\n");
  // The size is not zero, so unlike the card reader this drive cannot be left out for being empty;
  // something else about it has to decide.
  m.disk("sr0", optical, 2097151, "11:0");
  m.file("/sys/devices/virtual/block/loop0/size", "204800\n");
  m.link("/sys/block/loop0", "/sys/devices/virtual/block/loop0");
  const QString mmc = kPci + "/0000:00:1a.0/mmc_host/mmc0/mmc0:0001";
  // 8192 sectors are 4 MiB. The area has a size and a device number like a real disk, so it too
  // needs a reason of its own to be dropped.
  m.disk("mmcblk0boot0", mmc, 8192, "179:8");

  // \040 is the octal escape for a space in mountinfo, doubled here only for the C++ literal.
  // Device 8:17 appears twice, at /data and /mnt/data-again, and its space must be counted once.
  m.mounts(
      "30 1 8:1 / / rw - ext4 /dev/sda1 rw\n"
      "31 30 8:17 / /data rw - ext4 /dev/sdb1 rw\n"
      "32 30 8:18 / /data/media\\040library rw - xfs /dev/sdb2 rw\n"
      "33 30 8:32 / /media/me/Backup rw - exfat /dev/sdc rw\n"
      "34 30 8:17 / /mnt/data-again rw - ext4 /dev/sdb1 rw\n");
}

// Virtual machine: one virtio disk.
void buildVm(FixtureSysroot& m) {
  const QString virtio = kPci + "/0000:00:02.0/virtio1";
  // 536870912 sectors of 512 bytes are 256 GiB. The root file system lies on the disk itself, so
  // there is no partition to look through.
  const QString block = m.disk("vda", virtio, 536870912, "254:0");
  m.file(block + "/serial", "876633212124714\n");
  m.file(block + "/queue/rotational", "1\n");
  m.mounts("27 1 254:0 / / rw - ext4 /dev/vda rw\n");
  m.file("/etc/os-release", "PRETTY_NAME=\"Debian GNU/Linux 12 (bookworm)\"\nNAME=\"Debian GNU/Linux\"\n"
                            "VERSION_ID=\"12\"\n");
  m.file("/proc/cpuinfo", "processor\t: 0\nmodel name\t: AMD EPYC 7B13\ncpu MHz\t\t: 2449.998\n\n"
                          "processor\t: 1\nmodel name\t: AMD EPYC 7B13\n");
  // 16331204 kB divided by 1048576 is about 15.57 GiB; the system test expects it rounded to 16.
  m.file("/proc/meminfo", "MemTotal:       16331204 kB\nMemFree:         1000 kB\n");
  m.file("/proc/sys/kernel/hostname", "build-vm-3\n");
  m.file("/etc/machine-id", "0f1e2d3c4b5a69788796a5b4c3d2e1f0\n");
}

TEST(LinuxDisks, LaptopNvmeOnPcie4) {
  FixtureSysroot m;
  buildLaptop(m);
  // The probe knows both mounted partitions but not /srv/share, the bind mount, so the expected
  // sum is 300 GiB plus half a GiB.
  const auto entries = enumerateDisks(freeSpace({{"/", 300 * kGiB}, {"/boot/efi", kGiB / 2}}));
  ASSERT_EQ(entries.size(), 1u);
  const DiskEntry& e = entries[0];
  EXPECT_EQ(e.devicePath, "/dev/nvme0n1");
  EXPECT_EQ(e.size, 1953525168LL * 512);
  EXPECT_EQ(e.busType, "NVMe");
  EXPECT_EQ(e.mediaType, "SSD");
  EXPECT_EQ(e.model, "Samsung SSD 980 PRO 1TB");
  EXPECT_EQ(e.serialNumber, "S5GXNX0T123456");
  EXPECT_EQ(e.pcieGen, 4);
  EXPECT_EQ(e.letter, "/");  // the shortest mount point; the bind mount of a sub-folder is not a volume
  EXPECT_EQ(e.freeSpace, 300 * kGiB + kGiB / 2);
  EXPECT_TRUE(e.hasPartition);
  EXPECT_TRUE(e.hasFileSystem);
  // Enumeration only describes the disk; it leaves the health status unset and does not claim a
  // healthy one.
  EXPECT_EQ(e.physicalDiskHealthStatus, std::nullopt);
  EXPECT_EQ(e.diskNumber, 0);
}

TEST(LinuxDisks, DesktopKeepsRealDisksAndDropsTheRest) {
  FixtureSysroot m;
  buildDesktop(m);
  const auto entries = enumerateDisks(freeSpace({{"/", 100 * kGiB}, {"/data", 10 * kGiB},
                                                 {"/data/media library", 5 * kGiB},
                                                 {"/media/me/Backup", kGiB}}));
  struct Expected {
    const char* node;
    const char* bus;
    const char* media;
    const char* model;
    const char* serial;
    const char* label;
    std::int64_t free;
    bool removable;
  };
  // The rows follow the expected output order. sdb's free space is 10 GiB on sdb1 plus 5 GiB on
  // sdb2. The vendor goes in front of the model for the USB disks, while the plain "ATA" of the
  // SATA disks is left out. USB disks stay "Unspecified" whatever their rotational flag says: it
  // is 1 for sdc and 0 for sdd.
  const Expected expected[] = {
      {"/dev/sda", "SATA", "SSD", "Samsung SSD 860", "S3Z9NB0K123456X", "/", 100 * kGiB, false},
      {"/dev/sdb", "SATA", "HDD", "WDC WD10EZEX-08W", "", "/data", 15 * kGiB, false},
      {"/dev/sdc", "USB", "Unspecified", "Seagate Expansion Desk", "", "/media/me/Backup", kGiB,
       false},
      {"/dev/sdd", "USB", "Unspecified", "SanDisk Cruzer Blade", "", "", 0, true},
  };
  // Has to be an ASSERT: the loop indexes expected by the number of entries and would read past
  // the table if an extra disk slipped through.
  ASSERT_EQ(entries.size(), std::size(expected));
  for (size_t i = 0; i < entries.size(); ++i) {
    const Expected& x = expected[i];
    SCOPED_TRACE(x.node);
    EXPECT_EQ(entries[i].devicePath, x.node);
    EXPECT_EQ(entries[i].busType, x.bus);
    EXPECT_EQ(entries[i].mediaType, x.media);
    EXPECT_EQ(entries[i].model, x.model);
    EXPECT_EQ(entries[i].serialNumber, x.serial);
    EXPECT_EQ(entries[i].letter, x.label);
    EXPECT_EQ(entries[i].freeSpace, x.free);
    EXPECT_EQ(entries[i].removable, x.removable);
    // The numbers run from 0 without gaps, so the dropped devices must not use one up.
    EXPECT_EQ(entries[i].diskNumber, static_cast<std::int64_t>(i));
  }
  EXPECT_FALSE(entries[3].hasFileSystem);
}

TEST(LinuxMounts, ParsesEscapesAndSkipsMalformedLines) {
  // Two of the five lines survive. The first has an optional field, master:1, before the lone
  // dash, and its root /mnt1 is kept as parsed. Dropped are the line of plain words, the one whose
  // major number is x, and the one without the dash. The last has no newline and ends its mount
  // point in \134, the octal escape for a backslash.
  const auto mounts = linuxsys::parseMountInfo(
      "36 35 98:0 /mnt1 /mnt/a\\040b rw,noatime master:1 - ext3 /dev/root rw,errors=continue\n"
      "garbage line\n"
      "37 35 x:0 / /x rw - ext4 /dev/x rw\n"
      "38 35 8:1 / /no-separator rw ext4\n"
      "39 35 8:2 / /end\\134 rw - ext4 /dev/y rw");
  ASSERT_EQ(mounts.size(), 2u);
  EXPECT_EQ(mounts[0].major, 98u);
  EXPECT_EQ(mounts[0].root, "/mnt1");
  EXPECT_EQ(mounts[0].mountPoint, "/mnt/a b");
  EXPECT_EQ(mounts[0].fsType, "ext3");
  EXPECT_EQ(mounts[1].mountPoint, "/end\\");
}

TEST(LinuxDisks, SmallReaders) {
  EXPECT_EQ(linuxsys::pcieGenerationFromLinkSpeed("8.0 GT/s PCIe"), 3);
  EXPECT_EQ(linuxsys::pcieGenerationFromLinkSpeed("32.0 GT/s PCIe"), 5);
  EXPECT_EQ(linuxsys::pcieGenerationFromLinkSpeed("Unknown"), std::nullopt);
  // The length 9 keeps the zero bytes in the string: four of header and the five that the header
  // announces, " AB12". The leading space is trimmed from the result.
  EXPECT_EQ(linuxsys::serialFromVpdPage80(std::string("\x00\x80\x00\x05 AB12", 9)), "AB12");
  // The second byte names another page, 0x83, so the same text is not accepted as a serial.
  EXPECT_EQ(linuxsys::serialFromVpdPage80(std::string("\x00\x83\x00\x05 AB12", 9)), "");
  // The header announces 0x40, or 64 bytes, but only three follow. The reader has to stop at the
  // end of the data and return what is there.
  EXPECT_EQ(linuxsys::serialFromVpdPage80(std::string("\x00\x80\x00\x40 AB", 7)), "AB");
}

TEST(LinuxBattery, EnergyBatteryOfTheLaptop) {
  FixtureSysroot m;
  buildLaptop(m);
  const BatteryInfo b = linuxsys::readBattery();
  EXPECT_TRUE(b.exists);
  // 42640 of 52000 mWh. At 82% the battery still counts as good; the 612 cycles add an issue line
  // without lowering the status.
  EXPECT_DOUBLE_EQ(b.capacityPercent, 82.0);
  EXPECT_EQ(b.status, HealthStatus::good);
  EXPECT_EQ(b.designCapacityMwh, 52000);
  EXPECT_EQ(b.currentCapacityMwh, 42640);
  EXPECT_EQ(b.cycleCount, 612);
  EXPECT_EQ(b.issues, std::vector<std::string>{"High cycle count (612)"});
  EXPECT_EQ(b.batteryName, "DELL 4V6JJ11");
  EXPECT_EQ(b.batteryManufacturer, "SMP");
  EXPECT_EQ(b.laptopModel, "Latitude 7420");
}

// A charge-only battery (µAh at the design voltage) next to a wireless mouse's battery, which
// must not count; then a second system battery, summed.
TEST(LinuxBattery, ChargeBatteryMouseAndTwoBatteries) {
  FixtureSysroot m;
  // A charge in µAh becomes energy through the design voltage: 4000000 µAh at 11.4 V is 45600 mWh,
  // and 3000000 µAh is 34200 mWh, hence 75%. The cycle count of 0 adds no issue.
  m.file("/sys/class/power_supply/BAT1/uevent",
         "POWER_SUPPLY_TYPE=Battery\nPOWER_SUPPLY_PRESENT=1\nPOWER_SUPPLY_CHARGE_FULL_DESIGN=4000000\n"
         "POWER_SUPPLY_CHARGE_FULL=3000000\nPOWER_SUPPLY_VOLTAGE_MIN_DESIGN=11400000\n"
         "POWER_SUPPLY_CYCLE_COUNT=0\n");
  // SCOPE=Device marks a battery that powers a peripheral. If it were added, the design capacity
  // would come out at 46600 mWh instead of 45600.
  m.file("/sys/class/power_supply/hidpp_battery_0/uevent",
         "POWER_SUPPLY_TYPE=Battery\nPOWER_SUPPLY_SCOPE=Device\nPOWER_SUPPLY_PRESENT=1\n"
         "POWER_SUPPLY_ENERGY_FULL_DESIGN=1000000\nPOWER_SUPPLY_ENERGY_FULL=100000\n");
  BatteryInfo b = linuxsys::readBattery();
  EXPECT_EQ(b.designCapacityMwh, 45600);
  EXPECT_EQ(b.currentCapacityMwh, 34200);
  EXPECT_DOUBLE_EQ(b.capacityPercent, 75.0);
  EXPECT_EQ(b.status, HealthStatus::caution);
  EXPECT_EQ(b.issues, std::vector<std::string>{"Replace soon"});

  // There is no PRESENT line here, and the battery still counts: only an explicit 0, as in BAT3
  // below, says that the slot is empty. The expected totals are 69600 mWh by design and 58000 mWh
  // now.
  m.file("/sys/class/power_supply/BAT2/uevent",
         "POWER_SUPPLY_TYPE=Battery\nPOWER_SUPPLY_ENERGY_FULL_DESIGN=24000000\n"
         "POWER_SUPPLY_ENERGY_FULL=23800000\n");
  m.file("/sys/class/power_supply/BAT3/uevent",
         "POWER_SUPPLY_TYPE=Battery\nPOWER_SUPPLY_PRESENT=0\nPOWER_SUPPLY_ENERGY_FULL_DESIGN=9\n");
  b = linuxsys::readBattery();
  EXPECT_EQ(b.designCapacityMwh, 45600 + 24000);
  EXPECT_EQ(b.currentCapacityMwh, 34200 + 23800);

  // The second fixture repoints CORVELL_SYSROOT at its own tree while m is still alive, so the
  // next read sees a machine with no batteries.
  FixtureSysroot desktop;
  EXPECT_FALSE(linuxsys::readBattery().exists);
}

TEST(LinuxSystem, VirtualMachine) {
  FixtureSysroot m;
  buildVm(m);
  const SystemInfo s = linuxsys::readSystemInfo();
  EXPECT_EQ(s.osName, "Debian GNU/Linux 12 (bookworm)");
  EXPECT_EQ(s.buildVersion, "12");
  EXPECT_EQ(s.cpuName, "AMD EPYC 7B13");
  // 2449.998 MHz rounds to 2450; cutting off the fraction would give 2449.
  EXPECT_EQ(s.cpuSpeed, "2450");
  EXPECT_EQ(s.ramCapacity, "16");
  EXPECT_EQ(linuxsys::readMachineName(), "build-vm-3");
  // This machine has no DMI files yet, so the answer falls back to /etc/machine-id. Once
  // product_uuid exists below, it takes precedence, which also shows that the value is read again
  // on each call.
  EXPECT_EQ(linuxsys::readSystemUuid(), "0f1e2d3c4b5a69788796a5b4c3d2e1f0");
  EXPECT_EQ(linuxsys::readBaseboardSerial(), "");
  m.file("/sys/class/dmi/id/product_uuid", "4C4C4544-0042-3510-8052-B2C04F4E3732\n");
  // A filler text that firmware leaves when nobody entered a serial. It must read as no serial,
  // otherwise unrelated machines would share one.
  m.file("/sys/class/dmi/id/board_serial", "Default string\n");
  EXPECT_EQ(linuxsys::readSystemUuid(), "4C4C4544-0042-3510-8052-B2C04F4E3732");
  EXPECT_EQ(linuxsys::readBaseboardSerial(), "");

  // Covers the comment line, both quoting styles, an escaped quote inside double quotes, a line
  // with no key before the equals sign, and an unquoted value.
  const auto release = linuxsys::parseOsRelease("# c\nA='x y'\nB=\"q\\\"z\"\n=bad\nC=plain\n");
  EXPECT_EQ(release.at("A"), "x y");
  EXPECT_EQ(release.at("B"), "q\"z");
  EXPECT_EQ(release.at("C"), "plain");
  // Without a "model name" line, as on this ARM sample, the name comes from the "Processor" line.
  EXPECT_EQ(linuxsys::parseCpuInfo("Processor\t: ARMv7 rev 4\nHardware\t: BCM2835\n").name,
            "ARMv7 rev 4");
  // A value that is not a number gives -1, so it cannot be confused with a real amount.
  EXPECT_EQ(linuxsys::parseMemTotalKb("MemTotal: lots kB\n"), -1);
}

// The program's identity checks (a copied configuration on another machine) read the same
// firmware tables as the scan; the machine key stays the host name's, as it always was on Linux.
TEST(LinuxSystem, MachineQueriesOfTheLinuxPlatform) {
  FixtureSysroot m;
  buildVm(m);
  m.file("/sys/class/dmi/id/product_uuid", "4C4C4544-0042-3510-8052-B2C04F4E3732\n");
  m.file("/sys/class/dmi/id/board_serial", "/7XJ2K13/CNFCW0027A00CX/\n");
  const std::optional<PlatformServices> platform = platformServices("linux");
  ASSERT_TRUE(platform);
  const std::shared_ptr<MachineQueries> machine = platform->machine;
  EXPECT_EQ(QCoro::waitFor(CVConfig::readSystemUuid(machine)),
            "4C4C4544-0042-3510-8052-B2C04F4E3732");
  EXPECT_EQ(QCoro::waitFor(CVConfig::readBaseboardSerial(machine)), "/7XJ2K13/CNFCW0027A00CX/");
  // Same file, new content: "None" is another filler and has to come back as an empty serial.
  m.file("/sys/class/dmi/id/board_serial", "None\n");
  EXPECT_EQ(QCoro::waitFor(CVConfig::readBaseboardSerial(machine)), "");

  test::TempDir data;
  // CVConfig keeps its data under this folder, so the test must set it before using a config or it
  // would work on the user's own.
  test::ScopedEnv dataEnv("CORVELL_DATA_DIR", data.path().toLocal8Bit());
  CVConfig config;
  // The key is the MD5 of the host name in hex. QSysInfo asks the running system, so this is the
  // name of the computer that runs the test and not the fixture's build-vm-3.
  EXPECT_EQ(QCoro::waitFor(config.ensureWkey(machine)),
            QString::fromLatin1(QCryptographicHash::hash(QSysInfo::machineHostName().toUtf8(),
                                                         QCryptographicHash::Md5)
                                    .toHex()));
  // The filing goes on using the scan's own name, which follows the host.
  EXPECT_TRUE(QCoro::waitFor(config.ensureMachineName(machine)));
  // ensureMachineName succeeds without storing a name, so the loaded config still has none and a
  // renamed host is followed.
  EXPECT_FALSE(CVConfig::load().machineName);

  // Each platform hands over its scanner, speed test and machine queries together.
  for (const char* name : {"linux", "windows"}) {
    SCOPED_TRACE(name);
    const std::optional<PlatformServices> services = platformServices(name);
    ASSERT_TRUE(services);
    // Checks that the factory is set before calling it, since calling an empty one would throw.
    EXPECT_TRUE(services->makeScanner && services->makeScanner());
    EXPECT_TRUE(services->speedTest);
    EXPECT_TRUE(services->machine);
  }
  EXPECT_FALSE(platformServices("macos"));
  EXPECT_EQ(defaultScannerName(), "linux");
}

// Firmware and bridges put any bytes into names; what reaches the scan is UTF-8, so its JSON
// can be written (the JSON writer refuses anything else).
TEST(LinuxSystem, BytesThatAreNotUtf8BecomeReplacementCharacters) {
  FixtureSysroot m;
  buildVm(m);
  // The block folder that buildVm created through disk(); the path has to match it exactly, or the
  // serial below would land in a folder that nothing links to.
  const QString block = kPci + "/0000:00:02.0/virtio1/block/vda";
  // The literal is split because a hex escape takes every hex digit after it: "\xfe1" would be
  // read as one oversized character.
  m.file(block + "/serial", "SN\xff\xfe" "1\n");
  m.mounts("27 1 254:0 / /media/caf\xe9 rw - ext4 /dev/vda rw\n");
  m.file("/etc/os-release", "PRETTY_NAME=\"Distro \xc3\"\n");
  // These three bytes have the shape of UTF-8 but encode a surrogate, which UTF-8 forbids. Only
  // the ability to write the name as JSON is checked below, not its exact text.
  m.file("/proc/cpuinfo", "model name\t: CPU \xed\xa0\x80\n");
  m.file("/proc/sys/kernel/hostname", "host\x80\n");

  const auto entries = enumerateDisks(freeSpace({}));
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].letter, "/media/caf\uFFFD");
  // Each bad byte becomes one replacement character, and the valid 1 after them survives.
  EXPECT_EQ(entries[0].serialNumber, "SN\uFFFD\uFFFD1");
  const SystemInfo s = linuxsys::readSystemInfo();
  EXPECT_EQ(s.osName, "Distro \uFFFD");
  EXPECT_NO_THROW((void)s.toJson().dump());
  EXPECT_NO_THROW((void)Json(entries[0]).dump());
  EXPECT_NO_THROW((void)Json(linuxsys::readMachineName()).dump());
  EXPECT_NO_THROW((void)Json(s.cpuName).dump());
}

TEST(NvmeAdminCommand, GetLogPageBytes) {
  // Eight different bytes make the order visible: the address has to appear lowest byte first,
  // from offset 24.
  const linuxsys::NvmeAdminCommand block = linuxsys::buildHealthLogCommand(0x1122334455667788ULL);
  linuxsys::NvmeAdminCommand expected{};
  expected[0] = 0x02;                                    // Get Log Page
  expected[4] = expected[5] = expected[6] = expected[7] = 0xFF;  // all namespaces
  const uint8_t addr[] = {0x88, 0x77, 0x66, 0x55, 0x44, 0x33, 0x22, 0x11};
  std::copy(std::begin(addr), std::end(addr), expected.begin() + 24);
  // The length field starts at byte 36, lowest byte first, so 0x02 in byte 37 means 0x0200, or
  // 512.
  expected[37] = 0x02;  // data_len 512
  expected[40] = 0x02;  // cdw10: log 0x02 ...
  // The count is stored less one: 0x7F is 127, which means 128 dwords of 4 bytes, the same 512
  // bytes as data_len. The two must agree if the buffer size changes.
  expected[42] = 0x7F;  // ... 128 dwords (0-based)
  // Compares the whole block, so a stray value in a field that should be zero fails as well.
  EXPECT_EQ(block, expected);
}

}  // namespace
}  // namespace corvell

namespace corvell {
namespace {

// Tries the project's own samples first and the shared folder second. An empty result means that
// neither has the file, and the caller skips its test for that.
QByteArray sample(const char* name) {
  for (const QString& dir : {QStringLiteral(CORVELL_SAMPLES_DIR),
                             QStringLiteral(CORVELL_SAMPLES_DIR "/../../../shared/smartctl-samples")}) {
    QFile file(QDir::cleanPath(QDir(dir).filePath(name)));
    if (file.open(QIODevice::ReadOnly)) return file.readAll();
  }
  return {};
}

const QByteArray kOpenDenied =
    R"({"smartctl":{"messages":[{"string":"Smartctl open device: /dev/sda failed: Permission denied","severity":"error"}],"exit_status":2}})";
const QByteArray kUnknownBridge =
    R"({"smartctl":{"messages":[{"string":"/dev/sdc: Unknown USB bridge [0x0bc2:0x3322 (0x100)]","severity":"error"}],"exit_status":1}})";

DriveScan scan(LinuxPlatformScanner& scanner) {
  return QCoro::waitFor(scanner.scanDrives());
}

// The pointer leads into the caller's vector and is valid only while that vector lives unchanged;
// nullptr means that no drive has this label.
const DriveInfo* byLetter(const std::vector<DriveInfo>& drives, const std::string& letter) {
  for (const DriveInfo& d : drives)
    if (d.letter == letter) return &d;
  return nullptr;
}

// The desktop with smartctl answering real drives' output by device name; the USB bridge only
// answers to "-d sat" after an "unknown bridge" exit 1.
TEST(LinuxScanner, DesktopWithRealSamples) {
  const QByteArray ssd = sample("scrutiny-smart-ata.json");
  const QByteArray hdd = sample("libblockdev-WDC_WD10EFRX-68PJCN0.json");
  if (ssd.isEmpty() || hdd.isEmpty()) GTEST_SKIP() << "no smartctl samples";
  test::ScopedTimeScale fast(0.05);
  FixtureSysroot m;
  buildDesktop(m);
  FakeTools tools;
  tools.on("smartctl", {"--version"}).out("smartctl 7.3\n");
  // The scan lists the disks in a different order from /sys/block and calls the bridge "scsi", so
  // the first query for sdc goes out with the wrong type.
  tools.on("smartctl", {"--scan", "-j"})
      .out(R"({"devices":[{"name":"/dev/sdd","type":"scsi"},{"name":"/dev/sda","type":"sat"},)"
           R"({"name":"/dev/sdb","type":"sat"},{"name":"/dev/sdc","type":"scsi"}]})");
  tools.on("smartctl", {"-j", "--all", "/dev/sda", "-d", "sat"}).out(ssd);
  tools.on("smartctl", {"-j", "--all", "/dev/sdb", "-d", "sat"}).out(hdd);
  tools.on("smartctl", {"-j", "--all", "/dev/sdc", "-d", "scsi"}).out(kUnknownBridge).exit(1);
  tools.on("smartctl", {"-j", "--all", "/dev/sdc", "-d", "sat"}).out(hdd);
  // Other device types tried on the bridge get the same refusal, so "-d sat" is the one query that
  // can deliver a report.
  tools.onGlob("smartctl", "-j --all /dev/sdc *").out(kUnknownBridge).exit(1);
  tools.on("smartctl", {"-j", "--all", "/dev/sdd", "-d", "scsi"}).out("{}").exit(1);
  tools.onGlob("smartctl", "-j --all /dev/sdd*").out("").exit(1);

  LinuxPlatformScanner scanner(freeSpace({{"/", 100 * kGiB}}));
  const DriveScan result = scan(scanner);
  const std::vector<DriveInfo>& drives = result.drives;
  // Enumeration yields four disks; the stick goes only here, after its SMART queries have brought
  // nothing.
  ASSERT_EQ(drives.size(), 3u);  // the 15 GB stick without SMART is a flash stick
  const DriveInfo* root = byLetter(drives, "/");
  ASSERT_TRUE(root);
  EXPECT_EQ(root->healthSource, HealthSource::smartctl);
  EXPECT_EQ(root->type, DriveType::sataSsd);
  const DriveInfo* data = byLetter(drives, "/data");
  ASSERT_TRUE(data);
  EXPECT_EQ(data->type, DriveType::hdd);
  EXPECT_EQ(data->healthSource, HealthSource::smartctl);
  const DriveInfo* backup = byLetter(drives, "/media/me/Backup");
  ASSERT_TRUE(backup);
  EXPECT_EQ(backup->healthSource, HealthSource::smartctl);
  EXPECT_TRUE(backup->isUsbBridge);
  // The bridge was read through the retry with "-d sat"; the stick's disk was asked by name.
  bool retried = false;
  for (const auto& call : tools.calls("smartctl")) {
    retried = retried || call.args == QStringList{"-j", "--all", "/dev/sdc", "-d", "sat"};
  }
  EXPECT_TRUE(retried);
  EXPECT_FALSE(result.diagnostics.notice.has_value());
}

// The virtio disk of a real VM: 256 GiB, one ext4 file system with 19.9 GB used and 82.8 GB
// available (the rest reserved for root). Used and free are both the file system's, as df says
// (20% used), not the root file system's free space set against the whole disk (69.9%).
TEST(LinuxScanner, UsedAndFreeComeFromTheSameFileSystem) {
  FixtureSysroot m;
  buildVm(m);
  FakeTools tools;
  tools.on("smartctl", {"--version"}).out("smartctl 7.3\n");
  // The answer has no "devices" list at all, so the disk is known only from sysfs and must still
  // be queried and listed.
  tools.on("smartctl", {"--scan", "-j"}).out(R"({"json_format_version":[1,0]})");
  tools.onGlob("smartctl", "-j --all /dev/vda*").out("").exit(1);
  constexpr std::int64_t kAvailable = 82828136448, kUsed = 19917144064;
  LinuxPlatformScanner scanner(freeSpace({{"/", kAvailable}}, {{"/", kUsed}}));
  const DriveScan result = scan(scanner);
  const std::vector<DriveInfo>& drives = result.drives;
  ASSERT_EQ(drives.size(), 1u);
  const DriveInfo& d = drives[0];
  EXPECT_EQ(d.capacityBytes, 274877906944);
  EXPECT_EQ(d.freeBytes, kAvailable);
  // The volume is 82828136448 + 19917144064 = 102745280512 bytes, well below the disk's 256 GiB.
  // Used is 19917144064 of that, or 19.385%.
  EXPECT_EQ(d.volumeBytes, kAvailable + kUsed);
  EXPECT_NEAR(d.usedPercent, 19.385, 0.01);
  EXPECT_NEAR(d.freePercent(), 80.615, 0.01);
  EXPECT_FALSE(d.isTooFull);
  // An empty machine is explained in the platform's own terms.
  EXPECT_EQ(scanner.emptyListReason().find("Windows"), std::string::npos);
  EXPECT_EQ(scanner.emptyListReason().find("PowerShell"), std::string::npos);
}

// Nothing sets COMPUTERNAME on Linux, and config.json holds no name until one is stored: the
// scan cycle (the window's and the console's) names the machine by its host name, as its
// reports do.
TEST(LinuxScanner, TheCycleNamesTheMachineByItsHostName) {
  FixtureSysroot m;
  buildVm(m);
  FakeTools tools;
  tools.on("smartctl", {"--version"}).out("smartctl 7.3\n");
  tools.on("smartctl", {"--scan", "-j"}).out(R"({"json_format_version":[1,0]})");
  tools.onGlob("smartctl", "-j --all /dev/vda*").out("").exit(1);
  test::TempDir data;
  const test::ScopedEnv dataEnv("CORVELL_DATA_DIR", data.path().toLocal8Bit());
  // Removes the variable for this test, so a value in the environment of whoever runs it cannot
  // supply the name.
  const test::ScopedEnv noName("COMPUTERNAME", std::nullopt);
  auto scanner = std::make_shared<LinuxPlatformScanner>(freeSpace({{"/", 100 * kGiB}}));
  const ScanCycle cycle = QCoro::waitFor(runScanCycle(scanner, false, {}));
  ASSERT_EQ(cycle.result.drives.size(), 1u);
  // The fixture's /proc/sys/kernel/hostname, not the name of the computer running the test.
  EXPECT_EQ(cycle.result.machineName, "build-vm-3");
}

// Without rights smartctl cannot open anything: the scan still lists the disk, and says once
// why its SMART data is missing. Malformed and empty answers leave the drive unrated.
TEST(LinuxScanner, PermissionDeniedMalformedAndEmpty) {
  test::ScopedTimeScale fast(0.05);
  struct Case {
    const char* name;
    QByteArray out;
    int exit;
    const char* issue;
    bool notice;
  };
  // The second and third rows share one message: broken JSON with exit 0 and no output with exit 1
  // are both just a lack of data. Only the refusal concerns the whole scan and sets the notice.
  const Case cases[] = {
      {"denied", kOpenDenied, 2, "No SMART data: SMART data needs root (run with sudo)", true},
      {"malformed", "{\"smartctl\": [", 0, "No SMART data: smartctl gave no SMART data", false},
      {"empty", "", 1, "No SMART data: smartctl gave no SMART data", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case gets a fresh machine and fresh tools, so the call count below covers one scan.
    FixtureSysroot m;
    buildVm(m);
    FakeTools tools;
    tools.on("smartctl", {"--version"}).out("smartctl 7.3\n");
    tools.on("smartctl", {"--scan", "-j"}).out(R"({"json_format_version":[1,0]})");
    tools.onGlob("smartctl", "-j --all /dev/vda*").out(c.out).exit(c.exit);
    LinuxPlatformScanner scanner(freeSpace({{"/", 200 * kGiB}}));
    const DriveScan result = scan(scanner);
    const std::vector<DriveInfo>& drives = result.drives;
    ASSERT_EQ(drives.size(), 1u);
    EXPECT_EQ(drives[0].capacityBytes, 536870912LL * 512);
    EXPECT_EQ(drives[0].letter, "/");
    EXPECT_EQ(drives[0].healthSource, HealthSource::unavailable);
    EXPECT_EQ(drives[0].issues.back(), c.issue);
    EXPECT_EQ(result.diagnostics.notice.has_value(), c.notice);
    // Refused once is refused for every device type: no retries.
    if (c.notice) {
      // The three calls are --version, --scan and a single --all.
      EXPECT_EQ(tools.calls("smartctl").size(), 3);
    }
  }
}

}  // namespace
}  // namespace corvell
