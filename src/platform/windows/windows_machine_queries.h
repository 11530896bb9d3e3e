#pragma once

// The machine as Windows describes it: one PowerShell query each (WMI, and .NET for the name),
// run as `powershell.exe -NoProfile -Command <query>` with the usual time limit.

#include <qcoro/qcorotask.h>

#include <QString>
#include <optional>

#include "core/base/machine_queries.h"

namespace corvell {

class WindowsMachineQueries : public MachineQueries {
 public:
  QCoro::Task<std::optional<QString>> machineName() override;
  QCoro::Task<std::optional<QString>> macAddress() override;
  QCoro::Task<std::optional<QString>> systemUuid() override;
  QCoro::Task<std::optional<QString>> baseboardSerial() override;
};

// [System.Environment]::MachineName, trimmed; nullopt when PowerShell failed, timed out or
// printed nothing. The name the machine is filed under and the one the Windows scan reports.
QCoro::Task<std::optional<QString>> queryWindowsMachineName();

}  // namespace corvell
