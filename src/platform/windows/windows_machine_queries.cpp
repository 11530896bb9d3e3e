/*
 * Finds out facts that identify this PC by running short PowerShell commands. The public functions
 * each pass a fixed command text to query, which runs it through runTool and so first waits for
 * one of the shared slots. Failures of the run end as nullopt there, and callers cannot tell them
 * from an empty answer.
 */
#include "platform/windows/windows_machine_queries.h"

#include <QStringList>

#include "core/base/process_utils.h"
#include "platform/windows/system_tools.h"
#include "platform/windows/tool_slots.h"

namespace corvell {

namespace {

const QString kMachineNameQuery = QStringLiteral("[System.Environment]::MachineName");
// Network adapters without an address and those not marked physical are dropped; of several left,
// the first one listed is taken.
const QString kMacAddressQuery = QStringLiteral(
    "Get-CimInstance Win32_NetworkAdapter | Where-Object { $_.MACAddress -ne $null -and "
    "$_.PhysicalAdapter } | Select-Object -First 1 -ExpandProperty MACAddress");
// With more than one board the serials come on separate lines, and only the outer blanks are
// trimmed.
const QString kBaseboardSerialQuery =
    QStringLiteral("Get-CimInstance Win32_BaseBoard | Select-Object -ExpandProperty SerialNumber");
const QString kSystemUuidQuery = QStringLiteral(
    "Get-CimInstance Win32_ComputerSystemProduct | Select-Object -ExpandProperty UUID");

// The trimmed answer of one query, or nullopt when PowerShell failed, timed out or printed
// nothing.
QCoro::Task<std::optional<QString>> query(QString text) {
  const QString powershell = powerShellExe();
  QStringList arguments;
  arguments << QStringLiteral("-NoProfile") << QStringLiteral("-Command") << text;
  std::optional<QString> answer;
  try {
    // runTool's default limit of 30 seconds applies, counted from the tool's start and not from
    // the wait for a slot.
    const ProcessRunResult run = co_await runTool(powershell, arguments);
    const QString output = run.stdOut.trimmed();
    // Both tests are needed: PowerShell can print something and still fail, or succeed with a
    // blank property.
    if (run.exitCode == 0 && !output.isEmpty()) answer = output;
  } catch (...) {
  }
  co_return answer;
}

}  // namespace

QCoro::Task<std::optional<QString>> queryWindowsMachineName() {
  return query(kMachineNameQuery);
}

QCoro::Task<std::optional<QString>> WindowsMachineQueries::machineName() {
  return queryWindowsMachineName();
}

QCoro::Task<std::optional<QString>> WindowsMachineQueries::macAddress() {
  return query(kMacAddressQuery);
}

QCoro::Task<std::optional<QString>> WindowsMachineQueries::systemUuid() {
  return query(kSystemUuidQuery);
}

QCoro::Task<std::optional<QString>> WindowsMachineQueries::baseboardSerial() {
  return query(kBaseboardSerialQuery);
}

}  // namespace corvell
