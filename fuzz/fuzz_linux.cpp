// The Linux scanner's readers of kernel and distribution text: mountinfo, power_supply uevent
// files (and the battery verdict built from them), os-release, cpuinfo and meminfo, and the
// small sysfs readers (link speed, SCSI serial page). The first input byte picks the reader.

#include <unistd.h>

#include <QtGlobal>
#include <string>
#include <vector>

#include "core/base/scan_logger.h"
#include "fuzz_support.h"
#include "platform/linux/block_devices.h"
#include "platform/linux/power_supply.h"
#include "platform/linux/sysroot.h"
#include "platform/linux/system_info.h"

using namespace corvell;
using namespace corvell::linuxsys;

namespace {

// mountinfo's own escaping of a path field: blank, tab, line end and backslash as \ooo.
std::string escapeField(const std::string& text) {
  std::string out;
  for (const char c : text) {
    if (c == ' ' || c == '\t' || c == '\n' || c == '\\') {
      const auto byte = static_cast<unsigned char>(c);
      out += '\\';
      out += static_cast<char>('0' + ((byte >> 6) & 7));
      out += static_cast<char>('0' + ((byte >> 3) & 7));
      out += static_cast<char>('0' + (byte & 7));
    } else {
      out += c;
    }
  }
  return out;
}

void checkMountInfo(std::string_view text) {
  const std::vector<MountEntry> mounts = parseMountInfo(text);
  size_t lines = 0;
  for (const char c : text) lines += c == '\n';
  FUZZ_CHECK(mounts.size() <= lines + 1);
  for (const MountEntry& m : mounts) {
    FUZZ_CHECK(!m.root.empty() && !m.mountPoint.empty() && !m.fsType.empty());
    // Written back the way the kernel writes it, an entry reads back the same.
    const std::string line = "1 2 " + std::to_string(m.major) + ":" + std::to_string(m.minor) +
                             " " + escapeField(m.root) + " " + escapeField(m.mountPoint) +
                             " rw - " + m.fsType + " src rw\n";
    const std::vector<MountEntry> again = parseMountInfo(line);
    FUZZ_CHECK(again.size() == 1);
    FUZZ_CHECK(again[0].major == m.major && again[0].minor == m.minor);
    FUZZ_CHECK(again[0].root == m.root && again[0].mountPoint == m.mountPoint);
    FUZZ_CHECK(again[0].fsType == m.fsType);
  }
}

// Up to three power supplies, separated by blank lines, combined as the scan combines them.
void checkBatteries(std::string_view text) {
  std::vector<BatteryReading> readings;
  for (int i = 0; i < 3 && !text.empty(); ++i) {
    const size_t end = text.find("\n\n");
    const std::string_view one = text.substr(0, end);
    text.remove_prefix(end == std::string_view::npos ? text.size() : end + 2);
    const auto values = parseUevent(one);
    for (const auto& [key, value] : values) FUZZ_CHECK(!key.empty());
    if (auto reading = batteryFromValues("BAT" + std::to_string(i), values)) {
      for (const std::string* s : {&reading->manufacturer, &reading->model, &reading->serial}) {
        FUZZ_CHECK(fuzz::isUtf8(*s));
      }
      if (reading->designMwh) FUZZ_CHECK(*reading->designMwh >= 0);
      if (reading->fullMwh) FUZZ_CHECK(*reading->fullMwh >= 0);
      readings.push_back(*reading);
    }
  }
  const BatteryInfo info = combineBatteries(readings, "");
  FUZZ_CHECK(info.exists == !readings.empty());
  if (!info.exists) return;
  const double h = info.capacityPercent;
  FUZZ_CHECK(h >= 0 && h <= 100);
  FUZZ_CHECK(info.status == (h >= 80   ? HealthStatus::good
                             : h >= 50 ? HealthStatus::caution
                                       : HealthStatus::bad));
  FUZZ_CHECK(info.designCapacityMwh >= 0 && info.currentCapacityMwh >= 0 && info.cycleCount >= 0);
  (void)info.toJson().dump();  // must not throw: every text is UTF-8
}

void checkSystemTexts(std::string_view text, int which) {
  switch (which) {
    case 0: {
      for (const auto& [key, value] : parseOsRelease(text)) {
        FUZZ_CHECK(!key.empty() && key.find('=') == std::string::npos);
        FUZZ_CHECK(value.find('\n') == std::string::npos);
        FUZZ_CHECK(fuzz::isUtf8(validUtf8(value)));
      }
      break;
    }
    case 1: {
      const CpuInfo cpu = parseCpuInfo(text);
      FUZZ_CHECK(cpu.name.find('\n') == std::string::npos);
      for (const char c : cpu.mhz) FUZZ_CHECK(c >= '0' && c <= '9');
      FUZZ_CHECK(fuzz::isUtf8(validUtf8(cpu.name)));
      break;
    }
    case 2: {
      FUZZ_CHECK(parseMemTotalKb(text) >= -1);
      break;
    }
    case 3: {
      if (const auto gen = pcieGenerationFromLinkSpeed(text)) FUZZ_CHECK(*gen >= 1 && *gen <= 6);
      const std::string serial = validUtf8(serialFromVpdPage80(text));
      FUZZ_CHECK(fuzz::isUtf8(serial));
      FUZZ_CHECK(serial == trim(serial));
      break;
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  // The battery verdict logs a line per call: keep the trace out of the working folder.
  static const std::string folder = "/tmp/corvell_fuzz_linux_" + std::to_string(::getpid());
  qputenv("CORVELL_DATA_DIR", QByteArray::fromStdString(folder));
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  static unsigned runs = 0;
  if (++runs % 1024 == 0) ScanLogger::clear();
  const std::string_view rest = fuzz::asText(data + 1, size - 1);
  switch (data[0] % 6) {
    case 0: checkMountInfo(rest); break;
    case 1: checkBatteries(rest); break;
    default: checkSystemTexts(rest, data[0] % 6 - 2); break;
  }
  return 0;
}
