// The Windows scan starts each query as soon as what it needs is known, at most
// kWindowsToolsAtOnce tools at once, and still logs its steps in the order it always has.

#include <gtest/gtest.h>
#include <qcoro/qcorotask.h>

#include <QElapsedTimer>
#include <algorithm>
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/cycle/scan_cycle.h"
#include "platform/windows/scan_log_capture.h"
#include "platform/windows/tool_slots.h"
#include "platform/windows/windows_scanner.h"
#include "support/timed_laptop.h"

namespace corvell {
namespace {

using test::FakeTools;
using test::TimedLaptop;
using Call = FakeTools::Call;
using Strings = std::vector<std::string>;

// The one call of `tool` whose arguments, joined by blanks, contain `text`.
Call onlyCall(const FakeTools& tools, const QString& tool, const QString& text) {
  std::vector<Call> found;
  for (const Call& call : tools.calls(tool))
    if (call.args.join(' ').contains(text)) found.push_back(call);
  EXPECT_EQ(found.size(), 1u) << text.toStdString();
  return found.empty() ? Call{} : found.front();
}

std::vector<Call> callsWith(const FakeTools& tools, const QString& tool, const QString& text) {
  std::vector<Call> found;
  for (const Call& call : tools.calls(tool))
    if (call.args.join(' ').contains(text)) found.push_back(call);
  return found;
}

unsigned long long firstEndOf(const std::vector<Call>& calls) {
  unsigned long long end = ~0ULL;
  for (const Call& c : calls) end = std::min(end, c.endedNs);
  return end;
}

unsigned long long lastEndOf(const std::vector<Call>& calls) {
  unsigned long long end = 0;
  for (const Call& c : calls) end = std::max(end, c.endedNs);
  return end;
}

bool batteryOrSystemLine(const std::string& line) {
  return line.rfind("Battery", 0) == 0 || line.rfind("System info", 0) == 0;
}

// One console cycle on the laptop whose PowerShell takes a second and a half to answer: long
// enough that the queries of one wave still overlap under Wine, whose process starts are slow
// and taken one after another.
class ScanOverlapTest : public ::testing::Test {
 protected:
  ScanOverlapTest() : laptop_(1.5, 0.05) {
    const ScanCycle cycle =
        QCoro::waitFor(runScanCycle(std::make_shared<WindowsPlatformScanner>(), false, {}));
    drives_ = cycle.result.drives.size();
    battery_ = cycle.result.battery.exists;
  }

  const FakeTools& tools() { return laptop_.tools(); }

  TimedLaptop laptop_;
  size_t drives_ = 0;
  bool battery_ = false;
};

TEST_F(ScanOverlapTest, EachQueryStartsOnceWhatItNeedsIsKnown) {
  ASSERT_EQ(drives_, 4u);
  ASSERT_TRUE(battery_);
  const QString ps = QStringLiteral("powershell.exe");

  // At the start: the name, the disks, the volumes, the machine and the battery, together.
  const std::vector<Call> first = {
      onlyCall(tools(), ps, "[System.Environment]::MachineName"),
      onlyCall(tools(), ps, "Get-PhysicalDisk | Select-Object DeviceId"),
      onlyCall(tools(), ps, "Win32_LogicalDisk"),
      onlyCall(tools(), ps, "Win32_Processor"),
      onlyCall(tools(), ps, "Win32_Battery"),
  };
  for (const Call& call : first) {
    EXPECT_LT(call.startedNs, firstEndOf(first)) << call.args.join(' ').toStdString();
  }

  // Every letter's partition together, once the volumes were known.
  const Call volumes = onlyCall(tools(), ps, "Win32_LogicalDisk");
  const std::vector<Call> partitions = callsWith(tools(), ps, "Get-Partition");
  ASSERT_EQ(partitions.size(), 3u);
  for (const Call& call : partitions) {
    EXPECT_GT(call.startedNs, volumes.endedNs);
    EXPECT_LT(call.startedNs, firstEndOf(partitions));
  }

  // The laptop's model and the battery report need only the battery's answer, and run together.
  const Call battery = onlyCall(tools(), ps, "Win32_Battery");
  const Call model = onlyCall(tools(), ps, "Win32_ComputerSystemProduct");
  const Call report = onlyCall(tools(), "powercfg", "/batteryreport");
  EXPECT_GT(model.startedNs, battery.endedNs);
  EXPECT_GT(report.startedNs, battery.endedNs);
  EXPECT_LT(report.startedNs, model.endedNs);

  // smartctl's own questions need only the disks, not the letters.
  const Call disks = onlyCall(tools(), ps, "Get-PhysicalDisk | Select-Object DeviceId");
  const Call version = onlyCall(tools(), "smartctl", "--version");
  EXPECT_GT(version.startedNs, disks.endedNs);
  EXPECT_LT(version.startedNs, firstEndOf(partitions));

  // The unpartitioned disk's counters follow its own smartctl answer, not the bridge's retries.
  const Call counters = onlyCall(tools(), ps, "cv3_wmi_");
  EXPECT_GT(counters.startedNs, lastEndOf(partitions));
  EXPECT_LT(counters.startedNs, lastEndOf(callsWith(tools(), "smartctl", "/dev/sdc")));

  // No more tools than before, never more than the bound at once.
  const test::ToolRuns runs = test::toolRuns(tools());
  EXPECT_EQ(runs.powerShell, 10);
  EXPECT_EQ(runs.smartctl, 10);
  EXPECT_EQ(runs.powercfg, 1);
  EXPECT_LE(runs.mostAtOnce, kWindowsToolsAtOnce);
}

TEST_F(ScanOverlapTest, TheScanLogTellsTheStepsInTheirOrder) {
  Strings lines = test::scanLogMessages();
  // The battery's lines in their own order, wherever they fall.
  Strings battery;
  for (const std::string& line : lines)
    if (line.rfind("Battery", 0) == 0) battery.push_back(line);
  EXPECT_EQ(battery,
            (Strings{"Battery report: design=50000 mWh, full=41000 mWh, cycles=612, name=DELL "
                     "4V6JJ11, mfr=SMP",
                     "Battery info saved to config: DELL 4V6JJ11 (SMP)",
                     "Battery health calculated: design=50000 mWh, current=41000 mWh, health=82.0%",
                     "Battery detected: 82.0%, status=HealthStatus.good, name=DELL 4V6JJ11, "
                     "mfr=SMP, laptopModel=Latitude 7420"}));

  // The drive scan's steps up to the drives' own runs, which overlap as they always did.
  lines.erase(std::remove_if(lines.begin(), lines.end(), batteryOrSystemLine), lines.end());
  const Strings steps(lines.begin(), lines.begin() + std::min<size_t>(lines.size(), 26));
  EXPECT_EQ(steps, (Strings{"Scanning drives...",
                            "Querying physical disks via PowerShell...",
                            "Phase 1: Querying physical disks...",
                            "Phase 1: exitCode=0",
                            "Phase 1: 4 physical disks found",
                            "Phase 2: Querying logical disks...",
                            "Phase 2: exitCode=0",
                            "Phase 2: 3 logical disks found",
                            "Combined: 4 drive entries from 4 physical disks",
                            "Got 4 disks from WMI",
                            "smartctl available: true",
                            "Reading CrystalDiskInfo data...",
                            "CrystalDiskInfo directory not found",
                            "CDI entries loaded: 0",
                            "smartctl --scan found 3 device(s)",
                            "Running smartctl for disk 0 (C:)...",
                            "Mapped disk 0 -> /dev/nvme0 (type: nvme)",
                            "Running smartctl -j -a /dev/nvme0 -d nvme...",
                            "Running smartctl for disk 1 (D:)...",
                            "Mapped disk 1 -> /dev/sdb (type: sat)",
                            "Running smartctl -j -a /dev/sdb -d sat...",
                            "Running smartctl for disk 2 (E:)...",
                            "Mapped disk 2 -> /dev/sdc (type: scsi)",
                            "Running smartctl -j -a /dev/sdc -d scsi...",
                            "Running smartctl for disk 3 (-)...",
                            "Disk 3 out of range (smartctl sees 3 device(s))"}));
  EXPECT_EQ(lines.back(), "Scan complete. 4 drives found.");
}

// More queries than slots: never more than the bound at once, and a query that hangs holds its
// own slot only.
TEST(ToolSlots, TheBoundHoldsAndAHungQueryHoldsNoOther) {
  test::ScopedTimeScale fast(0.1);  // the hung query's 60 s limit becomes 6 s
  FakeTools tools;
  tools.on("powershell.exe", {"-Command", "hang"}).hang();
  // A second each, so six of them overlap even where starting a process is slow (Wine).
  tools.onGlob("powershell.exe", "-Command quick*").delay(1.0);

  QElapsedTimer clock;
  clock.start();
  std::vector<QCoro::Task<ToolAnswer>> runs;
  runs.push_back(tryTool("powershell.exe", {"-Command", "hang"}, std::chrono::seconds(60)));
  const int quick = 2 * kWindowsToolsAtOnce;
  for (int i = 0; i < quick; ++i)
    runs.push_back(tryTool("powershell.exe", {"-Command", "quick" + QString::number(i)}));

  // The quick ones are done long before the hung one's limit.
  qint64 quickDone = 0;
  for (int i = 1; i <= quick; ++i) {
    const ToolAnswer answer = QCoro::waitFor(std::move(runs[static_cast<size_t>(i)]));
    EXPECT_TRUE(answer.run) << answer.error;
    quickDone = clock.elapsed();
  }
  const ToolAnswer hung = QCoro::waitFor(std::move(runs.front()));
  EXPECT_FALSE(hung.run);
  EXPECT_LT(quickDone, clock.elapsed());
  EXPECT_EQ(windowsToolSlots().inUse(), 0);

  const test::ToolRuns counted = test::toolRuns(tools);
  EXPECT_EQ(counted.powerShell, quick + 1);
  EXPECT_EQ(counted.mostAtOnce, kWindowsToolsAtOnce);
}

// First come, first served.
TEST(ToolSlots, HandsSlotsOutInTurn) {
  ToolSlots pool(1);
  std::vector<int> order;
  auto user = [&pool, &order](int n) -> QCoro::Task<void> {
    const ToolSlots::Slot slot = co_await pool.take();
    order.push_back(n);
  };
  std::optional<ToolSlots::Slot> held = QCoro::waitFor(pool.take());
  std::vector<QCoro::Task<void>> users;
  for (int n : {1, 2, 3}) users.push_back(user(n));
  EXPECT_EQ(pool.waiting(), 3);
  held.reset();
  for (auto& u : users) QCoro::waitFor(std::move(u));
  EXPECT_EQ(order, (std::vector<int>{1, 2, 3}));
  EXPECT_EQ(pool.inUse(), 0);
  EXPECT_EQ(pool.mostInUse(), 1);
}

}  // namespace
}  // namespace corvell
