// The end of a scan cycle, as both programs run it: history, alerts, filing, in that order.

#include "core/cycle/cycle_end.h"

#include <gtest/gtest.h>

#include <QDir>
#include <chrono>
#include <string>
#include <vector>

#include "support/account_service.h"
#include "support/scripted_machine.h"
#include "support/test_support.h"

namespace corvell {
namespace {

ScanResult scanWithReallocated(std::int64_t reallocated, int day) {
  DriveInfo d;
  d.letter = "D:";
  d.model = "WDC WD10EZEX-08WN4A0";
  d.serialNumber = "WD-WCC6Y1234567";
  d.healthPercent = 95;
  d.status = HealthStatus::good;
  d.smartCounters.reallocatedSectors = reallocated;
  ScanResult result;
  result.drives = {d};
  result.scannedAt = std::chrono::system_clock::now() + std::chrono::minutes(day);
  result.machineName = "FRONT-DESK-7";
  return result;
}

class CycleEndTest : public ::testing::Test {
 protected:
  CycleEndTest() {
    test::writeFile(QDir(data_.path()).filePath("config.json"),
                    R"({"bhTag": "123456", "email": "pat@example.com", "wkey": "k1"})");
    machine_->name = "FRONT-DESK-7";
  }

  // Runs one end; `log` hears the steps in order, each alert with how many requests the account
  // service had seen by then.
  CycleEnd end(ScanResult result, bool file = true) {
    CycleEndSteps steps;
    steps.recorded = [this](HistoryStore& history) {
      log_.push_back(history.isOpen() ? "recorded" : "recorded, history closed");
    };
    steps.alerts = [this](const std::vector<DriveAlert>& alerts) {
      for (const DriveAlert& a : alerts)
        log_.push_back(a.text() + " (" + std::to_string(service_.calls().size()) + " requests)");
    };
    steps.file = file;
    steps.machine = machine_;
    return QCoro::waitFor(endScanCycle(std::move(result), std::move(steps)));
  }

  test::TempDir data_;
  test::ScopedEnv dataEnv_{"CORVELL_DATA_DIR", data_.path().toLocal8Bit()};
  test::FakeAccountService service_;
  std::shared_ptr<test::ScriptedMachine> machine_ = std::make_shared<test::ScriptedMachine>();
  std::vector<std::string> log_;
};

TEST_F(CycleEndTest, RecordsThenTellsTheAlertsThenFiles) {
  CycleEnd first = end(scanWithReallocated(11, 0));
  EXPECT_TRUE(first.alerts.empty());
  ASSERT_TRUE(first.filing);
  EXPECT_EQ(first.filing->drivesSaved, 1);
  EXPECT_EQ(log_, std::vector<std::string>{"recorded"});

  log_.clear();
  const std::size_t requestsBefore = service_.calls().size();
  CycleEnd second = end(scanWithReallocated(19, 1));
  ASSERT_EQ(second.alerts.size(), 1u);
  // Told before the filing sent anything.
  EXPECT_EQ(log_,
            (std::vector<std::string>{
                "recorded", "D: WDC WD10EZEX-08WN4A0: Reallocated sectors rose from 11 to 19 (" +
                                std::to_string(requestsBefore) + " requests)"}));
  ASSERT_TRUE(second.filing);
  EXPECT_GT(service_.calls().size(), requestsBefore);
  // The filing asked the machine for its name (config.json had none); the stored key stood.
  EXPECT_EQ(service_.calls()[0].data["machineName"], "FRONT-DESK-7");
  EXPECT_EQ(service_.calls()[0].data["wkey"], "k1");

  HistoryStore history;
  ASSERT_TRUE(history.latestDriveRow("WD-WCC6Y1234567"));
  EXPECT_EQ(history.latestDriveRow("WD-WCC6Y1234567")->reallocatedSectors, 19);
}

// A scan without drives is still recorded (its battery), never filed; without the filing asked
// for (the console scan without --upload) nothing goes out either.
TEST_F(CycleEndTest, NothingIsFiledWithoutDrivesOrWhenNotAsked) {
  ScanResult noDrives = scanWithReallocated(11, 0);
  noDrives.drives.clear();
  noDrives.battery.exists = true;
  noDrives.battery.capacityPercent = 81;
  EXPECT_FALSE(end(noDrives).filing);
  EXPECT_FALSE(end(scanWithReallocated(11, 1), /*file=*/false).filing);
  EXPECT_TRUE(service_.calls().empty());
  EXPECT_EQ(machine_->asked, 0);
  EXPECT_EQ(log_, (std::vector<std::string>{"recorded", "recorded"}));
  HistoryStore history;
  EXPECT_EQ(history.batterySeries().size(), 1u);
  EXPECT_TRUE(history.latestDriveRow("WD-WCC6Y1234567"));
}

}  // namespace
}  // namespace corvell
