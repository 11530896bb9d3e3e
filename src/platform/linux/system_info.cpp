/*
 * Turns text from /etc, /proc and /sys into the machine's description. The parsers work on text
 * alone and return owned strings, while the read functions fetch each file through hostPath and
 * pass "" on when it cannot be read. Most values come from a chain of sources in which the next
 * one is asked only if the one before gave nothing usable.
 */
#include "platform/linux/system_info.h"

#include <QSysInfo>
#include <cmath>
#include <optional>

#include "core/base/json_text.h"
#include "core/base/scan_logger.h"
#include "platform/linux/sysroot.h"

namespace corvell::linuxsys {

namespace {

// The views point into `text`, which must outlive them. A final line end adds no empty last line:
// "a\nb\n" gives "a" and "b", while a blank line in between is kept as an empty view.
std::vector<std::string_view> lines(std::string_view text) {
  std::vector<std::string_view> out;
  while (!text.empty()) {
    const size_t end = text.find('\n');
    out.push_back(text.substr(0, end));
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return out;
}

std::string unquote(std::string_view value) {
  // The size check keeps a lone quote character from counting as both the opening and the closing
  // one.
  if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') &&
      value.back() == value.front()) {
    const char quote = value.front();
    value = value.substr(1, value.size() - 2);
    // Between single quotes a backslash is an ordinary character, so the text is taken as it
    // stands.
    if (quote == '\'') return std::string(value);
    std::string out;
    for (size_t i = 0; i < value.size(); ++i) {
      // Drops the backslash and keeps what follows it: \" becomes ". A backslash at the very end
      // has nothing to escape and is kept.
      if (value[i] == '\\' && i + 1 < value.size()) ++i;
      out += value[i];
    }
    return out;
  }
  return std::string(value);
}

// "key<tab>: value" lines of cpuinfo.
std::optional<std::string> cpuField(std::string_view line, std::string_view key) {
  // Splits at the first colon only, so a value may contain colons itself. The key has to match in
  // full and in case: "processor : 0" is not "Processor".
  const size_t colon = line.find(':');
  if (colon == std::string_view::npos) return std::nullopt;
  if (trim(line.substr(0, colon)) != key) return std::nullopt;
  return trim(line.substr(colon + 1));
}

}  // namespace

std::map<std::string, std::string> parseOsRelease(std::string_view text) {
  std::map<std::string, std::string> out;
  for (std::string_view line : lines(text)) {
    const std::string trimmed = trim(line);
    if (trimmed.empty() || trimmed.front() == '#') continue;
    const size_t eq = trimmed.find('=');
    // Skips lines without a key; for a repeated key the last line wins.
    if (eq == std::string::npos || eq == 0) continue;
    out[trimmed.substr(0, eq)] = unquote(std::string_view(trimmed).substr(eq + 1));
  }
  return out;
}

CpuInfo parseCpuInfo(std::string_view text) {
  CpuInfo info;
  std::string processor, hardware;
  for (std::string_view line : lines(text)) {
    // The file repeats its fields for each processor, so the first value that is not empty is kept
    // for each field.
    if (info.name.empty()) {
      if (auto v = cpuField(line, "model name")) info.name = *v;
    }
    if (processor.empty()) {
      if (auto v = cpuField(line, "Processor")) processor = *v;
    }
    if (hardware.empty()) {
      if (auto v = cpuField(line, "Hardware")) hardware = *v;
    }
    if (info.mhz.empty()) {
      if (auto v = cpuField(line, "cpu MHz")) {
        char* end = nullptr;
        const double mhz = std::strtod(v->c_str(), &end);
        // Rejects text without a leading number and keeps the value in a range llround can take:
        // "2893.202" gives "2893".
        if (end != v->c_str() && std::isfinite(mhz) && mhz > 0 && mhz < 1e6) {
          info.mhz = std::to_string(std::llround(mhz));
        }
      }
    }
  }
  // Done after the loop because "model name" takes precedence wherever it stands in the text.
  if (info.name.empty()) info.name = !processor.empty() ? processor : hardware;
  return info;
}

long long parseMemTotalKb(std::string_view text) {
  for (std::string_view line : lines(text)) {
    if (line.substr(0, 9) != "MemTotal:") continue;
    std::string rest = trim(line.substr(9));
    // Cuts off the unit, since the integer parser is given digits only: "16316412 kB" becomes
    // "16316412".
    const size_t space = rest.find(' ');
    if (space != std::string::npos) rest.resize(space);
    const std::optional<int64_t> kb = parseDecimalInteger(rest);
    // The first MemTotal line decides; a malformed one gives -1 without looking further.
    return kb && *kb >= 0 ? *kb : -1;
  }
  return -1;
}

SystemInfo readSystemInfo() {
  SystemInfo info;
  const auto release = parseOsRelease(readFile(hostPath("/etc/os-release")).value_or(""));
  if (auto it = release.find("PRETTY_NAME"); it != release.end()) info.osName = it->second;
  if (info.osName.empty()) {
    if (auto it = release.find("NAME"); it != release.end()) info.osName = it->second;
  }
  if (auto it = release.find("VERSION_ID"); it != release.end()) info.buildVersion = it->second;
  // Without a VERSION_ID the kernel release stands in as the version.
  if (info.buildVersion.empty()) info.buildVersion = readTrimmed(hostPath("/proc/sys/kernel/osrelease"));

  const CpuInfo cpu = parseCpuInfo(readFile(hostPath("/proc/cpuinfo")).value_or(""));
  info.cpuName = cpu.name;
  // The rated top speed, like the Windows figure; the current speed when cpufreq is absent.
  const std::optional<int64_t> maxKhz =
      parseDecimalInteger(readTrimmed(hostPath("/sys/devices/system/cpu/cpu0/cpufreq/cpuinfo_max_freq")));
  // cpufreq counts in kHz, so 4700000 becomes "4700" MHz.
  info.cpuSpeed = maxKhz && *maxKhz > 0 ? std::to_string(*maxKhz / 1000) : cpu.mhz;

  const long long kb = parseMemTotalKb(readFile(hostPath("/proc/meminfo")).value_or(""));
  // kB to GiB, rounded to the nearest: 16316412 / 1048576 is 15.56, shown as "16". On -1 the field
  // is left as it was.
  if (kb >= 0) {
    info.ramCapacity = std::to_string(std::llround(static_cast<double>(kb) / (1024.0 * 1024.0)));
  }
  // readFile passes raw bytes on, so the text is made valid UTF-8 here, before it is logged or
  // returned. ramCapacity holds digits only and needs no such step.
  for (std::string* text : {&info.osName, &info.buildVersion, &info.cpuName, &info.cpuSpeed}) {
    *text = validUtf8(std::move(*text));
  }
  ScanLogger::log(QString::fromStdString("System info: cpu=" + info.cpuName +
                                         ", ram=" + info.ramCapacity + "GB, os=" + info.osName +
                                         " (" + info.buildVersion + ")"));
  return info;
}

std::string readMachineName() {
  std::string name = readTrimmed(hostPath("/proc/sys/kernel/hostname"));
  // Qt's name is that of the real machine, so it is asked only when no sysroot is set; a fixture
  // without a hostname file gets "UNKNOWN" instead.
  if (name.empty() && sysroot().isEmpty()) name = QSysInfo::machineHostName().toStdString();
  return name.empty() ? "UNKNOWN" : name;
}

std::string readSystemUuid() {
  std::string uuid = readTrimmed(hostPath("/sys/class/dmi/id/product_uuid"));
  // Clearing the placeholder lets the machine-id fallback below take over, as for an unreadable
  // file.
  if (QString::fromStdString(uuid).startsWith("FFFFFFFF-FFFF-FFFF-FFFF-FFFFFFFFFFFF",
                                               Qt::CaseInsensitive)) {
    uuid.clear();
  }
  if (uuid.empty()) uuid = readTrimmed(hostPath("/etc/machine-id"));
  return uuid;
}

std::string readBaseboardSerial() {
  const std::string serial = readTrimmed(hostPath("/sys/class/dmi/id/board_serial"));
  // The lower-case copy serves the comparison only; a real serial is returned in its own case.
  const QString lower = QString::fromStdString(serial).toLower();
  if (lower == "none" || lower == "default string") return {};
  return serial;
}

}  // namespace corvell::linuxsys
