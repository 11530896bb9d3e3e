/*
 * Answers identity queries from the Linux system readers; each coroutine finishes without awaiting
 * anything.
 */
#include "platform/linux/linux_machine_queries.h"

#include <string>

#include "platform/linux/system_info.h"

namespace corvell {

namespace {

// Empty text means the reader found nothing, so callers get nullopt and never an empty identifier.
std::optional<QString> answer(const std::string& text) {
  if (text.empty()) return std::nullopt;
  return QString::fromStdString(text);
}

}  // namespace

QCoro::Task<std::optional<QString>> LinuxMachineQueries::machineName() {
  co_return std::nullopt;
}

QCoro::Task<std::optional<QString>> LinuxMachineQueries::macAddress() {
  co_return std::nullopt;
}

QCoro::Task<std::optional<QString>> LinuxMachineQueries::systemUuid() {
  co_return answer(linuxsys::readSystemUuid());
}

QCoro::Task<std::optional<QString>> LinuxMachineQueries::baseboardSerial() {
  co_return answer(linuxsys::readBaseboardSerial());
}

}  // namespace corvell
