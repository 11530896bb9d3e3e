#pragma once

// An in-process MachineQueries whose answers the test sets (nullopt until set), optionally after
// a real wait, counting the questions. For the core's tests, which have no platform under them;
// the platforms' own queries are tested against the stand-in tools and fixture machines.

#include <qcoro/qcorotask.h>
#include <qcoro/qcorotimer.h>

#include <QString>
#include <chrono>
#include <optional>
#include <stdexcept>

#include "core/base/machine_queries.h"

namespace corvell::test {

class ScriptedMachine : public MachineQueries {
 public:
  std::optional<QString> name;
  std::optional<QString> mac;
  std::optional<QString> uuid;
  std::optional<QString> serial;
  // Each answer comes this long after the question.
  std::chrono::milliseconds delay{0};
  // Every query throws (a platform that breaks its promise).
  bool fails = false;
  int asked = 0;

  QCoro::Task<std::optional<QString>> machineName() override { return answer(&name); }
  QCoro::Task<std::optional<QString>> macAddress() override { return answer(&mac); }
  QCoro::Task<std::optional<QString>> systemUuid() override { return answer(&uuid); }
  QCoro::Task<std::optional<QString>> baseboardSerial() override { return answer(&serial); }

 private:
  QCoro::Task<std::optional<QString>> answer(const std::optional<QString>* value) {
    ++asked;
    if (delay.count() > 0) co_await QCoro::sleepFor(delay);
    if (fails) throw std::runtime_error("the machine could not be asked");
    co_return *value;
  }
};

}  // namespace corvell::test
