// The technical, settings and setup widgets offscreen: what they show for their model's state,
// and the navigation they trigger.

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <qcoro/qcorotask.h>
#include <qcoro/qcorotimer.h>

#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTableWidget>
#include <QTest>
#include <QToolButton>
#include <QVBoxLayout>

#include "core/store/config.h"
#include "core/store/history_store.h"
#include "gui/main_window.h"
#include "gui/models/notification_queue.h"
#include "gui/screens/screen_factory.h"
#include "gui/screens/settings_screen.h"
#include "gui/screens/setup_screen.h"
#include "gui/screens/technical_screen.h"
#include "gui/widgets/cards.h"
#include "gui/widgets/trend_chart.h"
#include "platform/windows/windows_machine_queries.h"
#include "support/fake_tools.h"
#include "support/test_support.h"

namespace corvell {
namespace {

using namespace std::chrono_literals;
using test::ScopedEnv;
using test::TempDir;

// Builds screens and cards from hand-made models, configuration and history rows, then reads the
// resulting widgets back by object name or type. The technical tests pass a scan, a speed-test
// function or a history file straight into the view model. The settings and setup tests go through
// a configuration file in a temporary folder, reached by environment variables. Work that finishes
// later is delivered by the Qt event loop, so a test triggers it and then waits on a signal or a
// polling loop before checking. The child() helper returns null when no descendant has both the
// type and the name.
template <typename T>
T* child(QWidget* root, const char* name) {
  return root->findChild<T*>(QString::fromLatin1(name));
}

// The 30 ms suspension is what makes the running state visible: without it the task would finish
// inside the click, and the button would have no moment to show "Running...".
QCoro::Task<std::optional<SpeedTestResult>> slowResult() {
  co_await QCoro::sleepFor(30ms);
  SpeedTestResult r;
  r.sequentialReadMbps = 501.25;
  co_return r;
}

TEST(TechnicalScreenWidget, NoResultShowsTheMutedLineAndNoCards) {
  // nullopt stands for no scan at all, which is a different input from a scan whose drive list is
  // empty.
  TechnicalScreen screen(new TechnicalViewModel(std::nullopt, {}));
  ASSERT_TRUE(child<QLabel>(&screen, "noScanData"));
  EXPECT_EQ(child<QLabel>(&screen, "noScanData")->text(), "No scan data available");
  EXPECT_TRUE(screen.driveCards().empty());
}

TEST(TechnicalScreenWidget, TheSpeedTestButtonIsDisabledWhileItRunsAndTheCardStaysOpen) {
  ScanResult scan;
  DriveInfo d;
  d.letter = "C:";
  d.type = DriveType::nvme;
  d.hasPartition = d.hasFileSystem = true;
  d.physicalDiskNumber = 0;
  // The table's rows come from this fixture, so the 11 rows expected below change with the file.
  d.rawSmartData = Json::parse(test::fixture("smartctl/sata_ssd.json").toStdString());
  d.smartAttributes = test::attributeRows(*d.rawSmartData);
  // A copy that differs in its type alone, so the missing speed-test button on the second card can
  // have no other cause.
  DriveInfo hdd = d;
  hdd.type = DriveType::hdd;
  scan.drives = {d, hdd};
  TechnicalScreen screen(new TechnicalViewModel(scan, [](int, std::int64_t) { return slowResult(); }));
  screen.show();
  ASSERT_EQ(screen.driveCards().size(), 2u);
  DriveTechnicalCard* card = screen.driveCards()[0];
  EXPECT_FALSE(screen.driveCards()[1]->speedTestButton());
  // Opened before the run, so that the later check can tell whether finishing the test folds the
  // card again.
  card->setExpanded(true);
  ASSERT_TRUE(card->speedTestButton());
  EXPECT_EQ(card->speedTestButton()->text(), "Run Speed Test");
  QTableWidget* table = card->findChild<QTableWidget*>("smartTable");
  ASSERT_TRUE(table);
  EXPECT_EQ(table->rowCount(), 11);
  EXPECT_EQ(table->editTriggers(), QAbstractItemView::NoEditTriggers);

  // The spy is connected before the click. Its wait() needs an emission that comes after wait() is
  // called, so a signal sent during the click itself would not end it early.
  QSignalSpy changed(screen.model(), &TechnicalViewModel::cardChanged);
  card->speedTestButton()->click();
  EXPECT_EQ(card->speedTestButton()->text(), "Running...");
  EXPECT_FALSE(card->speedTestButton()->isEnabled());
  ASSERT_TRUE(changed.wait(2000));
  // The card pointer dates from before the run: these checks rely on the screen updating that card
  // in place instead of building a new one.
  EXPECT_TRUE(card->expanded());
  EXPECT_EQ(card->speedTestButton()->text(), "Run Speed Test");
  ASSERT_TRUE(card->findChild<QLabel*>("value_Sequential Read"));
  // 501.25 lies exactly between two one-decimal values, so this also fixes that a half is rounded
  // up, to 501.3.
  EXPECT_EQ(card->findChild<QLabel*>("value_Sequential Read")->text(), "501.3 MB/s");
}

TEST(TechnicalScreenWidget, DrivesWithHistoryShowTheirChartAndTheOthersAMutedLine) {
  TempDir dir;
  const QString path = dir.filePath("history.sqlite");
  // Starting 48 hours back puts the three daily rows at two days ago, one day ago and the present,
  // none of them in the future.
  const Timestamp t0 = std::chrono::system_clock::now() - 48h;
  {
    // The inner scope closes this writing store before the screen opens the same file.
    HistoryStore store(HistoryStore::Mode::readWrite, path);
    for (int day = 0; day < 3; ++day) {
      DriveHistoryRow row;
      row.serial = "S-A";
      row.scannedAt = t0 + day * 24h;
      // Over days 0, 1 and 2 health runs 95, 89, 83 and the sector count 0, 4, 8, which gives the
      // "from 0 to 8" looked for below.
      row.healthPercent = 95 - day * 6;
      row.reallocatedSectors = day * 4;
      BatteryHistoryRow battery;
      battery.battery = "PACK";
      battery.scannedAt = row.scannedAt;
      battery.capacityPercent = 70;
      // The battery row is stored on the last day alone, so its chart has a single point to draw.
      ASSERT_TRUE(store.writeScan({row}, day == 2 ? std::optional(battery) : std::nullopt));
    }
    // A scan stamped a year ahead by a wrong clock: in no chart, in no trend.
    DriveHistoryRow ahead;
    ahead.serial = "S-A";
    ahead.scannedAt = t0 + 365 * 24h;
    ahead.healthPercent = 10;
    // If this row were counted, the trend would end at 40 instead of 8, and the label search below
    // would find nothing.
    ahead.reallocatedSectors = 40;
    ASSERT_TRUE(store.writeScan({ahead}, std::nullopt));
  }
  ScanResult scan;
  DriveInfo withRows;
  withRows.letter = "C:";
  withRows.serialNumber = "S-A";
  withRows.type = DriveType::hdd;
  withRows.issues = {"Drive temperature: 38\u00B0C", "Reallocated sectors: 8"};
  DriveInfo without = withRows;
  // History is matched by serial number. With it emptied, this otherwise identical drive has no
  // rows to claim.
  without.serialNumber.clear();
  scan.drives = {withRows, without};
  scan.battery.exists = true;
  scan.battery.batteryName = "PACK";
  TechnicalScreen screen(new TechnicalViewModel(scan, {}, nullptr, path));
  ASSERT_EQ(screen.driveCards().size(), 2u);

  const auto* chart = screen.driveCards()[0]->findChild<TrendChart*>("historyChart");
  ASSERT_TRUE(chart);
  EXPECT_EQ(chart->series().size(), 3u);
  EXPECT_EQ(chart->bands().good, TrendBands::drive().good);
  // The sector trend is said once, in its own row; a normal temperature is muted information.
  screen.driveCards()[0]->setExpanded(true);
  // Counts the matching labels instead of finding one, so a trend repeated in a second row fails
  // the test.
  int trend = 0;
  for (const QLabel* label : screen.driveCards()[0]->findChildren<QLabel*>())
    if (label->text().contains("Reallocated sectors up from 0 to 8")) ++trend;
  EXPECT_EQ(trend, 1);
  const QList<QLabel*> information = screen.driveCards()[0]->findChildren<QLabel*>("issueInformation");
  // Exactly one: the sector issue of the same drive must not be listed as mere information.
  ASSERT_EQ(information.size(), 1);
  EXPECT_TRUE(information[0]->text().contains("Drive temperature: 38"));
  EXPECT_FALSE(screen.driveCards()[1]->findChild<TrendChart*>());
  ASSERT_TRUE(screen.driveCards()[1]->findChild<QLabel*>("noHistory"));
  EXPECT_EQ(screen.driveCards()[1]->findChild<QLabel*>("noHistory")->text(), "No history yet");

  // One stored row is enough for the battery's chart, on the battery's bands.
  // Found by type: its object name is the card style's "card", like every card's.
  auto* battery = screen.findChild<BatteryTechnicalCard*>();
  ASSERT_TRUE(battery);
  const auto* capacity = battery->findChild<TrendChart*>("historyChart");
  ASSERT_TRUE(capacity);
  EXPECT_EQ(capacity->series().size(), 1u);
  EXPECT_EQ(capacity->bands().caution, TrendBands::battery().caution);
}

TEST(BatteryCardWidget, TheCapacityChartComesUnderTheUnchangedLines) {
  BatteryInfo battery;
  battery.exists = true;
  battery.capacityPercent = 76.4;
  // The card without history serves as the reference: the card with a chart must show the same
  // capacity line.
  const BatteryCard plain(battery);
  EXPECT_FALSE(plain.findChild<TrendChart*>());

  const BatteryCard card(battery, {{std::chrono::system_clock::now(), 76.4}});
  ASSERT_TRUE(card.findChild<QLabel*>("capacityLine"));
  EXPECT_EQ(card.findChild<QLabel*>("capacityLine")->text(), plain.texts().capacityLine);
  const auto* chart = card.findChild<TrendChart*>("capacityChart");
  ASSERT_TRUE(chart);
  EXPECT_EQ(chart->series().size(), 1u);
  EXPECT_EQ(chart->bands().caution, TrendBands::battery().caution);
  // The chart is the card's last row: the lines above it keep their places.
  EXPECT_EQ(card.body()->indexOf(const_cast<TrendChart*>(chart)), card.body()->count() - 1);
}

// Member order matters. The folders and the refused address are built before the ScopedEnv members
// that read them, and since destruction runs in reverse, the variables go before the folders they
// point to.
class ScreenFiles : public ::testing::Test {
 protected:
  TempDir data_;
  TempDir xdg_;
  ScopedEnv dataEnv_{"CORVELL_DATA_DIR", data_.path().toLocal8Bit()};
  ScopedEnv xdgEnv_{"XDG_CONFIG_HOME", xdg_.path().toLocal8Bit()};
  // Nothing answers: the network check fails, which counts as outside the maker's network.
  const QByteArray nowhere_ = QByteArray("http://127.0.0.1:") + QByteArray::number(test::refusedPort());
  ScopedEnv echo_{"CORVELL_IP_ECHO_URL", nowhere_};
  ScopedEnv site_{"CORVELL_KELO_SITE_URL", nowhere_};
  ScopedEnv api_{"CORVELL_KELO_API_URL", nowhere_};
};

TEST_F(ScreenFiles, OpeningSettingsShowsTheStoredValuesAndWritesNothing) {
  CVConfig stored;
  stored.email = "ann@example.com";
  stored.autoStart = false;
  stored.theme = "dark";
  stored.alertsEnabled = false;
  stored.wkey = "machine-key";
  stored.save();
  // Taken as raw bytes, so even a rewrite with equal values but another layout would show.
  const QByteArray before = test::readFile(data_.filePath("config.json"));
  NotificationQueue notifications;
  // No login entry: the switch shows that, whatever was stored.
  SettingsScreen screen(new SettingsViewModel(&notifications, {}, [](bool) { return std::string(); },
                                             [] { return false; }));
  screen.show();
  EXPECT_EQ(child<QLineEdit>(&screen, "emailInput")->text(), "ann@example.com");
  EXPECT_FALSE(child<QCheckBox>(&screen, "autoStartSwitch")->isChecked());
  EXPECT_TRUE(child<QCheckBox>(&screen, "darkModeSwitch")->isChecked());
  EXPECT_FALSE(child<QCheckBox>(&screen, "alertsSwitch")->isChecked());
  // While the network check runs the tag section says so; a failed check hides it.
  EXPECT_FALSE(child<QLineEdit>(&screen, "bhTagInput")->isVisibleTo(&screen));
  // Connected before the event loop next runs, so a result delivered through the loop cannot slip
  // past the spy.
  QSignalSpy changed(screen.model(), &SettingsViewModel::changed);
  ASSERT_TRUE(changed.wait(5000));
  EXPECT_EQ(screen.model()->state().onMakerNetwork, false);
  EXPECT_FALSE(child<QCheckBox>(&screen, "testModeSwitch")->isVisibleTo(&screen));
  EXPECT_FALSE(child<QLineEdit>(&screen, "bhTagInput")->isVisibleTo(&screen));
  EXPECT_EQ(test::readFile(data_.filePath("config.json")), before);

  // The alert switch is saved with the form, like the switches beside it.
  QCheckBox* alerts = child<QCheckBox>(&screen, "alertsSwitch");
  EXPECT_EQ(alerts->text(), "Alert me when a drive gets worse");
  // The click changes the form alone; the file must stay byte for byte the same until Save.
  alerts->click();
  EXPECT_EQ(test::readFile(data_.filePath("config.json")), before);
  // Another writer changes the file while the form is open. Save has to apply the form's fields to
  // the current file: writing back the configuration read at opening would lose DESK-1.
  CVConfig::update([](CVConfig& c) { c.machineName = "DESK-1"; });  // a scan meanwhile
  child<QPushButton>(&screen, "saveButton")->click();
  const CVConfig saved = CVConfig::load();
  EXPECT_TRUE(saved.alertsEnabled);
  EXPECT_EQ(saved.wkey, "machine-key");
  EXPECT_EQ(saved.machineName, "DESK-1");
  EXPECT_EQ(saved.theme, "dark");
}

TEST_F(ScreenFiles, GetStartedPressedTwiceReplacesSetupWithHomeOnce) {
  test::FakeTools tools({"powershell.exe"});
  MainWindow window;
  int homes = 0;
  auto* model =
      new SetupViewModel(&window.notifications(), std::make_shared<WindowsMachineQueries>());
  window.setRootPage(new SetupScreen(model, [&] {
    ++homes;
    auto* home = new QWidget;
    home->setObjectName("home");
    window.setRootPage(home);
  }));
  // Kept now, because currentPage() will be the home page once the callback has run.
  auto* setup = window.currentPage();
  QLineEdit* tag = child<QLineEdit>(setup, "bhTagInput");
  QTest::keyClicks(tag, "AB-0042");
  QPushButton* button = child<QPushButton>(setup, "getStartedButton");
  QTest::mouseClick(button, Qt::LeftButton);
  EXPECT_FALSE(button->isEnabled());
  // A disabled button ignores the mouse, so this second press must not start a second submission.
  QTest::mouseClick(button, Qt::LeftButton);
  // Polls for up to 200 times 10 ms, about 2 s. The 20 ms afterwards leave room for a wrongly
  // repeated callback to be counted.
  for (int i = 0; i < 200 && homes == 0; ++i) QTest::qWait(10);
  QTest::qWait(20);
  EXPECT_EQ(homes, 1);
  EXPECT_EQ(window.currentPage()->objectName(), "home");
  // AB-0042 is stored as 0042: the prefix goes and the leading zeros stay, so the tag has to be
  // handled as text, not as a number.
  EXPECT_EQ(CVConfig::load().bhTag, "0042");
}

}  // namespace
}  // namespace corvell
