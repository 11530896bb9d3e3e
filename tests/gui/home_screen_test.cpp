// The home screen as a user meets it, offscreen: the real window on the stand-in Windows machine
// with loopback account and report services, and the screen going away mid-scan.

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <qcoro/qcorotimer.h>

#include <QLabel>
#include <QSignalSpy>
#include <QTest>
#include <QToolButton>
#include <mutex>
#include <nlohmann/json.hpp>

#include "core/store/config.h"
#include "gui/main_window.h"
#include "gui/models/home_model.h"
#include "gui/models/tray_events.h"
#include "gui/screens/home_screen.h"
#include "gui/screens/screen_factory.h"
#include "gui/widgets/cards.h"
#include "gui/widgets/health_icon.h"
#include "platform/windows/windows_machine_queries.h"
#include "platform/windows/windows_scanner.h"
#include "support/fixture_machine.h"
#include "support/wait_until.h"

namespace corvell {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using namespace std::chrono_literals;

std::vector<std::string> labelTexts(QWidget* root, const QString& objectName) {
  std::vector<std::string> texts;
  for (QLabel* label : root->findChildren<QLabel*>(objectName))
    texts.push_back(label->text().toStdString());
  return texts;
}

TEST(HomeScreenOnTheStandInMachine, ShowsFilesAndKeepsASettingSavedMeanwhile) {
  test::FixtureMachine machine;
  std::mutex mutex;
  std::vector<std::string> calls;
  int reportPosts = 0;
  test::LoopbackServer server;
  const QString configPath = QDir(machine.dataDir()).filePath("config.json");
  const auto record = [&](const httplib::Request& req) {
    std::lock_guard lock(mutex);
    calls.push_back(req.path.substr(req.path.rfind('/') + 1));
  };
  server.server().Get("/index.php/api/saveComputer", [&](const auto& req, auto& res) {
    record(req);
    // The user saves a setting while the scan files its records.
    auto config = nlohmann::ordered_json::parse(test::readFile(configPath).toStdString());
    config["theme"] = "dark";
    test::writeFile(configPath, QByteArray::fromStdString(config.dump()));
    res.set_content(R"({"success":true,"id_computer":{"id":4711}})", "application/json");
  });
  server.server().Get("/index.php/api/saveComputerRecord", [&](const auto& req, auto& res) {
    record(req);
    res.set_content(R"({"success":true})", "application/json");
  });
  server.server().Get("/index.php/api/saveBattery", [&](const auto& req, auto& res) {
    record(req);
    res.set_content(R"({"success":true,"batteryId":"31"})", "application/json");
  });
  server.server().Post(R"(/index.php/api/(\w+))", [&](const auto& req, auto& res) {
    record(req);
    res.set_content(R"({"success":true})", "application/json");
  });
  server.server().Post("/api/cv3/assessment-report", [&](const auto& req, auto& res) {
    std::lock_guard lock(mutex);
    ++reportPosts;
    auto body = nlohmann::json::parse(req.body);
    nlohmann::json ids = nlohmann::json::array();
    for (const auto& r : body["reports"]) ids.push_back(r["reportId"]);
    res.set_content(nlohmann::json{{"success", true}, {"confirmedIds", ids}}.dump(), "application/json");
  });
  server.start();
  test::ScopedEnv records("CORVELL_KELO_RECORDS_URL", server.baseUrl().toLocal8Bit());
  test::ScopedEnv reports("CORVELL_REPORT_URL", server.baseUrl().toLocal8Bit());
  // Not shorter: the 5 s laptop-model query must not run out while a loaded machine starts the
  // stand-in tool.
  test::ScopedTimeScale fast(0.2);
  test::writeFile(configPath, R"({"email":"ann@example.com","phone":"555","bhTag":"48213"})");

  MainWindow window;
  auto* model = new HomeViewModel([] { return std::make_shared<WindowsPlatformScanner>(); },
                                  std::make_shared<WindowsMachineQueries>());
  QSignalSpy background(model, &HomeViewModel::backgroundFinished);
  auto* screen = new HomeScreen(model, nullptr, {});
  window.setRootPage(screen);
  window.show();
  ASSERT_TRUE(background.wait(60000));

  EXPECT_THAT(labelTexts(screen, "driveTitle"), ElementsAre("No partition", "C:", "D:", "E:", "F:"));
  std::vector<std::string> health;
  for (auto* icon : screen->findChildren<HealthIcon*>()) health.push_back(icon->text().toStdString());
  // Five drives as the console scan rates them, then the battery.
  EXPECT_THAT(health, ElementsAre("Unknown", "98%", "74%", "100%", "93%", "82%"));
  EXPECT_THAT(labelTexts(screen, "uploadStatus"),
              ElementsAre("\u2601\uFE0F Updated 5 drives + battery to your Brenholt account"));
  ASSERT_EQ(labelTexts(screen, "lastScanned").size(), 1u);
  EXPECT_THAT(labelTexts(screen, "lastScanned")[0], HasSubstr("Last scanned: "));

  std::lock_guard lock(mutex);
  EXPECT_GE(reportPosts, 1);
  ASSERT_GE(calls.size(), 4u);
  EXPECT_EQ(calls.front(), "saveComputer");
  EXPECT_EQ(std::count(calls.begin(), calls.end(), "saveComputerRecord"), 5);
  EXPECT_THAT(std::vector<std::string>(calls.end() - 4, calls.end()),
              ElementsAre("saveBattery", "saveBatteryRecord", "saveLaptopModel", "saveBatteryModel"));
  // The key and name the filing created, and the user's change made meanwhile, are all on disk.
  const CVConfig saved = CVConfig::load();
  EXPECT_EQ(saved.theme, QStringLiteral("dark"));
  EXPECT_TRUE(saved.wkey && !saved.wkey->isEmpty());
  EXPECT_EQ(saved.machineName, QString::fromLatin1(test::FixtureMachine::kName));
}

// A machine that takes its time answering, so the screen can go away in the middle.
class SlowScanner : public PlatformScanner {
 public:
  QCoro::Task<DriveScan> scanDrives() override {
    co_await QCoro::sleepFor(std::chrono::milliseconds(100));
    DriveInfo d;
    d.letter = "C:";
    d.hasPartition = d.hasFileSystem = true;
    d.capacityBytes = 100;
    d.freeBytes = 50;
    d.healthPercent = 95.0;
    DriveScan scan;
    scan.drives = {d};
    scan.machineName = "PC";
    co_return scan;
  }
  QCoro::Task<SystemInfo> scanSystemInfo() override {
    co_await QCoro::sleepFor(std::chrono::milliseconds(150));
    co_return SystemInfo{};
  }
  QCoro::Task<BatteryInfo> scanBattery() override {
    co_await QCoro::sleepFor(std::chrono::milliseconds(50));
    co_return BatteryInfo::none();
  }
  QCoro::Task<std::vector<DriveInfo>> runBenchmarks(
      std::vector<DriveInfo> drives, std::function<void(std::size_t, const DriveInfo&)>) override {
    co_await QCoro::sleepFor(std::chrono::milliseconds(100));
    co_return drives;
  }
};

TEST(HomeScreenLifetime, LeavingMidScanOrMidBenchmarkTouchesNothingAfterwards) {
  test::TempDir data;
  test::ScopedEnv dataEnv("CORVELL_DATA_DIR", data.path().toLocal8Bit());
  test::ScopedEnv records("CORVELL_KELO_RECORDS_URL",
                          "http://127.0.0.1:" + QByteArray::number(test::refusedPort()));
  for (int leaveAfterMs : {20, 130, 260}) {
    MainWindow window;
    auto* model = new HomeViewModel([] { return std::make_shared<SlowScanner>(); });
    window.setRootPage(new HomeScreen(model, nullptr, {}));
    window.show();
    QTest::qWait(leaveAfterMs);
    // Another screen replaces home (as setup does), while its tasks still wait.
    window.setRootPage(new QWidget);
    QTest::qWait(400);
  }
}

TEST(HomeScreenControls, RefreshIsASpinnerWhileScanningAndTheKeysScan) {
  test::TempDir data;
  test::ScopedEnv dataEnv("CORVELL_DATA_DIR", data.path().toLocal8Bit());
  MainWindow window;
  auto* model = new HomeViewModel([] { return std::make_shared<SlowScanner>(); });
  QSignalSpy started(model, &HomeViewModel::scanStarted);
  QSignalSpy finished(model, &HomeViewModel::scanFinished);
  auto* screen = new HomeScreen(model, nullptr, {});
  window.setRootPage(screen);
  window.show();
  ASSERT_TRUE(test::waitUntil([&] { return started.count() == 1; }, 5s)) << started.count();
  auto* refresh = screen->findChild<QToolButton*>("refreshButton");
  EXPECT_FALSE(refresh->isVisible());
  // A second request while scanning (button, tray) does nothing.
  scanNowNotifier().set(!scanNowNotifier().value());
  ASSERT_TRUE(finished.wait(2000));
  EXPECT_EQ(started.count(), 1);
  EXPECT_TRUE(refresh->isVisible());
  EXPECT_THAT(labelTexts(screen, "driveTitle"), ElementsAre("C:"));

  QTest::keyClick(&window, Qt::Key_F5);
  EXPECT_EQ(started.count(), 2);
  ASSERT_TRUE(finished.wait(2000));
  QTest::keyClick(&window, Qt::Key_R, Qt::ControlModifier);
  EXPECT_EQ(started.count(), 3);
  ASSERT_TRUE(finished.wait(2000));
  scanNowNotifier().set(!scanNowNotifier().value());
  EXPECT_EQ(started.count(), 4);
  ASSERT_TRUE(finished.wait(2000));
}

// A home screen whose "Last scanned" counts from a clock the test moves, after one finished scan,
// with the services refused and time running twenty times faster.
class LastScanned : public ::testing::Test {
 protected:
  void SetUp() override {
    screen_->setClock([this] {
      ++clockReads_;
      return now_;
    });
    window_.setRootPage(screen_);
  }
  std::vector<std::string> text() const { return labelTexts(screen_, "lastScanned"); }
  // Waits until "Last scanned" says `expected`; true when it did.
  ::testing::AssertionResult comesToSay(const std::string& expected) const {
    if (test::waitUntil([&] { return text() == std::vector<std::string>{expected}; }, 5s))
      return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << ::testing::PrintToString(text());
  }

  test::TempDir data_;
  test::ScopedEnv dataEnv_{"CORVELL_DATA_DIR", data_.path().toLocal8Bit()};
  test::ScopedTimeScale fast_{0.05};
  QByteArray refused_ = "http://127.0.0.1:" + QByteArray::number(test::refusedPort());
  test::ScopedEnv api_{"CORVELL_KELO_API_URL", refused_};
  test::ScopedEnv records_{"CORVELL_KELO_RECORDS_URL", refused_};
  MainWindow window_;
  HomeViewModel* model_ = new HomeViewModel([] { return std::make_shared<SlowScanner>(); });
  QSignalSpy background_{model_, &HomeViewModel::backgroundFinished};
  HomeScreen* screen_ = new HomeScreen(model_, nullptr, {});
  Timestamp now_ = std::chrono::system_clock::now();
  int clockReads_ = 0;
};

// "Last scanned" keeps counting while the screen is seen, without a rebuild.
TEST_F(LastScanned, KeepsCounting) {
  window_.show();
  ASSERT_TRUE(background_.wait(5000));
  EXPECT_THAT(text(), ElementsAre("Last scanned: 0s ago"));
  int rebuilds = 0;
  QObject::connect(model_, &HomeViewModel::changed, [&] { ++rebuilds; });
  now_ += std::chrono::seconds(75);
  EXPECT_TRUE(comesToSay("Last scanned: 1m ago"));
  now_ += std::chrono::hours(2);
  EXPECT_TRUE(comesToSay("Last scanned: 2h ago"));
  EXPECT_EQ(rebuilds, 0);
}

// Shown minimised (where there is no notification area to hide in), the screen does not tick;
// restored, it catches up at once and counts again.
TEST_F(LastScanned, RestsWhileTheWindowIsMinimised) {
  window_.showMinimized();
  ASSERT_TRUE(background_.wait(5000));
  EXPECT_THAT(text(), ElementsAre("Last scanned: 0s ago"));
  now_ += std::chrono::seconds(75);
  const int readsBefore = clockReads_;
  QTest::qWait(300);  // six of the ticks a shown screen would make
  EXPECT_EQ(clockReads_, readsBefore);
  EXPECT_THAT(text(), ElementsAre("Last scanned: 0s ago"));

  window_.showNormal();
  EXPECT_THAT(text(), ElementsAre("Last scanned: 1m ago"));
  now_ += std::chrono::hours(2);
  EXPECT_TRUE(comesToSay("Last scanned: 2h ago"));

  // Minimised again: quiet again.
  window_.showMinimized();
  const int readsMinimised = clockReads_;
  QTest::qWait(300);
  EXPECT_EQ(clockReads_, readsMinimised);
}

// Where nothing outside the window can end the program, the home screen offers "Quit".
TEST(HomeScreenControls, QuitIsOfferedOnlyWithoutANotificationArea) {
  test::TempDir data;
  test::ScopedEnv dataEnv("CORVELL_DATA_DIR", data.path().toLocal8Bit());
  for (const bool tray : {true, false}) {
    SCOPED_TRACE(tray);
    MainWindow window;
    std::vector<int> quits;
    ScreenServices services;
    services.quit = [&quits](int code) { quits.push_back(code); };
    services.notificationArea = [tray] { return tray; };
    const ScreenFactory screens = makeScreenFactory(
        window, [] { return std::make_shared<SlowScanner>(); }, services);
    window.setRootPage(screens.home());
    auto* quit = window.findChild<QToolButton*>("quitButton");
    EXPECT_EQ(quit != nullptr, !tray);
    if (quit) {
      EXPECT_EQ(quit->toolTip(), "Quit");
      quit->click();
      EXPECT_EQ(quits, std::vector<int>{0});
    }
  }
}

}  // namespace
}  // namespace corvell
