/*
 * Runs the machine identity queries against a fake powershell.exe and compares both the command
 * line sent and the answer returned. A table pairs each query with the command text expected of
 * it, and one helper runs any row and blocks until it finishes. The first test scripts a good
 * answer for each row; the second goes through the ways of getting no answer and expects nullopt.
 * The fake tools have to be in place before a query runs, because that is when its process starts.
 */
#include "platform/windows/windows_machine_queries.h"

#include <gtest/gtest.h>
#include <qcoro/qcorotask.h>

#include <functional>
#include <vector>

#include "support/fake_tools.h"
#include "support/test_support.h"

namespace corvell {
namespace {

using test::FakeTools;

const QString kPowerShell = QStringLiteral("powershell.exe");

using Query = QCoro::Task<std::optional<QString>> (WindowsMachineQueries::*)();

struct QueryCase {
  const char* name;
  // A pointer to a member function, so one loop can drive all the queries.
  Query query;
  QString command;
};

// Each query's exact command line: what Windows is asked, byte for byte.
const std::vector<QueryCase>& queries() {
  // Static because callers receive a reference to it.
  static const std::vector<QueryCase> cases = {
      {"machine name", &WindowsMachineQueries::machineName, "[System.Environment]::MachineName"},
      {"MAC address", &WindowsMachineQueries::macAddress,
       "Get-CimInstance Win32_NetworkAdapter | Where-Object { $_.MACAddress -ne $null -and "
       "$_.PhysicalAdapter } | Select-Object -First 1 -ExpandProperty MACAddress"},
      {"system UUID", &WindowsMachineQueries::systemUuid,
       "Get-CimInstance Win32_ComputerSystemProduct | Select-Object -ExpandProperty UUID"},
      {"board serial", &WindowsMachineQueries::baseboardSerial,
       "Get-CimInstance Win32_BaseBoard | Select-Object -ExpandProperty SerialNumber"},
  };
  return cases;
}

// Uses a fresh object per call, so nothing one query kept can answer the next. Blocking in waitFor
// keeps that object alive until the coroutine ends.
std::optional<QString> ask(Query query) {
  WindowsMachineQueries machine;
  return QCoro::waitFor((machine.*query)());
}

TEST(WindowsMachineQueries, EachQueryAsksPowerShellOnceAndAnswersTheTrimmedOutput) {
  for (const QueryCase& c : queries()) {
    SCOPED_TRACE(c.name);
    FakeTools tools({"powershell.exe"});
    // Padded at both ends with a space inside: only the ends may go, so "  Answer 1 \r\n" becomes
    // "Answer 1".
    tools.on(kPowerShell, {"-NoProfile", "-Command", c.command}).out("  Answer 1 \r\n");
    EXPECT_EQ(ask(c.query), QStringLiteral("Answer 1"));
    ASSERT_EQ(tools.calls(kPowerShell).size(), 1);
    EXPECT_TRUE(tools.calls(kPowerShell)[0].matched);
  }
  // The scanner's name comes from the same query.
  FakeTools tools({"powershell.exe"});
  tools.on(kPowerShell, {"-NoProfile", "-Command", "[System.Environment]::MachineName"})
      .out("DESK-01\r\n");
  EXPECT_EQ(QCoro::waitFor(queryWindowsMachineName()), QStringLiteral("DESK-01"));
}

// None of these is worth an error: whatever goes wrong, the answer is "unknown".
TEST(WindowsMachineQueries, AnythingButAnAnswerIsUnknown) {
  // At one timeout per query, the hanging case costs four times 150 ms instead of two minutes.
  test::ScopedTimeScale fast(0.005);  // 30 s -> 150 ms
  // Blank output must give nullopt, not an empty string, and a failing exit code outweighs the
  // usable text printed before it.
  const std::vector<std::pair<const char*, std::function<void(FakeTools&)>>> failures = {
      {"nothing printed", [](FakeTools& t) { t.onGlob(kPowerShell, "*").out(" \r\n"); }},
      {"non-zero exit", [](FakeTools& t) { t.onGlob(kPowerShell, "*").out("AA:BB\r\n").exit(1); }},
      {"PowerShell hangs", [](FakeTools& t) { t.onGlob(kPowerShell, "*").hang(); }},
  };
  for (const auto& [why, arrange] : failures) {
    FakeTools tools({"powershell.exe"});
    arrange(tools);
    for (const QueryCase& c : queries()) {
      SCOPED_TRACE(std::string(why) + ", " + c.name);
      EXPECT_EQ(ask(c.query), std::nullopt);
    }
  }
  // No PowerShell at all.
  FakeTools noPowerShell({"smartctl"});
  // Restricts PATH to a folder that has only smartctl, so a PowerShell installed on the test
  // machine cannot answer.
  test::ScopedPathOnly onlyFakes(noPowerShell.binDir());
  for (const QueryCase& c : queries()) {
    SCOPED_TRACE(std::string("no PowerShell, ") + c.name);
    EXPECT_EQ(ask(c.query), std::nullopt);
  }
}

}  // namespace
}  // namespace corvell
