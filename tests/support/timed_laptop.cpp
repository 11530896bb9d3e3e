#include "support/timed_laptop.h"

#include <algorithm>
#include <utility>
#include <vector>

#include "core/base/scan_logger.h"

namespace corvell::test {

namespace {

const QString kLaptopPowerShell = QStringLiteral("powershell.exe");
const QString kLaptopSmartctl = QStringLiteral("smartctl");

// DeviceId is the number that the partition answers in the constructor refer to. Only disk 3
// reports a PcieGen, and the USB disk's MediaType is left unspecified.
QByteArray laptopDisks() {
  return R"([
 {"DeviceId": "0", "FriendlyName": "Samsung SSD 980 PRO 1TB", "MediaType": "SSD", "BusType": "NVMe",
  "Size": 1000204886016, "SerialNumber": "S5GXNX0T312345A", "HealthStatus": "Healthy", "PcieGen": null},
 {"DeviceId": "1", "FriendlyName": "WDC WD10EZEX-08WN4A0", "MediaType": "HDD", "BusType": "SATA",
  "Size": 1000204886016, "SerialNumber": "WD-WCC6Y1234567", "HealthStatus": "Warning", "PcieGen": null},
 {"DeviceId": "2", "FriendlyName": "Samsung Portable SSD T5", "MediaType": "Unspecified",
  "BusType": "USB", "Size": 500107862016, "SerialNumber": "S3UJNB0K700123", "HealthStatus": "Healthy",
  "PcieGen": null},
 {"DeviceId": "3", "FriendlyName": "INTEL SSDPEKNW512G8", "MediaType": "SSD", "BusType": "NVMe",
  "Size": 512110190592, "SerialNumber": "BTNH93410ABC512A", "HealthStatus": "Healthy", "PcieGen": 3}
])";
}

QByteArray laptopVolumes() {
  return R"([
 {"DeviceID": "C:", "VolumeName": "Windows", "FileSystem": "NTFS", "Size": 999556173824,
  "FreeSpace": 412316860416},
 {"DeviceID": "D:", "VolumeName": "Data", "FileSystem": "NTFS", "Size": 1000202039296,
  "FreeSpace": 100020203929},
 {"DeviceID": "E:", "VolumeName": "Backup", "FileSystem": "exFAT", "Size": 500105764864,
  "FreeSpace": 300063458918}
])";
}

// The USB disk is listed as "scsi", a type that fails for it below. The second NVMe disk is absent
// from the list.
QByteArray laptopDevices() {
  return R"({"devices": [
 {"name": "/dev/nvme0", "info_name": "/dev/nvme0", "type": "nvme", "protocol": "NVMe"},
 {"name": "/dev/sdb", "info_name": "/dev/sdb [SAT]", "type": "sat", "protocol": "ATA"},
 {"name": "/dev/sdc", "info_name": "/dev/sdc", "type": "scsi", "protocol": "SCSI"}
]})";
}

}  // namespace

// The folders are declared before the variables that name them, so they exist when the variables
// are set and outlive them at the end.
TimedLaptop::TimedLaptop(double powerShellStart, double toolStart,
                         const std::function<void(FakeTools&)>& overrides)
    : dataEnv_("CORVELL_DATA_DIR", data_.path().toLocal8Bit()),
      tmpEnv_(tmp_.path()),
      nameEnv_("COMPUTERNAME", QByteArray(kName)) {
  ScanLogger::resetForTesting();
  if (overrides) overrides(tools_);
  const double ps = powerShellStart;

  tools_.on(kLaptopPowerShell, {"-NoProfile", "-Command", "[System.Environment]::MachineName"})
      .out(QByteArray(kName) + "\r\n")
      .delay(ps);
  tools_
      .onGlob(kLaptopPowerShell,
              QStringLiteral("-NoProfile -Command *Get-PhysicalDisk | Select-Object DeviceId*"))
      .out(laptopDisks())
      .delay(ps);
  tools_.onGlob(kLaptopPowerShell, "-NoProfile -Command Get-WmiObject Win32_LogicalDisk*")
      .out(laptopVolumes())
      .delay(ps);
  // Each letter is answered with its disk number: asking for "D:" prints "1". Disk 3 has no letter
  // and so no entry.
  const std::pair<const char*, const char*> letters[] = {{"C:", "0"}, {"D:", "1"}, {"E:", "2"}};
  for (const auto& [letter, disk] : letters) {
    tools_
        .onGlob(kLaptopPowerShell,
                QStringLiteral("-NoProfile -Command *Get-Partition -DriveLetter '%1'*")
                    .arg(QString::fromLatin1(letter)))
        .out(QByteArray(disk) + "\r\n")
        .delay(ps);
  }
  // The command line names only a temporary script, so the disk is recognised by the script's
  // text. Arguments count from 1, which makes the path after -File number 5. The space after the 3
  // keeps a number such as 30 from matching.
  tools_.onGlob(kLaptopPowerShell, "-NoProfile -ExecutionPolicy Bypass -File *cv3_wmi_*.ps1")
      .whenArgFileHas(5, "DeviceNumber 3 ")
      .out(fixture("machine/reliability_disk3.json"))
      .delay(ps);
  tools_.onGlob(kLaptopPowerShell, "-NoProfile -Command *Win32_Processor*Win32_OperatingSystem*")
      .out(fixture("machine/system_info.json"))
      .delay(ps);
  tools_.onGlob(kLaptopPowerShell, "-NoProfile -Command *Win32_Battery*")
      .out(fixture("machine/wmi_battery.json"))
      .delay(ps);
  tools_
      .on(kLaptopPowerShell,
          {"-NoProfile", "-Command", "(Get-CimInstance Win32_ComputerSystemProduct).Name"})
      .out("Latitude 7420\r\n")
      .delay(ps);

  // The bridge is tried as "scsi", then down the ladder to "sat".
  const double t = toolStart;
  tools_.on(kLaptopSmartctl, {"--version"}).out("smartctl 7.4 2023-08-01 r5530\n").delay(t);
  tools_.on(kLaptopSmartctl, {"--scan", "-j"}).out(laptopDevices()).delay(t);
  tools_.on(kLaptopSmartctl, {"-j", "--all", "/dev/nvme0", "-d", "nvme"})
      .out(fixture("machine/nvme_980pro.json"))
      .delay(t);
  // A full report arrives together with a non-zero exit code, so the scan meets a drive whose
  // output is usable although the tool did not return 0.
  tools_.on(kLaptopSmartctl, {"-j", "--all", "/dev/sdb", "-d", "sat"})
      .out(fixture("smartctl/hdd_reallocated.json"))
      .exit(8)
      .delay(t);
  // Registered ahead of the glob below, which would match this command line too. Every other type
  // tried on /dev/sdc gets the failed open.
  tools_.on(kLaptopSmartctl, {"-j", "--all", "/dev/sdc", "-d", "sat"})
      .out(fixture("smartctl/sata_ssd.json"))
      .delay(t);
  tools_.onGlob(kLaptopSmartctl, "-j --all /dev/sdc*")
      .out(fixture("machine/usb_open_failed.json"))
      .exit(2)
      .delay(t);
  // powercfg delivers its report in a file, so the fixture is copied to the path given as argument
  // 3, after /output.
  tools_.onGlob("powercfg", "/batteryreport /output *")
      .copyToArg(3, fixturePath("battery/battery-report.html"))
      .delay(t);
}

TimedLaptop::~TimedLaptop() {
  // Runs while the variables still point at the temporary folders, since the members go after this
  // body.
  ScanLogger::resetForTesting();
}

ToolRuns toolRuns(const FakeTools& tools) {
  ToolRuns runs;
  std::vector<std::pair<unsigned long long, int>> edges;  // +1 at a start, -1 at an end
  for (const char* name : {"powershell.exe", "smartctl", "powercfg", "schtasks.exe"}) {
    const auto calls = tools.calls(QString::fromLatin1(name));
    for (const auto& call : calls) {
      edges.emplace_back(call.startedNs, +1);
      // A call without a recorded end adds no -1 and so counts as running through the rest of the
      // sweep.
      if (call.endedNs) edges.emplace_back(call.endedNs, -1);
    }
    const int n = static_cast<int>(calls.size());
    runs.started += n;
    if (QLatin1String(name) == QLatin1String("powershell.exe")) {
      runs.powerShell = n;
      // Longest chain, by start time: each call after every call that ended before it started.
      std::vector<int> chain(calls.size(), 1);
      // One forward pass is enough only if the calls come in start order, because chain[j] must be
      // final before a later call uses it. Calls at 10-40, 10-30, 35-50 and 50-60 get chains 1, 1,
      // 2 and 3: the third follows the second, though it overlaps the first.
      for (qsizetype i = 0; i < calls.size(); ++i) {
        for (qsizetype j = 0; j < calls.size(); ++j) {
          if (calls[j].endedNs && calls[j].endedNs <= calls[i].startedNs && j != i)
            chain[static_cast<size_t>(i)] =
                std::max(chain[static_cast<size_t>(i)], chain[static_cast<size_t>(j)] + 1);
        }
      }
      for (qsizetype i = 0; i < calls.size(); ++i) {
        runs.powerShellChain = std::max(runs.powerShellChain, chain[static_cast<size_t>(i)]);
      }
    }
    if (QLatin1String(name) == QLatin1String("smartctl")) runs.smartctl = n;
    if (QLatin1String(name) == QLatin1String("powercfg")) runs.powercfg = n;
  }
  // An end at the same moment as a start comes first: the two did not overlap.
  std::sort(edges.begin(), edges.end());
  // Adding up the steps in time order gives the number running at each moment. Calls at 10-20 and
  // 20-30 go 1, 0, 1, 0, so the most at once is 1; at 10-25 and 20-30 they reach 2.
  int running = 0;
  for (const auto& [at, step] : edges) {
    running += step;
    runs.mostAtOnce = std::max(runs.mostAtOnce, running);
  }
  return runs;
}

}  // namespace corvell::test
