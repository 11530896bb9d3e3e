#pragma once

// The machine as Linux describes it: release from /etc/os-release, processor from
// /proc/cpuinfo, memory from /proc/meminfo, name and identity from the kernel and the firmware's
// DMI tables. The parsers are plain functions over text so they can be fed anything.

#include <map>
#include <string>
#include <string_view>

#include "core/model/scan_records.h"

namespace corvell::linuxsys {

// KEY=value lines of os-release, values unquoted ("..." or '...', with \" \\ \$ \` escapes).
std::map<std::string, std::string> parseOsRelease(std::string_view text);

struct CpuInfo {
  std::string name;  // "model name" (x86), else "Processor" or "Hardware" (ARM)
  std::string mhz;   // "cpu MHz" of the first processor, whole MHz; "" when absent
};
CpuInfo parseCpuInfo(std::string_view text);

// MemTotal in kB, or -1 when absent or unreadable.
long long parseMemTotalKb(std::string_view text);

// Processor, memory (whole GiB) and OS name/version of the machine under the sysroot. Never
// throws; unreadable parts stay "".
SystemInfo readSystemInfo();

// The host name (/proc/sys/kernel/hostname under the sysroot, else the system's), "UNKNOWN"
// when there is none.
std::string readMachineName();

// The firmware's system UUID (DMI product_uuid, readable by root only), else /etc/machine-id;
// "" when neither gives a usable value (the all-F placeholder counts as none).
std::string readSystemUuid();

// The board serial (DMI board_serial, root only); "" when unreadable or a placeholder ("none",
// "default string").
std::string readBaseboardSerial();

}  // namespace corvell::linuxsys
