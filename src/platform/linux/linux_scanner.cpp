#include "platform/linux/linux_scanner.h"

#include <QDir>
#include <QFileInfo>
#include <algorithm>
#include <exception>

#include "core/benchmark_runner.h"
#include "core/drive_assessment.h"
#include "core/health_calculator.h"
#include "core/json_text.h"
#include "core/smartctl_query.h"
#include "platform/linux/disk_benchmark.h"
#include "platform/linux/nvme_admin.h"
#include "platform/linux/power_supply.h"
#include "platform/linux/sysroot.h"
#include "platform/linux/system_info.h"

namespace corvell {

namespace {

void log(const QString& message) {
  ScanLogger::log(message);
}

QString number(size_t n) {
  return QString::number(static_cast<qulonglong>(n));
}

bool isUsb(const std::string& busType) {
  return QString::fromStdString(busType).trimmed().toUpper() == "USB";
}

// smartctl lists NVMe controllers (/dev/nvme0); the enumeration finds namespaces (/dev/nvme0n1).
bool sameDevice(const std::string& listed, const std::string& node) {
  if (listed == node) return true;
  return node.rfind(listed + "n", 0) == 0 && listed.rfind("/dev/nvme", 0) == 0;
}

// smartctl's own explanation of a failed query: its error messages, joined.
std::string smartctlMessages(const Json& data) {
  const Json* smartctl = jsonMember(data, "smartctl");
  const Json* messages = smartctl ? jsonMember(*smartctl, "messages") : nullptr;
  std::string out;
  if (!messages || !messages->is_array()) return out;
  for (const Json& message : *messages) {
    const Json* text = jsonMember(message, "string");
    if (!text || !text->is_string()) continue;
    if (!out.empty()) out += "; ";
    out += text->get<std::string>();
  }
  return out;
}

bool driveLetterLess(const DriveInfo& a, const DriveInfo& b) {
  if (a.letter.empty() || b.letter.empty()) return !a.letter.empty() && b.letter.empty();
  return a.letter < b.letter;
}

}  // namespace

QCoro::Task<void> LinuxSmartSources::fetchThroughHelper(QString helper,
                                                        std::vector<std::string> nodes) {
  useHelper_ = true;
  if (nodes.empty()) co_return;
  log("Reading SMART data through " + helper + " for " + number(nodes.size()) + " disk(s)");
  auto keep = [this](const std::string& node, linuxsys::SmartHelperAnswer answer) {
    if (answer.kind == linuxsys::SmartHelperAnswer::denied) helperDenied_ = true;
    if (answer.kind == linuxsys::SmartHelperAnswer::failed ||
        answer.kind == linuxsys::SmartHelperAnswer::denied) {
      log(QString::fromStdString("SMART helper gave nothing for " + node + ": " + answer.message));
    }
    helperAnswers_[node] = std::move(answer);
  };
  QCoro::Task<linuxsys::SmartHelperAnswer> first = linuxsys::askSmartHelper(helper, nodes[0]);
  linuxsys::SmartHelperAnswer firstAnswer = co_await std::move(first);
  keep(nodes[0], std::move(firstAnswer));
  if (helperDenied_) {
    // Asking again would only raise the same refusal (or prompt) once per disk.
    for (size_t i = 1; i < nodes.size(); ++i) helperAnswers_[nodes[i]] = helperAnswers_[nodes[0]];
    co_return;
  }
  std::vector<QCoro::Task<linuxsys::SmartHelperAnswer>> rest;
  for (size_t i = 1; i < nodes.size(); ++i) rest.push_back(linuxsys::askSmartHelper(helper, nodes[i]));
  for (size_t i = 0; i < rest.size(); ++i) {
    linuxsys::SmartHelperAnswer answer = co_await std::move(rest[i]);
    keep(nodes[i + 1], std::move(answer));
  }
}

bool LinuxSmartSources::helperRanSmartctl() const {
  return std::any_of(helperAnswers_.begin(), helperAnswers_.end(), [](const auto& entry) {
    return entry.second.kind == linuxsys::SmartHelperAnswer::smartctl;
  });
}

QCoro::Task<SmartctlRunResult> LinuxSmartSources::runSmartctlForDisk(
    int64_t diskNumber, std::string busType, std::optional<std::vector<SmartctlDevice>> devices) {
  const auto known = devices_.find(diskNumber);
  if (known == devices_.end()) co_return SmartctlRunResult{};
  const std::string node = known->second;
  if (useHelper_) {
    SmartctlRunResult result;
    const auto answer = helperAnswers_.find(node);
    if (answer == helperAnswers_.end()) co_return result;
    if (answer->second.kind == linuxsys::SmartHelperAnswer::smartctl) {
      result.data = answer->second.data;
      result.exitCode = answer->second.exitCode;
      log("SMART helper: smartctl exitCode=" + QString::number(result.exitCode) + " on " +
          QString::fromStdString(node));
      if (!smartctlDataUsable(result.data)) {
        const std::string why = smartctlMessages(result.data);
        failures_[node] = why.empty() ? "smartctl gave no SMART data" : why;
      }
    } else if (answer->second.kind != linuxsys::SmartHelperAnswer::nvmeLog) {
      failures_[node] = answer->second.message;
    }
    co_return result;
  }
  SmartctlDevice device{node, ""};
  if (devices) {
    for (const SmartctlDevice& listed : *devices) {
      if (sameDevice(listed.name, node)) {
        device.type = listed.type;
        break;
      }
    }
  }
  SmartctlQueryOptions options;
  options.ladderOnUnknownBridge = isUsb(busType);
  options.stopWhenDenied = true;
  SmartctlRunResult result =
      co_await querySmartctlDevice(resolveSmartctlPath(), device, std::move(busType), options);
  if (result.permissionDenied) {
    denied_.insert(node);
    failures_[node] = "SMART data needs root (run with sudo)";
  } else if (!smartctlDataUsable(result.data)) {
    const std::string why = smartctlMessages(result.data);
    failures_[node] = why.empty() ? "smartctl gave no SMART data" : why;
  }
  co_return result;
}

std::optional<NvmeHealthLog> LinuxSmartSources::readNvmeHealthLog(int64_t diskNumber) {
  const auto known = devices_.find(diskNumber);
  if (known == devices_.end() || known->second.rfind("/dev/nvme", 0) != 0) return std::nullopt;
  if (const auto answer = helperAnswers_.find(known->second);
      answer != helperAnswers_.end() && answer->second.page) {
    failures_.erase(known->second);
    return NvmeHealthLog::fromLogPage(*answer->second.page);
  }
  const std::optional<nvme::LogPage> page = linuxsys::readNvmeHealthLogPage(
      linuxsys::hostPath(QString::fromStdString(known->second)).toStdString());
  if (!page) return std::nullopt;
  failures_.erase(known->second);
  return NvmeHealthLog::fromLogPage(*page);
}

QCoro::Task<std::optional<Json>> LinuxSmartSources::getReliabilityCounters(int64_t) {
  co_return std::nullopt;  // a Windows facility
}

LinuxPlatformScanner::LinuxPlatformScanner(linuxsys::FreeSpaceProbe freeSpace,
                                           std::optional<bool> root)
    : freeSpace_(std::move(freeSpace)), root_(root.value_or(linuxsys::runningAsRoot())) {}

QCoro::Task<std::vector<DriveInfo>> LinuxPlatformScanner::scanDrives() {
  ScanLogger::clear();
  diagnostics_.resetDiagnostics();
  pendingReports_.clear();
  sources_ = LinuxSmartSources{};
  log(QStringLiteral("Scanning drives..."));

  std::vector<DriveInfo> drives;
  DriveScanInputs inputs;
  inputs.diagnostics = &diagnostics_;
  inputs.machineName = co_await getMachineName();

  // A stand-in root that is not there is a mistake to report, not a machine without disks.
  if (const QString root = linuxsys::sysroot(); !root.isEmpty() && !QFileInfo(root).isDir()) {
    diagnostics_.diagError(QStringLiteral("CORVELL_SYSROOT names %1, which is not a folder")
                               .arg(QDir::toNativeSeparators(root)));
    co_return drives;
  }
  try {
    diagnostics_.diagStep(QStringLiteral("Reading block devices from /sys/block..."));
    const std::vector<DiskEntry> entries = linuxsys::enumerateDisks(freeSpace_);
    diagnostics_.diagStep("Got " + number(entries.size()) + " disks from /sys/block");
    if (entries.empty()) {
      log(QStringLiteral("No physical disks found"));
      co_return drives;
    }
    devices_.clear();
    for (const DiskEntry& entry : entries) {
      if (entry.diskNumber) devices_[*entry.diskNumber] = entry.devicePath;
    }
    sources_.setDevices(devices_);

    const QString helper = root_ ? QString() : linuxsys::installedSmartHelper();
    if (!helper.isEmpty()) {
      // Not root: the helper runs smartctl as root, one disk at a time, with its own fixed
      // arguments (no device types from here).
      std::vector<std::string> nodes;
      for (const DiskEntry& entry : entries) nodes.push_back(entry.devicePath);
      QCoro::Task<void> fetch = sources_.fetchThroughHelper(helper, nodes);
      co_await std::move(fetch);
      inputs.smartctlAvailable = true;
      diagnostics_.setSmartctlAvailable(sources_.helperRanSmartctl());
      diagnostics_.diagStep("SMART data through " + helper);
    } else {
      // Both at once (the tasks start when called): the device list takes as long as probing
      // every disk, and nothing else waits on the version check.
      QCoro::Task<bool> availability = isSmartctlAvailable();
      QCoro::Task<std::vector<SmartctlDevice>> listing = runSmartctlScan();
      inputs.smartctlAvailable = co_await std::move(availability);
      std::vector<SmartctlDevice> listed = co_await std::move(listing);
      diagnostics_.setSmartctlAvailable(inputs.smartctlAvailable);
      diagnostics_.diagStep(QStringLiteral("smartctl available: ") +
                            (inputs.smartctlAvailable ? "true" : "false"));
      if (inputs.smartctlAvailable) {
        inputs.smartctlDevices = std::move(listed);
        diagnostics_.diagStep("smartctl --scan found " + number(inputs.smartctlDevices->size()) +
                              " device(s)");
      }
    }

    // Every drive at once: a scan takes about as long as its slowest smartctl run.
    std::vector<QCoro::Task<std::optional<DriveInfo>>> runs;
    runs.reserve(entries.size());
    for (const DiskEntry& entry : entries) runs.push_back(assessDrive(entry, inputs, sources_));
    std::vector<std::optional<DriveInfo>> results;
    std::exception_ptr firstError;
    for (auto& run : runs) {
      try {
        results.push_back(co_await std::move(run));
      } catch (...) {
        results.emplace_back();
        if (!firstError) firstError = std::current_exception();
      }
    }
    if (firstError) std::rethrow_exception(firstError);

    for (size_t i = 0; i < results.size(); ++i) {
      std::optional<DriveInfo>& result = results[i];
      if (!result || result->isUsbFlash) continue;
      // Say on the drive why it has no SMART figures.
      const auto failure = sources_.failures().find(entries[i].devicePath);
      if (result->healthSource == HealthSource::unavailable && failure != sources_.failures().end()) {
        result->issues.push_back("No SMART data: " + failure->second);
      } else if (result->healthSource == HealthSource::unavailable && !inputs.smartctlAvailable) {
        result->issues.push_back("No SMART data: smartctl is not installed");
      }
      drives.push_back(std::move(*result));
    }
    if (sources_.helperDenied()) {
      diagnostics_.setNotice(QString::fromUtf8(kNotAuthorisedNotice));
    } else if (!sources_.denied().empty()) {
      diagnostics_.setNotice(QString::fromUtf8(kNeedsRootNotice));
    }
  } catch (const std::exception& e) {
    diagnostics_.diagError(QStringLiteral("Error scanning drives: ") + QString::fromUtf8(e.what()));
  } catch (...) {
    diagnostics_.diagError(QStringLiteral("Error scanning drives: unknown error"));
  }

  pendingReports_ = *inputs.reports;
  std::stable_sort(drives.begin(), drives.end(), driveLetterLess);
  log("Scan complete. " + number(drives.size()) + " drives found.");
  co_return drives;
}

QCoro::Task<std::string> LinuxPlatformScanner::getMachineName() {
  co_return linuxsys::readMachineName();
}

QCoro::Task<SystemInfo> LinuxPlatformScanner::scanSystemInfo() {
  log(QStringLiteral("Scanning system info..."));
  co_return linuxsys::readSystemInfo();
}

QCoro::Task<BatteryInfo> LinuxPlatformScanner::scanBattery() {
  co_return linuxsys::readBattery();
}

QCoro::Task<std::vector<DriveInfo>> LinuxPlatformScanner::runBenchmarks(
    std::vector<DriveInfo> drives,
    std::function<void(std::size_t index, const DriveInfo& updated)> onUpdated) {
  DriveBenchmark benchmark;
  const std::map<int64_t, std::string> devices = devices_;
  benchmark.deviceName = [devices](int diskNumber) {
    const auto it = devices.find(diskNumber);
    return it == devices.end() ? std::string("disk ") + std::to_string(diskNumber) : it->second;
  };
  benchmark.run = [devices](int diskNumber, std::int64_t capacity) {
    const auto it = devices.find(diskNumber);
    return linuxsys::runDiskBenchmark(it == devices.end() ? std::string() : it->second, capacity);
  };
  return runDriveBenchmarks(std::move(drives), std::move(benchmark), std::move(onUpdated));
}

QCoro::Task<std::optional<SpeedTestResult>> LinuxPlatformScanner::speedTest(
    int diskNumber, std::int64_t capacityBytes) {
  std::string device;
  for (const DiskEntry& entry : linuxsys::enumerateDisks(linuxsys::statvfsSpace)) {
    if (entry.diskNumber == diskNumber && entry.size == capacityBytes) device = entry.devicePath;
  }
  if (device.empty()) co_return std::nullopt;
  // The task first, then the wait: g++ 12 destroys temporaries of a co_await expression twice.
  QCoro::Task<std::optional<SpeedTestResult>> run = linuxsys::runDiskBenchmark(device, capacityBytes);
  co_return co_await std::move(run);
}

void LinuxPlatformScanner::saveAssessmentReports(SystemInfo systemInfo) {
  for (const DriveAssessmentReport& report : pendingReports_) {
    DriveAssessmentReportStore::appendReport(report.copyWith(systemInfo.osName));
  }
}

}  // namespace corvell
