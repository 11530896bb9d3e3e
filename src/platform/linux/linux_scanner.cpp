/*
 * Runs a drive scan by listing block devices, gathering smartctl's output for them and giving the
 * shared scan a source object to query per disk number. Listing comes first, because it fills the
 * number-to-node map and chooses between two routes: helper answers fetched in advance, or
 * smartctl run on demand. Both routes record why a node gave no data, and those records later
 * become drive issues and at most one notice. Benchmarks use none of that state; they enumerate
 * the disks again and compare sizes first.
 */
#include "platform/linux/linux_scanner.h"

#include <QDir>
#include <QFileInfo>
#include <algorithm>
#include <exception>

#include "core/base/json_text.h"
#include "core/health/health_calculator.h"
#include "core/scan/benchmark_runner.h"
#include "core/scan/drive_scan.h"
#include "core/smart/smartctl_query.h"
#include "platform/linux/disk_benchmark.h"
#include "platform/linux/nvme_admin.h"
#include "platform/linux/power_supply.h"
#include "platform/linux/smart_words.h"
#include "platform/linux/sysroot.h"
#include "platform/linux/system_info.h"

namespace corvell {

namespace {

// smartctl as PATH finds it (a Linux program is looked for on PATH alone); the SMART helper runs
// its own fixed one as root.
QString smartctlProgram() {
  return QStringLiteral("smartctl");
}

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
  // /dev/nvme1 matches /dev/nvme1n1 but not /dev/nvme10n1, since an n must follow the listed name.
  // Requiring /dev/nvme in the listed name keeps /dev/sda from claiming /dev/sdan.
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

}  // namespace

QCoro::Task<void> LinuxSmartSources::fetchThroughHelper(QString helper,
                                                        std::vector<std::string> nodes) {
  // Set even for an empty list, so later queries are answered from helperAnswers_ and never start
  // smartctl from here.
  useHelper_ = true;
  if (nodes.empty()) co_return;
  log("Reading SMART data through " + helper + " for " + number(nodes.size()) + " disk(s)");
  // Files one answer under its node. The denied flag is set here because the code after the first
  // answer decides on it, and the log line comes before the move takes the texts out of the
  // answer.
  auto keep = [this](const std::string& node, linuxsys::SmartHelperAnswer answer) {
    if (answer.kind == linuxsys::SmartHelperAnswer::denied) helperDenied_ = true;
    if (answer.kind == linuxsys::SmartHelperAnswer::failed ||
        answer.kind == linuxsys::SmartHelperAnswer::denied) {
      log(QString::fromStdString("SMART helper gave nothing for " + node + ": " + answer.raw +
                                 " (shown as: " + answer.message + ")"));
    }
    helperAnswers_[node] = std::move(answer);
  };
  QCoro::Task<linuxsys::SmartHelperAnswer> first = linuxsys::askSmartHelper(helper, nodes[0]);
  linuxsys::SmartHelperAnswer firstAnswer = co_await std::move(first);
  keep(nodes[0], std::move(firstAnswer));
  // The other nodes get a copy of the first answer, so a query for any of them finds the same
  // refusal message.
  if (helperDenied_) {
    // Asking again would only raise the same refusal (or prompt) once per disk.
    for (size_t i = 1; i < nodes.size(); ++i) helperAnswers_[nodes[i]] = helperAnswers_[nodes[0]];
    co_return;
  }
  // The tasks start when called, so filling the vector puts all remaining requests in flight
  // together. The second loop collects them in list order, and rest[i] belongs to nodes[i + 1]:
  // with three disks, rest[0] holds the answer for nodes[1].
  std::vector<QCoro::Task<linuxsys::SmartHelperAnswer>> rest;
  for (size_t i = 1; i < nodes.size(); ++i) rest.push_back(linuxsys::askSmartHelper(helper, nodes[i]));
  for (size_t i = 0; i < rest.size(); ++i) {
    linuxsys::SmartHelperAnswer answer = co_await std::move(rest[i]);
    keep(nodes[i + 1], std::move(answer));
  }
}

// Leaves one entry per node, the latest reason replacing an earlier one; readNvmeHealthLog removes
// it if the log page can be read after all.
void LinuxSmartSources::noteSmartctlFailure(const std::string& node, const Json& data) {
  const std::string said = smartctlMessages(data);
  failures_[node] = linuxsys::smartctlFailureWords(said);
  log(QString::fromStdString("smartctl gave no SMART data for " + node + ": " +
                             (said.empty() ? std::string("no message") : said)));
}

bool LinuxSmartSources::helperRanSmartctl() const {
  return std::any_of(helperAnswers_.begin(), helperAnswers_.end(), [](const auto& entry) {
    return entry.second.kind == linuxsys::SmartHelperAnswer::smartctl;
  });
}

// Answers one disk's query from the helper's stored answer or by running smartctl now. A number
// that setDevices did not name gives an empty result with no failure recorded.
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
      if (!smartctlDataUsable(result.data)) noteSmartctlFailure(node, result.data);
    } else if (answer->second.kind != linuxsys::SmartHelperAnswer::nvmeLog) {
      // An nvmeLog answer records no failure: the result stays empty and readNvmeHealthLog looks
      // for the page in the same stored answer. Other kinds without a smartctl report leave their
      // message for annotate.
      failures_[node] = answer->second.message;
    }
    co_return result;
  }
  // The enumerated node is queried even when the list gave a controller's name: /dev/nvme0n1 keeps
  // its path and only takes the type listed for /dev/nvme0. Without a match the type stays blank.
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
  // The bus type must be read here, because the query below takes the string by move.
  options.ladderOnUnknownBridge = isUsb(busType);
  options.stopWhenDenied = true;
  const QString smartctl = smartctlProgram();
  SmartctlRunResult result =
      co_await querySmartctlDevice(smartctl, device, std::move(busType), options);
  // A refusal is handled first so that it keeps its own wording and enters denied_, from which
  // conclude makes the root notice. Usable data without a refusal leaves no failure.
  if (result.permissionDenied) {
    denied_.insert(node);
    failures_[node] = "SMART data needs root (run with sudo)";
  } else if (!smartctlDataUsable(result.data)) {
    noteSmartctlFailure(node, result.data);
  }
  co_return result;
}

// Tries the page the helper stored, then a direct read of the device, both only for nodes that
// begin with /dev/nvme. Success erases the failure smartctl left for the node, which works only if
// runSmartctlForDisk ran earlier for that disk.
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

QCoro::Task<std::optional<ReliabilityCounters>> LinuxSmartSources::getReliabilityCounters(
    int64_t) {
  co_return std::nullopt;  // a Windows facility
}

LinuxPlatformScanner::LinuxPlatformScanner(linuxsys::FreeSpaceProbe freeSpace,
                                           std::optional<bool> root)
    : freeSpace_(std::move(freeSpace)), root_(root.value_or(linuxsys::runningAsRoot())) {}

namespace {

// One drive scan of this machine: the disks from /sys/block, smartctl (or the SMART helper) per
// device node, the NVMe health log.
class LinuxDriveScan : public DriveScanPlatform {
 public:
  LinuxDriveScan(linuxsys::FreeSpaceProbe freeSpace, bool root)
      : freeSpace_(std::move(freeSpace)), root_(root) {}

  QCoro::Task<std::string> machineName() override { co_return linuxsys::readMachineName(); }

  QCoro::Task<std::optional<std::vector<DiskEntry>>> listDisks(
      DriveScanInputs* inputs, ScanDiagnostics* diagnostics) override {
    // A stand-in root that is not there is a mistake to report, not a machine without disks.
    if (const QString root = linuxsys::sysroot(); !root.isEmpty() && !QFileInfo(root).isDir()) {
      diagnostics->diagError(QStringLiteral("CORVELL_SYSROOT names %1, which is not a folder")
                                 .arg(QDir::toNativeSeparators(root)));
      co_return std::nullopt;
    }
    diagnostics->diagStep(QStringLiteral("Reading block devices from /sys/block..."));
    std::vector<DiskEntry> entries = linuxsys::enumerateDisks(freeSpace_);
    diagnostics->diagStep("Got " + number(entries.size()) + " disks from /sys/block");
    // With no disks the source object stays empty and neither the helper nor smartctl is started.
    if (entries.empty()) co_return entries;
    std::map<int64_t, std::string> devices;
    for (const DiskEntry& entry : entries) {
      if (entry.diskNumber) devices[*entry.diskNumber] = entry.devicePath;
    }
    sources_.setDevices(std::move(devices));

    const QString helper = root_ ? QString() : linuxsys::installedSmartHelper();
    if (!helper.isEmpty()) {
      // Not root: the helper runs smartctl as root, one disk at a time, with its own fixed
      // arguments (no device types from here).
      std::vector<std::string> nodes;
      for (const DiskEntry& entry : entries) nodes.push_back(entry.devicePath);
      QCoro::Task<void> fetch = sources_.fetchThroughHelper(helper, nodes);
      co_await std::move(fetch);
      // True whatever the helper answered, so annotate never tells the user to install smartctl on
      // this route. The diagnostics field says whether a smartctl report really came back.
      inputs->smartctlAvailable = true;
      diagnostics->smartctlAvailable = sources_.helperRanSmartctl();
      diagnostics->diagStep("SMART data through " + helper);
    } else {
      // Both at once (the tasks start when called): the device list takes as long as probing
      // every disk, and nothing else waits on the version check.
      QCoro::Task<bool> availability = isSmartctlAvailable(smartctlProgram());
      QCoro::Task<std::vector<SmartctlDevice>> listing = runSmartctlScan(smartctlProgram());
      inputs->smartctlAvailable = co_await std::move(availability);
      // The listing is awaited even when smartctl turns out to be missing; its result is then
      // dropped and inputs->smartctlDevices is left untouched.
      std::vector<SmartctlDevice> listed = co_await std::move(listing);
      diagnostics->smartctlAvailable = inputs->smartctlAvailable;
      diagnostics->diagStep(QStringLiteral("smartctl available: ") +
                            (inputs->smartctlAvailable ? "true" : "false"));
      if (inputs->smartctlAvailable) {
        inputs->smartctlDevices = std::move(listed);
        diagnostics->diagStep("smartctl --scan found " +
                              number(inputs->smartctlDevices->size()) + " device(s)");
      }
    }
    co_return entries;
  }

  SmartSources& sources() override { return sources_; }

  // Says on the drive why it has no SMART figures.
  void annotate(const DiskEntry& entry, const DriveScanInputs& inputs, DriveInfo& drive) override {
    // A drive rated from any source gets no remark, even if smartctl itself failed on it.
    if (drive.healthSource != HealthSource::unavailable) return;
    const auto failure = sources_.failures().find(entry.devicePath);
    if (failure != sources_.failures().end()) {
      drive.issues.push_back("No SMART data: " + failure->second);
    } else if (!inputs.smartctlAvailable) {
      drive.issues.push_back(
          "No SMART data: smartctl is not installed (install the smartmontools package)");
    }
  }

  // Sets at most one notice. The two cases do not meet in one scan: on the helper route
  // runSmartctlForDisk returns before it can add to denied_.
  void conclude(ScanDiagnostics& diagnostics) override {
    if (sources_.helperDenied()) {
      diagnostics.setNotice(QString::fromUtf8(LinuxPlatformScanner::kNotAuthorisedNotice));
    } else if (!sources_.denied().empty()) {
      diagnostics.setNotice(QString::fromUtf8(LinuxPlatformScanner::kNeedsRootNotice));
    }
  }

 private:
  linuxsys::FreeSpaceProbe freeSpace_;
  bool root_;
  LinuxSmartSources sources_;
};

}  // namespace

QCoro::Task<DriveScan> LinuxPlatformScanner::scanDrives() {
  // The platform object lives in this coroutine's frame, so its pointer stays valid because the
  // scan is awaited here; returning runDriveScan's task directly would leave it dangling.
  LinuxDriveScan platform(freeSpace_, root_);
  DriveScan scan = co_await runDriveScan(&platform);
  co_return scan;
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
  // The disks as they are now: one whose size changed since the scan is not read in its place.
  std::map<int64_t, DiskEntry> disks;
  for (const DiskEntry& entry : linuxsys::enumerateDisks(freeSpace_)) {
    if (entry.diskNumber) disks[*entry.diskNumber] = entry;
  }
  DriveBenchmark benchmark;
  // This function is no coroutine and its locals end when it returns the task, so both callbacks
  // hold their own copy of the map rather than a reference.
  benchmark.deviceName = [disks](int diskNumber) {
    const auto it = disks.find(diskNumber);
    return it == disks.end() ? std::string("disk ") + std::to_string(diskNumber)
                             : it->second.devicePath;
  };
  benchmark.run = [disks](int diskNumber, std::int64_t capacity) {
    const auto it = disks.find(diskNumber);
    // If disk 2 was scanned at 500 GB and number 2 is now a 1 TB disk, or gone, the path handed on
    // is empty and the new disk's node is not passed to the benchmark.
    const bool same = it != disks.end() && it->second.size == capacity;
    return linuxsys::runDiskBenchmark(same ? it->second.devicePath : std::string(), capacity);
  };
  return runDriveBenchmarks(std::move(drives), std::move(benchmark), std::move(onUpdated));
}

QCoro::Task<std::optional<SpeedTestResult>> LinuxPlatformScanner::speedTest(
    int diskNumber, std::int64_t capacityBytes) {
  std::string device;
  // A static method has no freeSpace_ member to use, so the default probe serves. An entry without
  // a number equals no integer and is passed over; if two entries match, the later one stands.
  for (const DiskEntry& entry : linuxsys::enumerateDisks(linuxsys::statvfsSpace)) {
    if (entry.diskNumber == diskNumber && entry.size == capacityBytes) device = entry.devicePath;
  }
  if (device.empty()) co_return std::nullopt;
  QCoro::Task<std::optional<SpeedTestResult>> run = linuxsys::runDiskBenchmark(device, capacityBytes);
  co_return co_await std::move(run);
}

}  // namespace corvell
