/*
 * Sends one scan to the account service and puts into words what became of it. The machine key and
 * name are secured first, then the computer is filed, and its id goes along with the drive and
 * battery calls that follow; a part that is not taken is noted and the rest still goes out. An
 * empty optional means no answer and false means a refusal, and this difference decides whether
 * the outcome is failed or merely incomplete.
 */
#include "core/service/account_filing.h"

#include <qcoro/qcorotimer.h>

#include <algorithm>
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

// A plain int without locking: filings and the readers of the count have to share one thread.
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
  // Counted before the first suspension and taken back on both ways out, the early return for a
  // missing key and the end of the function. A further co_return would need its own decrement, or
  // the count would stay above zero.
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
    // An unset machine name falls back to the one in the scan, and an unset email to that machine
    // name, so the user name comes from the email, the stored name or the scan, in that order.
    const std::string machineName = nonEmpty(config.machineName).value_or(result.machineName);
    const std::string username = nonEmpty(config.email).value_or(machineName);
    const std::optional<std::string> wkey =
        key.isEmpty() ? std::nullopt : std::optional<std::string>(key.toStdString());

    outcome.computerId =
        co_await client->saveComputer(machineName, bhTag, result.systemInfo, username, wkey);
    bool anyAnswer = outcome.computerId.has_value();
    if (!outcome.computerId) outcome.notFiled.push_back("the computer");

    bool anyDriveAnswer = false;
    for (const DriveInfo& drive : result.drives) {
      ++outcome.drivesTried;
      std::optional<bool> saved =
          co_await client->saveComputerRecord(outcome.computerId, drive, bhTag, username, wkey);
      anyDriveAnswer = anyDriveAnswer || saved.has_value();
      // Comparing the optional with true catches both a refusal and no answer, so either is tried
      // once more. If D: gives no answer and then false, the service has answered but the drive is
      // not saved.
      if (saved != true) {
        co_await QCoro::sleepFor(scaled(kDriveRetryPause));
        saved =
            co_await client->saveComputerRecord(outcome.computerId, drive, bhTag, username, wkey);
        anyDriveAnswer = anyDriveAnswer || saved.has_value();
      }
      if (saved == true) {
        ++outcome.drivesSaved;
      } else {
        outcome.notFiled.push_back("drive " + (drive.letter.empty() ? drive.model : drive.letter));
      }
    }
    anyAnswer = anyAnswer || anyDriveAnswer;

    if (result.battery.exists) {
      const BatteryInfo& battery = result.battery;
      // The battery record needs the id from saveBattery; without one, recorded stays empty and
      // the battery is listed as not filed.
      const std::optional<std::string> batteryId =
          co_await client->saveBattery(battery, outcome.computerId, username, wkey);
      std::optional<bool> recorded;
      if (batteryId) recorded = co_await client->saveBatteryRecord(battery, *batteryId);
      anyAnswer = anyAnswer || batteryId.has_value() || recorded.has_value();
      if (recorded != true) outcome.notFiled.push_back("the battery");
      if (battery.laptopModel && !battery.laptopModel->empty()) {
        const std::optional<bool> model =
            co_await client->saveLaptopModel(outcome.computerId, *battery.laptopModel);
        anyAnswer = anyAnswer || model.has_value();
        if (model != true) outcome.notFiled.push_back("the laptop model");
      }
      // The battery's name is both its model and its name at the service; without one there
      // is no model to file.
      if (battery.batteryName && !battery.batteryName->empty()) {
        const std::optional<bool> model = co_await client->saveBatteryModel(
            battery.batteryManufacturer, battery.batteryName, battery.batteryName,
            battery.batterySerialNumber, outcome.computerId);
        anyAnswer = anyAnswer || model.has_value();
        if (model != true) outcome.notFiled.push_back("the battery model");
      }
    }
    // Records the service refused are pending; a service that never answered (a drive record,
    // or anything at all) is a failure.
    outcome.failed = (outcome.drivesTried > 0 && !anyDriveAnswer) || !anyAnswer;
    if (outcome.failed) outcome.failure = "the account service did not answer (network failure)";
  } catch (const std::exception& e) {
    printLine(std::string("filing failed: ") + e.what());
    outcome.failed = true;
    outcome.failure = e.what();
  } catch (...) {
    printLine("filing failed");
    outcome.failed = true;
    outcome.failure = "unknown error";
  }
  // Placed after the handlers, so the client is closed after an exception too; it is null when
  // something raised before it was made.
  if (client) client->close();
  --runningFilings();
  co_return outcome;
}

bool filingIncomplete(const FilingOutcome& outcome) {
  return outcome.failed || !outcome.notFiled.empty();
}

std::string notFiledText(const FilingOutcome& outcome) {
  std::string text;
  const size_t n = outcome.notFiled.size();
  for (size_t i = 0; i < n; ++i) {
    // Three parts read "the computer, drive D: and the battery": the comma goes before the second,
    // and " and " before the third, where i + 1 equals n.
    if (i > 0) text += i + 1 == n ? " and " : ", ";
    text += outcome.notFiled[i];
  }
  return text;
}

std::optional<QString> filingStatusText(const FilingOutcome& outcome) {
  if (!outcome.tagConfigured) return std::nullopt;
  if (outcome.failed) return QString::fromUtf8(kFilingFailedText);
  const QString retry = QString::fromUtf8(" \u2014 will retry next scan");
  const QString missing = QString::fromStdString(notFiledText(outcome));
  if (outcome.drivesSaved == 0) {
    if (missing.isEmpty()) return QString::fromUtf8(kFilingPendingText);
    return QString::fromUtf8("\u2601\uFE0F Sync pending \u2014 not filed: ") + missing + retry;
  }
  QString text = QString::fromUtf8("\u2601\uFE0F Updated ") + QString::number(outcome.drivesSaved) +
                 QStringLiteral(" drive");
  if (outcome.drivesSaved != 1) text += QLatin1Char('s');
  // The search needs the exact text pushed by fileScanWithAccount. "the battery model" is a
  // different entry, so a filed battery whose model was refused still reads "+ battery", and the
  // model appears after "not filed".
  const bool batteryFiled = std::find(outcome.notFiled.begin(), outcome.notFiled.end(),
                                      "the battery") == outcome.notFiled.end();
  if (outcome.batteryExists && batteryFiled) text += QStringLiteral(" + battery");
  text += QStringLiteral(" to your Brenholt account");
  if (missing.isEmpty()) return text;
  return text + QStringLiteral("; not filed: ") + missing + retry;
}

}  // namespace corvell
