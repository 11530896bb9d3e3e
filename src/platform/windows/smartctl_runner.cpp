#include "platform/windows/smartctl_runner.h"

#include <QStringList>
#include <array>
#include <chrono>
#include <exception>
#include <string_view>
#include <utility>

#include "core/base/json_text.h"
#include "core/base/process_utils.h"
#include "core/base/scan_logger.h"
#include "core/health/health_calculator.h"
#include "core/smart/smartctl_query.h"
#include "platform/windows/smartctl_path.h"
#include "platform/windows/tool_slots.h"

namespace corvell {

namespace {

using namespace std::chrono_literals;

void runnerLog(const std::string& message) {
  ScanLogger::log(QString::fromStdString(message));
}

std::string runnerError(const std::exception& e) {
  return e.what();
}

QCoro::Task<ProcessRunResult> runInToolSlot(QString exe, QStringList arguments,
                                            std::chrono::milliseconds timeout) {
  return runTool(std::move(exe), std::move(arguments), timeout);
}

}  // namespace

QCoro::Task<SmartctlRunResult> runSmartctlForDisk(
    int64_t diskNumber, std::string busType, std::optional<std::vector<SmartctlDevice>> devices) {
  const QString exe = windowsSmartctlPath();
  std::vector<SmartctlDevice> list;
  if (devices) {
    list = std::move(*devices);
  } else {
    try {
      const ToolSlots::Slot slot = co_await windowsToolSlots().take();
      list = co_await runSmartctlScan(exe);
    } catch (const std::exception& e) {
      runnerLog("smartctl --scan failed: " + runnerError(e));
    }
  }
  if (list.empty()) {
    runnerLog("smartctl --scan returned no devices");
    co_return SmartctlRunResult{};
  }

  // Windows' disk number N is taken as smartctl's N-th device; both enumerate in bus order.
  if (diskNumber < 0 || diskNumber >= static_cast<int64_t>(list.size())) {
    runnerLog("Disk " + std::to_string(diskNumber) + " out of range (smartctl sees " +
              std::to_string(list.size()) + " device(s))");
    co_return SmartctlRunResult{};
  }
  const std::string name = list[static_cast<size_t>(diskNumber)].name;
  const std::string type = list[static_cast<size_t>(diskNumber)].type;
  runnerLog("Mapped disk " + std::to_string(diskNumber) + " -> " + name + " (type: " + type + ")");

  // Each call of the retries in one of the scan's tool slots.
  SmartctlQueryOptions options;
  options.run = runInToolSlot;
  co_return co_await querySmartctlDevice(exe, list[static_cast<size_t>(diskNumber)],
                                         std::move(busType), std::move(options));
}

}  // namespace corvell
