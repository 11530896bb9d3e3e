// The identifiers that tie a machine to a customer: machine name, machine key and the hardware
// fingerprint recorded with the customer tag.

#include <QCryptographicHash>
#include <QDateTime>
#include <QStringList>
#include <QSysInfo>
#include <cstdio>
#include <optional>

#include "core/config.h"
#include "core/process_utils.h"

namespace corvell {

namespace {

const QString kMachineNameQuery = QStringLiteral("[System.Environment]::MachineName");
const QString kMacAddressQuery = QStringLiteral(
    "Get-CimInstance Win32_NetworkAdapter | Where-Object { $_.MACAddress -ne $null -and "
    "$_.PhysicalAdapter } | Select-Object -First 1 -ExpandProperty MACAddress");
const QString kBaseboardSerialQuery =
    QStringLiteral("Get-CimInstance Win32_BaseBoard | Select-Object -ExpandProperty SerialNumber");
const QString kSystemUuidQuery = QStringLiteral(
    "Get-CimInstance Win32_ComputerSystemProduct | Select-Object -ExpandProperty UUID");

// What firmware reports when it has no UUID to give.
const QString kBlankUuid = QStringLiteral("FFFFFFFF-FFFF-FFFF-FFFF-FFFFFFFFFFFF");

// The trimmed answer of a WMI query, or nullopt when PowerShell failed, timed out or printed
// nothing: none of these identifiers is worth an error to the caller.
QCoro::Task<std::optional<QString>> query(QString text) {
  QStringList arguments;
  arguments << QStringLiteral("-NoProfile") << QStringLiteral("-Command") << text;
  std::optional<QString> answer;
  try {
    const ProcessRunResult run =
        co_await runWithTimeout(QStringLiteral("powershell.exe"), arguments);
    const QString output = run.stdOut.trimmed();
    if (run.exitCode == 0 && !output.isEmpty()) answer = output;
  } catch (...) {
  }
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
void storeField(std::optional<QString> CVConfig::*field, const QString& value) {
  CVConfig::update([&](CVConfig& fresh) { fresh.*field = value; });
}

void printConfigLine(const QString& message) {
  const QByteArray line = "[Config] " + message.toUtf8() + "\n";
  std::fwrite(line.constData(), 1, static_cast<size_t>(line.size()), stdout);
  std::fflush(stdout);
}

}  // namespace

QCoro::Task<bool> CVConfig::ensureMachineName() {
  if (holdsText(machineName)) co_return true;
  const std::optional<QString> answer = co_await query(kMachineNameQuery);
  if (!answer) co_return true;
  machineName = *answer;
  try {
    storeField(&CVConfig::machineName, *answer);
  } catch (const std::exception& e) {
    // Kept in memory; the next run tries again.
    printConfigLine(QStringLiteral("Machine name not saved: ") + QString::fromUtf8(e.what()));
    co_return false;
  }
  co_return true;
}

QCoro::Task<QString> CVConfig::ensureWkey() {
  // Returned as copies: QCoro moves out of a non-const lvalue given to co_return.
  if (holdsText(wkey)) co_return QString(*wkey);

  bool stored = false;
  if (const std::optional<QString> mac = co_await query(kMacAddressQuery)) {
    try {
      wkey = generateWkey(*mac);
      storeField(&CVConfig::wkey, *wkey);
      stored = true;
    } catch (...) {
    }
  }
  if (!stored) {
    // No physical adapter (or nothing could be saved): the host name is the next stable input.
    const QString host = QSysInfo::machineHostName();
    if (!host.isEmpty()) {
      try {
        wkey = md5Hex(host);
        storeField(&CVConfig::wkey, *wkey);
        stored = true;
      } catch (...) {
      }
    }
  }
  if (!stored) {
    wkey = md5Hex(QString::number(QDateTime::currentMSecsSinceEpoch()));
    storeField(&CVConfig::wkey, *wkey);  // the one failure that reaches the caller
  }
  co_return QString(*wkey);
}

QString CVConfig::generateWkey(const QString& mac) {
  return md5Hex(mac.trimmed().toLower());
}

namespace {
CVConfig::IdentityReaders& identityReaders() {
  static CVConfig::IdentityReaders readers;
  return readers;
}
}  // namespace

void CVConfig::setIdentityReaders(IdentityReaders readers) {
  identityReaders() = std::move(readers);
}

QCoro::Task<QString> CVConfig::readBaseboardSerial() {
  if (identityReaders().baseboardSerial) co_return identityReaders().baseboardSerial();
  const std::optional<QString> answer = co_await query(kBaseboardSerialQuery);
  if (!answer) co_return QString();
  // Placeholders that board makers leave in the firmware.
  const QString lower = answer->toLower();
  if (lower == QStringLiteral("none") || lower == QStringLiteral("default string"))
    co_return QString();
  co_return *answer;
}

QCoro::Task<QString> CVConfig::readSystemUuid() {
  if (identityReaders().systemUuid) co_return identityReaders().systemUuid();
  const std::optional<QString> answer = co_await query(kSystemUuidQuery);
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
