#pragma once

// The machine as Linux describes it: the firmware's DMI tables (system_info), read under
// CORVELL_SYSROOT like the rest of the Linux scan.
//
// The name and the adapter's address stay unanswered, as they always were on Linux: there the
// machine is filed under the scan's own name (the host name, which follows a rename) and keyed
// by the MD5 of the host name (CVConfig::ensureWkey's fallback). An answer here would store a
// name that no longer follows the host, and give every Linux machine whose config.json is lost
// or whose customer is cleared a new key, so the service would take it for another machine.

#include <qcoro/qcorotask.h>

#include <QString>
#include <optional>

#include "core/base/machine_queries.h"

namespace corvell {

class LinuxMachineQueries : public MachineQueries {
 public:
  // Both always nullopt (above).
  QCoro::Task<std::optional<QString>> machineName() override;
  QCoro::Task<std::optional<QString>> macAddress() override;
  // DMI product_uuid (root only), else /etc/machine-id.
  QCoro::Task<std::optional<QString>> systemUuid() override;
  // DMI board_serial (root only).
  QCoro::Task<std::optional<QString>> baseboardSerial() override;
};

}  // namespace corvell
