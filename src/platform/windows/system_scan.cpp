#include "platform/windows/system_scan.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QStringList>
#include <algorithm>
#include <array>
#include <chrono>
#include <cstdlib>
#include <exception>
#include <nlohmann/json.hpp>
#include <optional>
#include <stdexcept>
#include <utility>

#if __has_include(<execinfo.h>)
#include <execinfo.h>
#endif

#include "core/base/format.h"
#include "core/base/json_text.h"
#include "core/base/process_utils.h"
#include "core/base/scan_logger.h"
#include "core/store/config.h"
#include "platform/windows/system_answers.h"
#include "platform/windows/system_tools.h"
#include "platform/windows/tool_slots.h"

namespace corvell {
namespace {

using namespace std::chrono_literals;

// Every member is made a string in the script, so the JSON carries no numbers to reinterpret.
// Memory rounds half away from zero, like every other figure the program shows.
const char* const kSystemInfoScript = R"ps(
$cpu = Get-CimInstance Win32_Processor | Select-Object -First 1
$mem = (Get-CimInstance Win32_ComputerSystem).TotalPhysicalMemory
$os = Get-CimInstance Win32_OperatingSystem
@{
  cpuName = ([string]$cpu.Name).Trim()
  cpuSpeed = [string]$cpu.MaxClockSpeed
  ramCapacity = [string]([math]::Round($mem / 1GB, [System.MidpointRounding]::AwayFromZero))
  osName = ([string]$os.Caption).Trim()
  osVersion = [string]$os.Version
} | ConvertTo-Json
)ps";

// Laptops without a driver for the battery's gauge leave members empty: those become 0.
const char* const kBatteryScript = R"ps(
function Or0($v) { if ($null -eq $v -or [string]$v -eq '') { 0 } else { $v } }
$b = Get-CimInstance Win32_Battery | Select-Object -First 1
if ($b) {
  [ordered]@{
    batteryExists = $true
    designCapacity = Or0 $b.DesignCapacity
    fullChargeCapacity = Or0 $b.FullChargeCapacity
    cycleCount = Or0 $b.CycleCount
    estimatedCharge = Or0 $b.EstimatedChargeRemaining
  } | ConvertTo-Json
} else {
  '{"batteryExists":false,"designCapacity":0,"fullChargeCapacity":0,"cycleCount":0,"estimatedCharge":0}'
}
)ps";

const char* const kLaptopModelCommand = "(Get-CimInstance Win32_ComputerSystemProduct).Name";

struct Release {
  const char* version;
  const char* name;
};

// Windows 10 releases that share a name with a Windows 11 release carry "-Win10".
constexpr std::array<Release, 18> kReleases{{
    {"10.0.10240", "1507"},
    {"10.0.10586", "1511"},
    {"10.0.14393", "1607"},
    {"10.0.15063", "1703"},
    {"10.0.16299", "1709"},
    {"10.0.17134", "1803"},
    {"10.0.17763", "1809"},
    {"10.0.18362", "1903"},
    {"10.0.18363", "1909"},
    {"10.0.19041", "2004"},
    {"10.0.19042", "20H2"},
    {"10.0.19043", "21H1"},
    {"10.0.19044", "21H2-Win10"},
    {"10.0.19045", "22H2-Win10"},
    {"10.0.22000", "21H2"},
    {"10.0.22621", "22H2"},
    {"10.0.22631", "23H2"},
    {"10.0.26100", "24H2"},
}};

std::optional<std::string> releaseOf(const std::string& version) {
  for (const auto& r : kReleases)
    if (version == r.version) return r.name;
  return std::nullopt;
}

void log(const std::string& message) {
  ScanLogger::log(QString::fromStdString(message));
}

std::string orNull(const std::optional<std::string>& text) {
  return text ? *text : "null";
}

bool isEmpty(const std::optional<std::string>& text) {
  return !text || text->empty();
}

// The configuration keeps Qt text; the records keep standard strings.
std::optional<std::string> toStd(const std::optional<QString>& text) {
  if (!text) return std::nullopt;
  return text->toStdString();
}
std::optional<QString> toQt(const std::optional<std::string>& text) {
  if (!text) return std::nullopt;
  return QString::fromStdString(*text);
}

std::string errorText(std::exception_ptr error) {
  try {
    std::rethrow_exception(std::move(error));
  } catch (const std::exception& e) {
    return e.what();
  } catch (...) {
    return "unknown error";
  }
}

// C++ exceptions carry no trace of where they were thrown; the frames that caught it still show
// which scan stage it came through. Empty where the C library cannot walk the stack.
std::string stackTraceHere() {
  std::string trace;
#if __has_include(<execinfo.h>)
  void* frames[32];
  const int count = backtrace(frames, 32);
  if (char** symbols = backtrace_symbols(frames, count)) {
    for (int i = 0; i < count; ++i)
      trace += std::string(i ? "\n" : "") + "#" + std::to_string(i) + " " + symbols[i];
    std::free(symbols);
  }
#endif
  return trace;
}

// Text that is not UTF-8 is a read error like any other: the WMI values stay, rather than
// figures picked out of garbled text.
QString readUtf8File(const QString& path) {
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly))
    throw std::runtime_error("Cannot read " + path.toStdString() + ": " +
                             file.errorString().toStdString());
  const QByteArray bytes = file.readAll();
  if (file.error() != QFileDevice::NoError)
    throw std::runtime_error("Cannot read " + path.toStdString() + ": " +
                             file.errorString().toStdString());
  std::optional<QString> text = decodeStrictUtf8(bytes);
  if (!text) throw std::runtime_error("Invalid UTF-8 in " + path.toStdString());
  return *text;
}

using WmiBattery = WmiBatteryReading;

// A failed query and a desktop look the same: no battery.
QCoro::Task<WmiBattery> queryWmiBattery() {
  WmiBattery battery;
  std::exception_ptr error;
  try {
    const QStringList args{"-NoProfile", "-Command", QString::fromUtf8(kBatteryScript)};
    const QString powerShell = powerShellExe();
    const auto run = co_await runTool(powerShell, args);
    const QString out = run.stdOut.trimmed();
    if (run.exitCode == 0 && !out.isEmpty()) battery = parseWmiBatteryAnswer(out.toStdString());
  } catch (...) {
    error = std::current_exception();
  }
  if (error) {
    log("WMI battery query failed: " + errorText(error));
    battery = {};
  }
  co_return battery;
}

QCoro::Task<ToolAnswer> runLaptopModelQuery() {
  const QStringList args{"-NoProfile", "-Command", kLaptopModelCommand};
  const QString powerShell = powerShellExe();
  co_return co_await tryTool(powerShell, args, std::chrono::seconds(5));
}

std::optional<std::string> laptopModelFrom(const ToolAnswer& answer) {
  if (!answer.run) {
    log("Failed to get laptop model: " + answer.error);
    return std::nullopt;
  }
  if (answer.run->exitCode != 0) return std::nullopt;
  return answer.run->stdOut.trimmed().toStdString();
}

struct Identity {
  std::optional<std::string> name;
  std::optional<std::string> manufacturer;
  std::optional<std::string> serialNumber;
};

struct ReportReadings {
  Identity identity;
  WmiBattery readings;
};

QCoro::Task<ToolAnswer> runBatteryReport() {
  const QStringList args{"/batteryreport", "/output", batteryReportPath()};
  const QString powercfg = powercfgExe();
  co_return co_await tryTool(powercfg, args, std::chrono::seconds(10));
}

// powercfg's battery report: the battery's identity where not cached yet, and capacities and
// cycles that are more trustworthy than WMI's. Leaves the WMI values alone when it fails.
ReportReadings readBatteryReport(const ToolAnswer& answer, ReportReadings known) {
  Identity* identity = &known.identity;
  WmiBattery* readings = &known.readings;
  const QString path = batteryReportPath();
  try {
    if (!answer.run) throw std::runtime_error(answer.error);
    const ProcessRunResult& run = *answer.run;
    if (run.exitCode != 0 || !QFileInfo::exists(path)) {
      log("powercfg /batteryreport failed (exitCode=" + std::to_string(run.exitCode) +
          "), using WMI fallback");
    } else {
      const BatteryReportReading report = parseBatteryReport(readUtf8File(path));
      if (isEmpty(identity->name)) identity->name = report.name;
      if (isEmpty(identity->manufacturer)) identity->manufacturer = report.manufacturer;
      if (isEmpty(identity->serialNumber)) identity->serialNumber = report.serialNumber;
      if (report.designMwh) readings->design = *report.designMwh;
      if (report.fullMwh) readings->full = *report.fullMwh;
      if (report.cycles) readings->cycles = *report.cycles;
      log("Battery report: design=" + std::to_string(readings->design) + " mWh, full=" +
          std::to_string(readings->full) + " mWh, cycles=" + std::to_string(readings->cycles) +
          ", name=" + orNull(identity->name) + ", mfr=" + orNull(identity->manufacturer));
      if (readings->design == 0 || readings->full == 0) log("Battery capacity patterns missing");
    }
  } catch (const std::exception& e) {
    log(std::string("Error running powercfg battery report: ") + e.what());
  }
  // Also after a failed or broken run: the report holds the battery's serial number.
  QFile::remove(path);
  return known;
}

// Stores the identity for the next scans. Reloads first so that a change another screen saved
// while this scan ran is kept.
void cacheIdentity(const Identity& identity, const std::optional<std::string>& laptopModel) {
  try {
    // Only these four fields; a config.json that cannot be read is left as it is.
    CVConfig::update(
        [&](CVConfig& config) {
          config.batteryName = toQt(identity.name);
          config.batteryManufacturer = toQt(identity.manufacturer);
          config.batterySerialNumber = toQt(identity.serialNumber);
          config.laptopModel = toQt(laptopModel);
        },
        CVConfig::IfUnreadable::keep);
    log("Battery info saved to config: " + orNull(identity.name) + " (" +
        orNull(identity.manufacturer) + ")");
  } catch (const std::exception& e) {
    // A data folder the user cannot write to must not cost the battery's verdict.
    log(std::string("Failed to save battery info to config: ") + e.what());
  }
}

QCoro::Task<BatteryInfo> scanBatteryUnguarded() {
  log("Scanning battery...");
  const CVConfig config = CVConfig::load();

  std::optional<std::string> laptopModel;
  if (!isEmpty(toStd(config.laptopModel))) {
    laptopModel = toStd(config.laptopModel);
    log("Laptop model cached: " + *laptopModel);
  }
  Identity identity;
  if (!isEmpty(toStd(config.batteryName))) {
    identity = {toStd(config.batteryName), toStd(config.batteryManufacturer),
                toStd(config.batterySerialNumber)};
    log("Battery info cached: " + *identity.name + " (" + orNull(identity.manufacturer) + ")");
  }

  WmiBattery readings = co_await queryWmiBattery();
  if (!readings.exists) {
    log("No Win32_Battery found \u2014 desktop machine, no battery");
    co_return BatteryInfo::none();
  }

  // The laptop's model (unless cached) and powercfg's report need nothing but a battery: both
  // start now, and are read in this order.
  std::optional<QCoro::Task<ToolAnswer>> modelRun;
  if (!laptopModel) modelRun = runLaptopModelQuery();
  QCoro::Task<ToolAnswer> reportRun = runBatteryReport();
  if (modelRun) {
    const ToolAnswer modelAnswer = co_await std::move(*modelRun);
    laptopModel = laptopModelFrom(modelAnswer);
  }
  const ToolAnswer reportAnswer = co_await std::move(reportRun);
  ReportReadings known{identity, readings};
  const ReportReadings report = readBatteryReport(reportAnswer, std::move(known));
  identity = report.identity;
  readings = report.readings;

  if (!isEmpty(identity.name)) cacheIdentity(identity, laptopModel);

  BatteryInfo info = rateBattery(readings);
  log("Battery health calculated: design=" + std::to_string(info.designCapacityMwh) +
      " mWh, current=" + std::to_string(info.currentCapacityMwh) +
      " mWh, health=" + formatFixed(info.capacityPercent, 1) + "%");
  log("Battery detected: " + formatFixed(info.capacityPercent, 1) +
      "%, status=" + toLogString(info.status) + ", name=" + orNull(identity.name) +
      ", mfr=" + orNull(identity.manufacturer) + ", laptopModel=" + orNull(laptopModel));

  info.batteryName = identity.name;
  info.batteryManufacturer = identity.manufacturer;
  info.batterySerialNumber = identity.serialNumber;
  info.laptopModel = laptopModel;
  co_return info;
}

}  // namespace

std::string mapOsBuildVersion(const std::string& version) {
  if (const auto release = releaseOf(version)) return *release;
  const QStringList parts = QString::fromStdString(version).split('.');
  if (parts.size() < 3) return version;
  return releaseOf(parts.mid(0, 3).join('.').toStdString()).value_or(version);
}

QString batteryReportPath() {
  // powercfg writes wherever it is told, over a file or link already there, and may run
  // elevated: a name no one else can know beforehand. One per process, so the report's
  // removal after each run finds it.
  static const QString name =
      QStringLiteral("battery-report-%1.html")
          .arg(QRandomGenerator::system()->generate64(), 16, 16, QLatin1Char('0'));
  return QDir::toNativeSeparators(QDir::temp().filePath(name));
}

QCoro::Task<SystemInfo> scanSystemInfo() {
  log("Scanning system info...");
  std::exception_ptr error;
  try {
    const QStringList args{"-NoProfile", "-Command", QString::fromUtf8(kSystemInfoScript)};
    const QString powerShell = powerShellExe();
    const auto run = co_await runTool(powerShell, args);
    if (run.exitCode != 0) {
      log("System info query failed: " + run.stdErr.toStdString());
      co_return SystemInfo{};
    }
    const QString out = run.stdOut.trimmed();
    if (out.isEmpty()) {
      log("System info query returned empty");
      co_return SystemInfo{};
    }
    const SystemInfo info = parseSystemInfoAnswer(out.toStdString());
    log("System info: cpu=" + info.cpuName + ", ram=" + info.ramCapacity + "GB, os=" + info.osName +
        " (" + info.buildVersion + ")");
    co_return info;
  } catch (...) {
    error = std::current_exception();
  }
  log("System info query error: " + errorText(error));
  co_return SystemInfo{};
}

QCoro::Task<BatteryInfo> scanBattery() {
  std::exception_ptr error;
  try {
    co_return co_await scanBatteryUnguarded();
  } catch (...) {
    error = std::current_exception();
  }
  log("Error scanning battery: " + errorText(error) + "\n" + stackTraceHere());
  co_return BatteryInfo::none();
}

}  // namespace corvell
