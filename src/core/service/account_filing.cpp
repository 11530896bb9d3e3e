#include "core/service/account_filing.h"

#include <qcoro/qcorotimer.h>

#include <chrono>
#include <cstdio>
#include <exception>
#include <memory>

#include "core/base/time_scale.h"
#include "core/service/kelo_client.h"
#include "core/store/config.h"

namespace corvell {

const char* const kFilingFailedText = "\u2601\uFE0F Upload failed \u2014 will retry next scan";
const char* const kFilingPendingText = "\u2601\uFE0F Sync pending \u2014 will retry next scan";

namespace {

constexpr std::chrono::seconds kDriveRetryPause{2};

void printLine(const std::string& line) {
  std::fputs(("[KELO] " + line + "\n").c_str(), stdout);
  std::fflush(stdout);
}

// An empty text in the settings means "not set": no "" user name, no empty tag sent.
std::optional<std::string> nonEmpty(const std::optional<QString>& value) {
  if (!value || value->isEmpty()) return std::nullopt;
  return value->toStdString();
}

int& runningFilings() {
  static int running = 0;
  return running;
}

}  // namespace

int accountFilingsRunning() {
  return runningFilings();
}

QCoro::Task<FilingOutcome> fileScanWithAccount(ScanResult result,
                                               std::shared_ptr<MachineQueries> machine) {
  ++runningFilings();
  FilingOutcome outcome;
  outcome.batteryExists = result.battery.exists;
  std::unique_ptr<KeloClient> client;
  try {
    CVConfig config = CVConfig::load();
    const std::optional<std::string> bhTag = nonEmpty(config.bhTag);
    outcome.tagConfigured = bhTag.has_value();

    QString key;
    try {
      key = co_await config.ensureWkey(machine);
    } catch (const std::exception&) {
      // A key that was not stored would be a new one next time, and the service would take the
      // machine for another: the filing waits for a key that lasts (the reason was said once).
      printLine("filing waits: the machine key could not be stored");
      outcome.identityNotStored = true;
      outcome.failed = true;
      outcome.failure = "the machine key could not be stored";
      --runningFilings();
      co_return outcome;
    }
    if (!co_await config.ensureMachineName(machine)) outcome.identityNotStored = true;

    client = std::make_unique<KeloClient>();
    const std::string machineName = nonEmpty(config.machineName).value_or(result.machineName);
    const std::string username = nonEmpty(config.email).value_or(machineName);
    const std::optional<std::string> wkey =
        key.isEmpty() ? std::nullopt : std::optional<std::string>(key.toStdString());

    outcome.computerId =
        co_await client->saveComputer(machineName, bhTag, result.systemInfo, username, wkey);

    bool anyAnswer = false;
    for (const DriveInfo& drive : result.drives) {
      ++outcome.drivesTried;
      std::optional<bool> saved =
          co_await client->saveComputerRecord(outcome.computerId, drive, bhTag, username, wkey);
      anyAnswer = anyAnswer || saved.has_value();
      if (saved != true) {
        co_await QCoro::sleepFor(scaled(kDriveRetryPause));
        saved =
            co_await client->saveComputerRecord(outcome.computerId, drive, bhTag, username, wkey);
        anyAnswer = anyAnswer || saved.has_value();
      }
      if (saved == true) ++outcome.drivesSaved;
    }
    // Records the service refused are pending; a service that never answered is a failure.
    outcome.failed = outcome.drivesTried > 0 && !anyAnswer;
    if (outcome.failed) outcome.failure = "the account service did not answer (network failure)";

    if (result.battery.exists) {
      const BatteryInfo& battery = result.battery;
      const std::optional<std::string> batteryId =
          co_await client->saveBattery(battery, outcome.computerId, username, wkey);
      if (batteryId) co_await client->saveBatteryRecord(battery, *batteryId);
      if (battery.laptopModel && !battery.laptopModel->empty()) {
        co_await client->saveLaptopModel(outcome.computerId, *battery.laptopModel);
      }
      // The battery's name is both its model and its name at the service.
      co_await client->saveBatteryModel(battery.batteryManufacturer, battery.batteryName,
                                        battery.batteryName, battery.batterySerialNumber,
                                        outcome.computerId);
    }
  } catch (const std::exception& e) {
    printLine(std::string("filing failed: ") + e.what());
    outcome.failed = true;
    outcome.failure = e.what();
  } catch (...) {
    printLine("filing failed");
    outcome.failed = true;
    outcome.failure = "unknown error";
  }
  if (client) client->close();
  --runningFilings();
  co_return outcome;
}

std::optional<QString> filingStatusText(const FilingOutcome& outcome) {
  if (!outcome.tagConfigured) return std::nullopt;
  if (outcome.failed) return QString::fromUtf8(kFilingFailedText);
  if (outcome.drivesSaved == 0) return QString::fromUtf8(kFilingPendingText);
  QString text = QString::fromUtf8("\u2601\uFE0F Updated ") + QString::number(outcome.drivesSaved) +
                 QStringLiteral(" drive");
  if (outcome.drivesSaved != 1) text += QLatin1Char('s');
  if (outcome.batteryExists) text += QStringLiteral(" + battery");
  return text + QStringLiteral(" to your Brenholt account");
}

}  // namespace corvell
