#pragma once

// What the core asks the system about the machine itself, for the identity it files the machine
// under: the machine's name, the network adapter's address, the firmware's system UUID and the
// board's serial number. Each platform answers in its own way (src/platform/*), and the programs
// hand the platform's answers in (platform/scanner_factory.h).
//
// Every query answers nullopt when the system does not know or could not say (a tool that failed,
// timed out or printed nothing, a table that cannot be read), and never throws: none of these
// identifiers is worth an error to the caller. Answers come as the system gives them; the
// firmware's placeholders ("None", the all-F UUID) are the reader's to drop (CVConfig).

#include <qcoro/qcorotask.h>

#include <QString>
#include <optional>

namespace corvell {

class MachineQueries {
 public:
  virtual ~MachineQueries() = default;

  // The machine's name ("FRONT-DESK-7").
  virtual QCoro::Task<std::optional<QString>> machineName() = 0;
  // The physical network adapter's MAC address, the machine key's source.
  virtual QCoro::Task<std::optional<QString>> macAddress() = 0;
  // The firmware's system UUID.
  virtual QCoro::Task<std::optional<QString>> systemUuid() = 0;
  // The board's serial number.
  virtual QCoro::Task<std::optional<QString>> baseboardSerial() = 0;
};

}  // namespace corvell
