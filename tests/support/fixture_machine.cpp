#include "support/fixture_machine.h"

#include "core/base/scan_logger.h"

namespace corvell::test {

namespace {

const QString kPs = QStringLiteral("powershell.exe");
const QString kSmartctl = QStringLiteral("smartctl");

QByteArray machineFixture(const char* name) {
  return fixture(QStringLiteral("machine/") + QString::fromLatin1(name));
}

}  // namespace

QString FixtureMachine::physicalDisksGlob() {
  return QStringLiteral("-NoProfile -Command *Get-PhysicalDisk | Select-Object DeviceId*");
}

FixtureMachine::FixtureMachine(const std::function<void(FakeTools&)>& overrides)
    : dataEnv_("CORVELL_DATA_DIR", data_.path().toLocal8Bit()),
      tmpEnv_(tmp_.path()),
      nameEnv_("COMPUTERNAME", QByteArray(kName)) {
  ScanLogger::resetForTesting();
  // The default argument is an empty std::function, which would throw when called.
  if (overrides) overrides(tools_);

  tools_.on(kPs, {"-NoProfile", "-Command", "[System.Environment]::MachineName"})
      .out(QByteArray(kName) + "\r\n");

  // The disks, their volumes, and which disk holds which letter.
  tools_.onGlob(kPs, physicalDisksGlob()).out(machineFixture("physical_disks.json"));
  // An exact match, down to the line break at the end: if the scan's command changes, this text
  // has to change with it.
  tools_
      .on(kPs, {"-NoProfile", "-Command",
                "Get-WmiObject Win32_LogicalDisk | Where-Object { $_.DriveType -eq 3 } | "
                "Select-Object DeviceID, VolumeName, FileSystem, Size, FreeSpace | "
                "ConvertTo-Json -Depth 2\n"})
      .out(machineFixture("logical_disks.json"));
  const std::pair<const char*, const char*> letters[] = {
      {"C:", "0"}, {"D:", "2"}, {"E:", "1"}, {"F:", "3"}};
  // For "D:" the pattern ends in -DriveLetter 'D:'* and the answer is "2". Letters and disk
  // numbers run in different orders, so code that pairs them by position gets D: and E: wrong.
  for (const auto& [letter, disk] : letters) {
    tools_
        .onGlob(kPs, QStringLiteral("-NoProfile -Command *Get-Partition -DriveLetter '%1'*")
                         .arg(QString::fromLatin1(letter)))
        .out(QByteArray(disk) + "\r\n");
  }

  // smartctl sees three devices; the bridge needs the ladder up to "sntjmicron".
  tools_.on(kSmartctl, {"--version"}).out("smartctl 7.4 2023-08-01 r5530\n");
  tools_.on(kSmartctl, {"--scan", "-j"}).out(machineFixture("smartctl_scan.json"));
  tools_.on(kSmartctl, {"-j", "--all", "/dev/nvme0", "-d", "nvme"})
      .out(machineFixture("nvme_980pro.json"));
  tools_.on(kSmartctl, {"-j", "--all", "/dev/sdb", "-d", "sntjmicron"})
      .out(machineFixture("usb_bridge_hdd.json"));
  // Catches every other "-j --all" call for /dev/sdb and fails it. It has to stay below the
  // sntjmicron case, or it would answer that one as well.
  tools_.onGlob(kSmartctl, "-j --all /dev/sdb*")
      .out(machineFixture("usb_open_failed.json"))
      .exit(2);
  // The exit status is nonzero although the JSON is there: smartctl's status is a bit mask, so
  // nonzero does not mean that there is nothing to read.
  tools_.on(kSmartctl, {"-j", "--all", "/dev/sdc", "-d", "sat"})
      .out(fixture("smartctl/hdd_reallocated.json"))
      .exit(8);

  // Reliability counters: only disk 3 has any; the script file names the disk.
  tools_.onGlob(kPs, "-NoProfile -ExecutionPolicy Bypass -File *cv3_wmi_*.ps1")
      .whenArgFileHas(5, "DeviceNumber 3 ")
      .out(machineFixture("reliability_disk3.json"));

  // The machine and its battery.
  tools_.onGlob(kPs, "-NoProfile -Command *Win32_Processor*Win32_OperatingSystem*")
      .out(machineFixture("system_info.json"));
  tools_.onGlob(kPs, "-NoProfile -Command *Win32_Battery*").out(machineFixture("wmi_battery.json"));
  tools_.on(kPs, {"-NoProfile", "-Command", "(Get-CimInstance Win32_ComputerSystemProduct).Name"})
      .out("Latitude 7420\r\n");
  // The report goes to a file, not to standard output. Arguments count from 1: /batteryreport is
  // 1, /output is 2 and the target path is 3.
  tools_.onGlob("powercfg", "/batteryreport /output *")
      .copyToArg(3, fixturePath("battery/battery-report.html"));

  // The update hand-over's scheduled task, answered as Windows answers.
  tools_.onGlob("schtasks.exe", "/Create /TN CV3Update *")
      .out("SUCCESS: The scheduled task \"CV3Update\" has successfully been created.\r\n");
  tools_.on("schtasks.exe", {"/Run", "/TN", "CV3Update"})
      .out("SUCCESS: Attempted to run the scheduled task \"CV3Update\".\r\n");
}

FixtureMachine::~FixtureMachine() {
  // The destructor's body runs before the members are destroyed, so the data folder and its
  // variable are still in place here.
  ScanLogger::resetForTesting();
}

}  // namespace corvell::test
