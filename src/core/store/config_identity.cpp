// The identifiers that tie a machine to a customer: machine name, machine key and the hardware
// fingerprint recorded with the customer tag.

#include <QCryptographicHash>
#include <QDateTime>
#include <QSysInfo>
#include <optional>

#include "core/base/data_files.h"
#include "core/store/config.h"

namespace corvell {

namespace {

// What firmware reports when it has no UUID to give.
const QString kBlankUuid = QStringLiteral("FFFFFFFF-FFFF-FFFF-FFFF-FFFFFFFFFFFF");

using Query = QCoro::Task<std::optional<QString>> (MachineQueries::*)();

// The system's trimmed answer, or nullopt when there is no one to ask, no answer or only
// blanks. A query that breaks its promise and throws counts as no answer: none of these
// identifiers is worth an error to the caller.
QCoro::Task<std::optional<QString>> ask(std::shared_ptr<MachineQueries> machine, Query query) {
  std::optional<QString> answer;
  if (!machine) co_return answer;
  try {
    answer = co_await (machine.get()->*query)();
  } catch (...) {
    answer.reset();
  }
  if (answer) *answer = answer->trimmed();
  if (answer && answer->isEmpty()) answer.reset();
  co_return answer;
}

QString md5Hex(const QString& text) {
  return QString::fromLatin1(
      QCryptographicHash::hash(text.toUtf8(), QCryptographicHash::Md5).toHex());
}

bool holdsText(const std::optional<QString>& value) {
  return value && !value->isEmpty();
}

// Writes one identity field into config.json as it is on disk now: this record may have been
// loaded long ago (the queries take seconds), and saving it whole would undo settings saved
// meanwhile. Raises ConfigSaveError.
// A config.json that cannot be read is left alone: the program never replaces the customer's
// settings on its own. A failure is said once.
void storeField(std::optional<QString> CVConfig::*field, const QString& value,
                const QString& what) {
  try {
    CVConfig::update([&](CVConfig& fresh) { fresh.*field = value; },
                     CVConfig::IfUnreadable::keep);
  } catch (const ConfigSaveError& e) {
    noteDataProblem(DataProblem::Kind::write, QStringLiteral("Config"),
                    what + QStringLiteral(" not stored: ") + QString::fromUtf8(e.what()));
    throw;
  }
}


}  // namespace

QCoro::Task<bool> CVConfig::ensureMachineName(std::shared_ptr<MachineQueries> machine) {
  if (holdsText(machineName)) co_return true;
  const std::optional<QString> answer = co_await ask(machine, &MachineQueries::machineName);
  if (!answer) co_return true;
  machineName = *answer;
  try {
    storeField(&CVConfig::machineName, *answer, QStringLiteral("Machine name"));
  } catch (const std::exception&) {
    // Kept in memory (and said once); the next run tries again.
    co_return false;
  }
  co_return true;
}

QCoro::Task<QString> CVConfig::ensureWkey(std::shared_ptr<MachineQueries> machine) {
  // Returned as copies: QCoro moves out of a non-const lvalue given to co_return.
  if (holdsText(wkey)) co_return QString(*wkey);

  // The most stable input there is: the network adapter's address, else the host name, else
  // the clock. A key that cannot be stored is not switched for another one: each would file
  // the machine anew.
  QString key;
  if (const std::optional<QString> mac = co_await ask(machine, &MachineQueries::macAddress)) {
    key = generateWkey(*mac);
  } else if (const QString host = QSysInfo::machineHostName(); !host.isEmpty()) {
    key = md5Hex(host);
  } else {
    key = md5Hex(QString::number(QDateTime::currentMSecsSinceEpoch()));
  }
  // Raises ConfigSaveError, leaving this record without a key.
  storeField(&CVConfig::wkey, key, QStringLiteral("Machine key"));
  wkey = key;
  co_return key;
}

QString CVConfig::generateWkey(const QString& mac) {
  return md5Hex(mac.trimmed().toLower());
}

QCoro::Task<QString> CVConfig::readBaseboardSerial(std::shared_ptr<MachineQueries> machine) {
  const std::optional<QString> answer = co_await ask(machine, &MachineQueries::baseboardSerial);
  if (!answer) co_return QString();
  // Placeholders that board makers leave in the firmware.
  const QString lower = answer->toLower();
  if (lower == QStringLiteral("none") || lower == QStringLiteral("default string"))
    co_return QString();
  co_return *answer;
}

QCoro::Task<QString> CVConfig::readSystemUuid(std::shared_ptr<MachineQueries> machine) {
  const std::optional<QString> answer = co_await ask(machine, &MachineQueries::systemUuid);
  if (!answer || answer->startsWith(kBlankUuid, Qt::CaseInsensitive)) co_return QString();
  co_return *answer;
}

void CVConfig::clearBhIdentity() {
  bhTag.reset();
  email.reset();
  phone.reset();
  name.reset();
  wkey.reset();
  compId.reset();
  hwSystemUuid.reset();
  hwBaseboardSerial.reset();
  batteryName.reset();
  batteryManufacturer.reset();
  batterySerialNumber.reset();
  laptopModel.reset();
}

bool CVConfig::matchesStoredFingerprint(const QString& currentUuid) const {
  // Nothing recorded, or nothing readable now: no evidence of another machine.
  if (!holdsText(hwSystemUuid) || currentUuid.isEmpty()) return true;
  return hwSystemUuid->compare(currentUuid, Qt::CaseInsensitive) == 0;
}

}  // namespace corvell
