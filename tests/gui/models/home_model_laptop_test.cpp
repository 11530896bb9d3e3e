// The home screen on the stand-in laptop whose PowerShell takes half a second to answer: the
// machine and battery cards come up while the drives are still being asked, and the drives as
// soon as their scan has answered.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "core/cycle/scan_cycle.h"
#include "core/service/account_filing.h"
#include "gui/models/home_model.h"
#include "support/wait_until.h"
#include "platform/windows/windows_scanner.h"
#include "support/account_service.h"
#include "support/timed_laptop.h"

namespace corvell {
namespace {

TEST(HomeOnTheStandInLaptop, TheBatteryAndMachineCardsDoNotWaitForTheDrives) {
  test::FakeAccountService service;
  test::TimedLaptop laptop(0.5, 0.05);
  HomeViewModel model([] { return std::make_shared<WindowsPlatformScanner>(); });
  model.setAttached(true);

  // The cards in the order they were first drawn loaded.
  std::vector<std::string> shown;
  QObject::connect(&model, &HomeViewModel::changed, [&] {
    const HomeState& s = model.state();
    const auto note = [&](bool loaded, const char* card) {
      if (loaded && std::find(shown.begin(), shown.end(), card) == shown.end())
        shown.push_back(card);
    };
    note(s.systemInfoLoaded, "machine");
    note(s.batteryLoaded, "battery");
    note(s.drivesLoaded, "drives");
  });
  int finished = 0;
  QObject::connect(&model, &HomeViewModel::backgroundFinished, [&] { ++finished; });

  model.runScan();
  ASSERT_TRUE(test::waitUntil([&] { return finished > 0; }, std::chrono::seconds(60)));
  EXPECT_EQ(shown, (std::vector<std::string>{"machine", "battery", "drives"}));
  EXPECT_EQ(model.state().drives.size(), 4u);
  EXPECT_TRUE(model.state().battery.exists);
  EXPECT_TRUE(
      test::waitUntil([] { return !reportUploadRunning() && accountFilingsRunning() == 0; }));
}

}  // namespace
}  // namespace corvell
