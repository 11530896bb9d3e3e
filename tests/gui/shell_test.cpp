// The desktop program in-process, offscreen: window behaviour, tray, start-up order, themes,
// and two real copies of the executable.

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <qcoro/qcorotask.h>

#include <QApplication>
#include <QCryptographicHash>
#include <QProcess>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTest>
#include <atomic>
#include <condition_variable>
#include <mutex>

#include "core/base/data_files.h"
#include "core/service/updater_service.h"
#include "gui/corvell_app.h"
#include "gui/desktop_program.h"
#include "gui/main_window.h"
#include "gui/models/notification_queue.h"
#include "gui/models/theme_mode.h"
#include "gui/models/tray_events.h"
#include "gui/os/instance_lock.h"
#include "gui/os/show_channel.h"
#include "gui/theme/app_theme.h"
#include "gui/tray_icon.h"
#include "support/fake_tools.h"
#include "support/idle_flood.h"
#include "support/scripted_installer.h"
#include "support/test_support.h"
#include "support/update_signer.h"
#include "support/wait_until.h"

namespace corvell {
namespace {

using namespace std::chrono_literals;

using ::testing::ElementsAre;

// Drives the desktop program in two ways. DesktopTest builds it inside the test process with a
// fixed lock, empty pages, a recorded exit code and a loopback update server, while the later
// tests launch the real executable. In-process tests call makeProgram, then ensureSingleInstance,
// then startUp, and let the event loop run until the state they need appears. The update server
// answers on its own thread and can hold its manifest back, which freezes a start in its launch
// check. Ports come from freePort, which lets the system pick one and gives it up on return, so it
// is free but not reserved.
quint16 freePort() {
  QTcpServer probe;
  probe.listen(QHostAddress::LocalHost, 0);
  return probe.serverPort();
}

// Answers with the state it was given and takes no real lock, so a test can play a first copy, or
// a system where the lock gives no answer, without touching other programs.
class FixedLock : public InstanceLock {
 public:
  explicit FixedLock(InstanceLockState state) : state_(state) {}
  InstanceLockState state() const override { return state_; }

 private:
  InstanceLockState state_;
};

QWidget* labelledPage(const char* name) {
  auto* page = new QWidget;
  // The object name is how the tests recognise which page the window is showing.
  page->setObjectName(QString::fromLatin1(name));
  return page;
}

// Everything a started program needs around it: its own data folder, port, and a loopback
// "update bucket" whose manifest answer the test can hold back.
class DesktopTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A start shows every file problem said so far in the process: only this test's count.
    testing::clearDataProblems();
    // Runs on the server's thread. It notes that the question has arrived before it waits, so a
    // test can tell that the launch check is under way while the answer is still held.
    server.server().Get("/cv3/updates/version.json", [this](const auto&, auto& res) {
      std::unique_lock lock(mutex);
      manifestAsked = true;
      // wait() gives up the mutex while it sleeps, which lets release() take it. With holdManifest
      // false the condition already holds and the answer goes out at once.
      released.wait(lock, [this] { return !holdManifest; });
      res.set_content(manifest, "application/json");
    });
    server.server().Get("/cv3/updates/version.json.sig", [this](const auto&, auto& res) {
      std::lock_guard lock(mutex);
      // Signed when asked for, so a test that replaces the manifest before startUp gets a
      // signature that fits the new text.
      res.set_content(signer.sign(manifest), "text/plain");
    });
    server.start();
    // Set here and not in a member initializer because the address is known only after the server
    // has started.
    bucket = std::make_unique<test::ScopedEnv>("CORVELL_UPDATE_BUCKET_URL",
                                               server.baseUrl().toLocal8Bit());
  }
  // Frees a handler that is still waiting when a test ends, as after the quit during the launch
  // check; otherwise the server's thread would stay blocked while the fixture is taken down.
  void TearDown() override { release(); }

  void release() {
    {
      // The flag changes under the mutex, so the handler cannot miss the change between testing
      // its condition and going to sleep.
      std::lock_guard lock(mutex);
      holdManifest = false;
    }
    released.notify_all();
  }

  // `tray`: whether the desktop has a notification area (offscreen has none).
  std::unique_ptr<DesktopProgram> makeProgram(DesktopOptions options = {}, bool tray = false) {
    // The third entry of the factory is left null: these tests route to home or setup and must not
    // open the screen behind it.
    auto screens = [](MainWindow&) {
      return ScreenFactory{[] { return labelledPage("home"); },
                           [] { return labelledPage("setup"); }, nullptr};
    };
    // The lock counts as acquired, so this program takes itself for the first copy whatever else
    // runs on the machine.
    auto program = std::make_unique<DesktopProgram>(
        *qApp, options, std::make_unique<FixedLock>(InstanceLockState::acquired), screens);
    // Records the code in place of ending the process, which here is the test runner itself.
    program->setExitHandler([this](int code) { exitCodes.push_back(code); });
    program->setNotificationAreaProbe([tray] { return tray; });
    return program;
  }

  test::TempDir data;
  test::ScopedEnv dataEnv{"CORVELL_DATA_DIR", data.path().toLocal8Bit()};
  // A first start sets up the login entry: in the test's folder.
  test::ScopedEnv xdgEnv{"XDG_CONFIG_HOME", data.path().toLocal8Bit()};
  // A port of its own for each test keeps a running copy of the program, or a test run beside this
  // one, from receiving its show requests.
  test::ScopedEnv portEnv{"CORVELL_INSTANCE_PORT", QByteArray::number(freePort())};
  // The address check fails at once: the route goes home.
  test::ScopedEnv echoEnv{"CORVELL_IP_ECHO_URL",
                          "http://127.0.0.1:" + QByteArray::number(test::refusedPort())};
  // What the server's thread reads lives longer than the server.
  std::mutex mutex;
  std::condition_variable released;
  bool holdManifest = false;
  bool manifestAsked = false;
  test::UpdateSigner signer;
  // This version leads to no update notice, which the second start in the update-result test
  // relies on. Tests that need an update replace the text before startUp, since the launch check
  // reads it from then on.
  std::string manifest = test::manifestOf(R"("version":"3.0.55","url":"u")");
  test::LoopbackServer server;
  std::unique_ptr<test::ScopedEnv> bucket;
  // Empty means the program has not asked to exit; comparing with {0} asks for one clean exit and
  // no other code before it.
  std::vector<int> exitCodes;
};

TEST_F(DesktopTest, TrayMenuAndToolTip) {
  auto program = makeProgram();
  ASSERT_TRUE(program->ensureSingleInstance());
  program->startUp();
  // startUp returns before the start is complete. The rest runs in the event loop, so a spy made
  // after the call still sees started.
  QSignalSpy started(program.get(), &DesktopProgram::started);
  ASSERT_TRUE(started.wait(5000));
  TrayIcon* tray = program->tray();
  EXPECT_EQ(tray->icon().toolTip(), QStringLiteral("Corvell — Running"));
  EXPECT_FALSE(tray->icon().icon().isNull());
  // Separators become "|", so one comparison covers the entries, their order and their grouping.
  std::vector<std::string> entries;
  for (QAction* action : tray->menu().actions())
    entries.push_back(action->isSeparator() ? "|" : action->text().toStdString());
  EXPECT_THAT(entries, ElementsAre("Open Corvell", "Scan Now", "|", "Quit"));

  int scans = 0;
  // The notifier is reached through a global function and the listener refers to a local counter,
  // so it has to be removed before the test returns.
  const auto id = scanNowNotifier().addListener([&] { ++scans; });
  tray->scanNowAction()->trigger();
  tray->scanNowAction()->trigger();
  scanNowNotifier().removeListener(id);
  // Two triggers give two scan requests: they are not merged, unlike the show requests in the next
  // test.
  EXPECT_EQ(scans, 2);
}

TEST_F(DesktopTest, ClosingOrMinimisingHidesAndTheTrayBringsTheSameScreenBack) {
  auto program = makeProgram({}, /*tray=*/true);
  ASSERT_TRUE(program->ensureSingleInstance());
  program->startUp();
  MainWindow* window = program->window();
  // shell() can still be null while the start is under way, so it is tested before routed() is
  // asked.
  ASSERT_TRUE(test::waitUntil(
      [&] { return window->isVisible() && program->shell() && program->shell()->routed(); }, 5s));
  // Kept for comparison after the window returns: the same pointer shows that the page was
  // preserved and not built anew.
  QWidget* screen = window->currentPage();
  EXPECT_EQ(screen->objectName(), QStringLiteral("home"));
  EXPECT_EQ(window->size(), MainWindow::kInitialSize);
  EXPECT_EQ(window->minimumSize(), MainWindow::kMinimumSize);
  EXPECT_EQ(window->windowTitle(), QStringLiteral("Corvell"));

  window->close();
  EXPECT_FALSE(window->isVisible());
  // With a notification area, closing the window hides it and must not end the program.
  EXPECT_TRUE(exitCodes.empty());

  program->tray()->openAction()->trigger();
  ASSERT_TRUE(test::waitUntil([&] { return window->isVisible(); }, 5s));
  EXPECT_EQ(window->currentPage(), screen);

  window->showMinimized();
  ASSERT_TRUE(test::waitUntil([&] { return !window->isVisible(); }, 5s));
  program->tray()->handleEvent(QStringLiteral("click"));
  ASSERT_TRUE(test::waitUntil([&] { return window->isVisible(); }, 5s));
  // Being visible is not enough, since a minimised window counts as visible in Qt; the minimised
  // state has to be gone as well.
  EXPECT_FALSE(window->windowState() & Qt::WindowMinimized);

  // Several show requests in one turn: one show.
  window->hide();
  // Emitted directly, without a socket, so both requests surely fall in the same turn of the event
  // loop.
  emit program->showListener()->showRequested();
  emit program->showListener()->showRequested();
  ASSERT_TRUE(test::waitUntil([&] { return window->isVisible(); }, 5s));

  program->tray()->quitAction()->trigger();
  ASSERT_TRUE(test::waitUntil([&] { return exitCodes == std::vector<int>{0}; }, 5s))
      << ::testing::PrintToString(exitCodes);
  EXPECT_FALSE(window->isVisible());
  EXPECT_FALSE(program->tray()->icon().isVisible());
}

TEST_F(DesktopTest, WhileTheLaunchCheckWaitsTheTrayIsThereAndTheWindowIsNot) {
  {
    std::lock_guard lock(mutex);
    holdManifest = true;
  }
  DesktopOptions options;
  options.minimized = true;
  auto program = makeProgram(options);
  ASSERT_TRUE(program->ensureSingleInstance());
  program->startUp();
  // From here the launch check is known to be waiting for its answer, so what follows describes
  // that state and not an earlier one.
  ASSERT_TRUE(test::waitUntil([&] { return manifestAsked; }, 3s));
  ASSERT_NE(program->tray(), nullptr);
  EXPECT_FALSE(program->window()->isVisible());
  // A second start asks for the window meanwhile: it wins over --minimized.
  EXPECT_EQ(sendShowRequest(instancePort()), std::nullopt);
  // The listener lives on this thread, so the request is taken in during this wait. The window
  // must still stay hidden: the request is kept until the launch check is over.
  QTest::qWait(100);
  EXPECT_FALSE(program->window()->isVisible());
  release();
  ASSERT_TRUE(test::waitUntil([&] { return program->window()->isVisible(); }, 5s));
}

TEST_F(DesktopTest, MinimizedStartStaysInTheTrayUntilClicked) {
  // Unknown arguments are passed over, before and after the known one, and do not stop the start.
  DesktopOptions options = DesktopOptions::parse({"corvell", "--bogus", "--minimized", "-x"});
  EXPECT_TRUE(options.minimized);
  auto program = makeProgram(options, /*tray=*/true);
  ASSERT_TRUE(program->ensureSingleInstance());
  program->startUp();
  QSignalSpy started(program.get(), &DesktopProgram::started);
  ASSERT_TRUE(started.wait(5000));
  // The start is complete at this point, so the window is hidden by choice and not because it has
  // yet to appear.
  EXPECT_FALSE(program->window()->isVisible());
  program->tray()->handleEvent(QStringLiteral("click"));
  ASSERT_TRUE(test::waitUntil([&] { return program->window()->isVisible(); }, 5s));
}

TEST_F(DesktopTest, QuitDuringTheLaunchCheckEndsStartUpThere) {
  {
    std::lock_guard lock(mutex);
    holdManifest = true;
  }
  auto program = makeProgram();
  ASSERT_TRUE(program->ensureSingleInstance());
  program->startUp();
  ASSERT_TRUE(test::waitUntil([&] { return manifestAsked; }, 3s));
  program->tray()->quitAction()->trigger();
  // The manifest is still held back here: quitting must not wait for the update server to answer.
  ASSERT_TRUE(test::waitUntil([&] { return exitCodes == std::vector<int>{0}; }, 3s))
      << ::testing::PrintToString(exitCodes);
  EXPECT_FALSE(program->window()->isVisible());
  // No shell means that the start did not carry on behind the quit.
  EXPECT_EQ(program->shell(), nullptr);
}

TEST_F(DesktopTest, ASquattedPortStillStartsAndSaysSo) {
  QTcpServer squatter;
  // The port is taken before the program tries it, by something that does not speak the show
  // protocol.
  ASSERT_TRUE(squatter.listen(QHostAddress::LocalHost, instancePort()));
  auto program = makeProgram();
  ::testing::internal::CaptureStdout();
  // Holding the lock settles that this is the first copy. The taken port costs it the show
  // requests, not the start.
  EXPECT_TRUE(program->ensureSingleInstance());
  EXPECT_THAT(::testing::internal::GetCapturedStdout(), ::testing::HasSubstr("[Instance] Port "));
  EXPECT_FALSE(program->showListener()->isListening());

  // Without the lock the port decides, as before: another copy is asked to show itself.
  auto unlocked = std::make_unique<DesktopProgram>(
      *qApp, DesktopOptions{}, std::make_unique<FixedLock>(InstanceLockState::unknown),
      DesktopProgram::Screens{});
  // With the lock state unknown, an occupied port is read as a running copy, so this one gives
  // way, whoever really holds the port.
  EXPECT_FALSE(unlocked->ensureSingleInstance());
}

// An installed program whose installer takes the update the manifest offers at launch.
TEST_F(DesktopTest, AnUpdateAtLaunchEndsTheProgramThroughTheCleanQuit) {
  manifest = test::manifestOf(R"("version":"3.1.0","url":"https://x/p.msi")");
  auto installer = std::make_shared<test::ScriptedInstaller>();
  auto program = makeProgram();
  // Set before startUp, because the launch check hands the update over during the start.
  program->setInstaller(installer);
  ASSERT_TRUE(program->ensureSingleInstance());
  program->startUp();
  ASSERT_TRUE(test::waitUntil([&] { return exitCodes == std::vector<int>{0}; }, 10s))
      << ::testing::PrintToString(exitCodes);
  // One entry, so the update was handed over once, with the channel and the version the manifest
  // offered.
  EXPECT_EQ(installer->requests, std::vector<std::string>{"production 3.1.0"});
  EXPECT_FALSE(program->window()->isVisible());
  EXPECT_FALSE(program->tray()->icon().isVisible());
  // The program ended before it built its shell, so no page was opened for a program about to be
  // replaced.
  EXPECT_EQ(program->shell(), nullptr);
}

// An update the installer refuses: the program stays, and says why once its window is up.
TEST_F(DesktopTest, AnUpdateTheSystemRefusesLeavesTheProgramRunningAndSaysWhy) {
  manifest = test::manifestOf(R"("version":"3.1.0","url":"https://x/p.msi")");
  auto installer = std::make_shared<test::ScriptedInstaller>();
  // The installer's sentence is expected unchanged after "Update 3.1.0 was not installed: ".
  installer->refusal = QStringLiteral("Windows did not start Corvell's update service (Windows "
                                      "error 1058).");
  auto program = makeProgram();
  program->setInstaller(installer);
  ASSERT_TRUE(program->ensureSingleInstance());
  program->startUp();
  QSignalSpy started(program.get(), &DesktopProgram::started);
  // A refused update must not stop the start, so started still has to arrive.
  ASSERT_TRUE(started.wait(10000));
  EXPECT_TRUE(exitCodes.empty());
  ASSERT_NE(program->shell(), nullptr);
  const auto& shown = program->window()->notifications().current();
  ASSERT_TRUE(shown.has_value());
  EXPECT_EQ(shown->text, QStringLiteral("Update 3.1.0 was not installed: Windows did not start "
                                        "Corvell's update service (Windows error 1058)."));
  // Cleared so that the failure does not carry over into later tests in the same process.
  testing::forgetHandoverFailure();
}

// What the update service did while this program was not running (it may have been started again
// by it) is told once, in the window.
TEST_F(DesktopTest, TheUpdateServicesResultIsToldOnceAtStart) {
  test::TempDir programFolder;
  auto installer = std::make_shared<test::ScriptedInstaller>();
  // The file lies outside the data folder and outlives both passes of the loop, so the second
  // start finds the folder as the first one left it.
  installer->resultPath = programFolder.filePath("update-result.json");
  const UpdateResult installed{"production", "3.1.0", true, "", 0,
                               std::chrono::system_clock::now(), true};
  test::writeFile(installer->resultPath, QByteArray::fromStdString(formatUpdateResult(installed)));
  // The first pass has to tell the result and the second has to keep quiet about it.
  for (const bool first : {true, false}) {
    auto program = makeProgram();
    program->setInstaller(installer);
    ASSERT_TRUE(program->ensureSingleInstance());
    ::testing::internal::CaptureStdout();
    program->startUp();
    QSignalSpy started(program.get(), &DesktopProgram::started);
    // Kept in a variable so that the capture of standard output is ended before an assertion can
    // leave the test.
    const bool up = started.wait(10000);
    const std::string said = ::testing::internal::GetCapturedStdout();
    ASSERT_TRUE(up);
    const auto& shown = program->window()->notifications().current();
    if (first) {
      ASSERT_TRUE(shown.has_value());
      EXPECT_EQ(shown->text, QStringLiteral("Updated to 3.1.0"));
      EXPECT_THAT(said, ::testing::HasSubstr("[Updater] Updated to 3.1.0\n"));
    } else {
      EXPECT_FALSE(shown.has_value());
    }
  }
  testing::forgetToldUpdateResult();
}

TEST_F(DesktopTest, ABrokenConfigurationStartsAndIsLeftAsItWas) {
  // Cut off inside a string, as after an interrupted write, so it cannot be parsed as JSON.
  const QByteArray broken = "{\"email\": \"ann@exa";
  test::writeFile(data.filePath("config.json"), broken);
  auto program = makeProgram();
  ASSERT_TRUE(program->ensureSingleInstance());
  program->startUp();
  ASSERT_TRUE(test::waitUntil([&] { return program->shell() && program->shell()->routed(); }, 5s));
  EXPECT_EQ(program->window()->currentPage()->objectName(), QStringLiteral("home"));
  // Compared as bytes: the start must not replace the damaged file with defaults, which would
  // destroy what could still be recovered by hand.
  EXPECT_EQ(test::readFile(data.filePath("config.json")), broken);
}

// Without a notification area nothing outside the window brings it back: --minimized and the
// minimise button leave it minimised in the taskbar, never hidden.
TEST_F(DesktopTest, WithoutANotificationAreaTheWindowIsMinimisedNotHidden) {
  DesktopOptions options;
  options.minimized = true;
  auto program = makeProgram(options, /*tray=*/false);
  ASSERT_TRUE(program->ensureSingleInstance());
  ::testing::internal::CaptureStdout();
  program->startUp();
  QSignalSpy started(program.get(), &DesktopProgram::started);
  ASSERT_TRUE(started.wait(5000));
  // With no tray menu to quit from, the program has to say where Quit is.
  EXPECT_THAT(::testing::internal::GetCapturedStdout(),
              ::testing::HasSubstr("\"Quit\" is in the window"));
  EXPECT_FALSE(program->hasNotificationArea());
  MainWindow* window = program->window();
  // Both checks are needed: a hidden window can carry the minimised state too, and would then be
  // out of reach.
  EXPECT_TRUE(window->isVisible());
  EXPECT_TRUE(window->windowState() & Qt::WindowMinimized);

  window->bringToFront();
  ASSERT_TRUE(test::waitUntil([&] { return program->shell()->routed(); }, 5s));
  window->showMinimized();
  // Gives a delayed hide time to happen. With a notification area the same showMinimized() call
  // does hide the window.
  QTest::qWait(50);
  EXPECT_TRUE(window->isVisible());
}

// An update found where nothing can install it is told in the window, once the window is up.
TEST_F(DesktopTest, AnUpdateWithoutAnInstallerIsAWindowNotification) {
  // No installer is set on this program, so a newer version can be announced but not handed over.
  manifest = test::manifestOf(R"("version":"3.9.1","url":"u")");
  auto program = makeProgram();
  ASSERT_TRUE(program->ensureSingleInstance());
  program->startUp();
  QSignalSpy started(program.get(), &DesktopProgram::started);
  ASSERT_TRUE(started.wait(5000));
  const auto& shown = program->window()->notifications().current();
  ASSERT_TRUE(shown.has_value());
  EXPECT_EQ(shown->text, QStringLiteral("Update 3.9.1 available"));
  EXPECT_EQ(announcedUpdateVersion(), "3.9.1");
}

TEST_F(DesktopTest, WithoutANotificationAreaAnAlertIsALineAndAWindowNotification) {
  auto program = makeProgram();
  ASSERT_TRUE(program->ensureSingleInstance());
  program->startUp();
  QSignalSpy started(program.get(), &DesktopProgram::started);
  ASSERT_TRUE(started.wait(5000));
  DriveAlert alert;
  alert.label = "D:";
  alert.model = "WDC WD10EZEX";
  alert.message = "Reallocated sectors rose from 11 to 19";
  ::testing::internal::CaptureStdout();
  program->showAlerts({alert});
  // Compared whole, so the alert is printed once and nothing else is printed with it.
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "Alert: " + alert.text() + "\n");
  const auto& shown = program->window()->notifications().current();
  ASSERT_TRUE(shown.has_value());
  EXPECT_EQ(shown->text.toStdString(), alert.text());
  // The alert reaches the window as an error, not as a plain notice.
  EXPECT_EQ(shown->level, NotificationQueue::Level::error);
}

TEST(Themes, ASwitchRepaintsThePageInTheOtherLook) {
  MainWindow window;
  window.setRootPage(labelledPage("page"));
  window.resize(200, 200);
  window.show();
  const auto pageColour = [&] {
    // Lets pending style and paint events run first; a grab made straight after the switch could
    // still show the old look.
    QApplication::processEvents();
    // The page is empty, so a point well inside it shows the bare background colour.
    return window.grab().toImage().pixelColor(100, 100);
  };
  applyTheme(*qApp, ThemeMode::light);
  EXPECT_EQ(pageColour(), QColor("#F5F5F5"));
  applyTheme(*qApp, ThemeMode::dark);
  EXPECT_EQ(pageColour(), QColor("#1E1E1E"));
  // The theme belongs to the shared application object, so it is set back to light for the tests
  // that follow.
  applyTheme(*qApp, ThemeMode::light);
}

// Two real copies of the program, offscreen, with their own port, lock folder and autostart
// folder.
class TwoCopies : public ::testing::Test {
 protected:
  void SetUp() override {
    // Both copies are given this same environment. The shared port and lock folder are what let
    // the second find the first.
    env.insert("QT_QPA_PLATFORM", "offscreen");
    env.insert("CORVELL_DATA_DIR", data.path());
    env.insert("TMPDIR", tmp.path());
    env.insert("XDG_CONFIG_HOME", tmp.path());
    env.insert("CORVELL_INSTANCE_PORT", QString::number(port));
    // An address that refuses at once keeps the copies off the network and spares the start a long
    // timeout.
    const QString refused = "http://127.0.0.1:" + QString::number(test::refusedPort());
    env.insert("CORVELL_UPDATE_BUCKET_URL", refused);
    env.insert("CORVELL_IP_ECHO_URL", refused);
    for (const char* service : {"CORVELL_KELO_SITE_URL", "CORVELL_KELO_API_URL",
                                "CORVELL_KELO_RECORDS_URL", "CORVELL_REPORT_URL"})
      env.insert(service, refused);
    first.setProcessEnvironment(env);
    first.start(QStringLiteral(CORVELL_DESKTOP_EXE), {"--minimized"});
    ASSERT_TRUE(first.waitForStarted(5000));
    // This line shows that the first copy has its launch check behind it, so a second start meets
    // a program that is fully up.
    ASSERT_TRUE(firstSaid("[Updater] No update available")) << firstOut.toStdString();
  }
  void TearDown() override {
    first.terminate();
    // Waits for the process to end, so that it is not still writing to the folders when they are
    // removed.
    first.waitForFinished(3000);
  }

  bool firstSaid(const char* text, int ms = 10000) {
    return QTest::qWaitFor(
        [&] {
          // Reading empties the pipe, so the output is collected in firstOut. It is not cleared
          // between calls: a text printed earlier still matches.
          firstOut += first.readAllStandardOutput();
          return firstOut.contains(text);
        },
        ms);
  }

  // Starts the second copy; answers how long it ran (-1 when it did not end in 5 s).
  qint64 startSecond() {
    QProcess second;
    second.setProcessEnvironment(env);
    QElapsedTimer clock;
    clock.start();
    second.start(QStringLiteral(CORVELL_DESKTOP_EXE), {});
    // Blocking here is harmless because the first copy is a separate process with its own event
    // loop. A copy that could not be started also ends up as -1.
    if (!second.waitForFinished(5000)) return -1;
    EXPECT_EQ(second.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(second.exitCode(), 0) << second.readAllStandardError().toStdString();
    return clock.elapsed();
  }

  test::TempDir data;
  test::TempDir tmp;
  quint16 port = freePort();
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  QProcess first;
  QByteArray firstOut;
};

TEST_F(TwoCopies, TheSecondBringsTheFirstForwardAndLeaves) {
  const qint64 ran = startSecond();
  // Checked on its own because -1, the answer for a copy that did not end, would pass the upper
  // limit below.
  EXPECT_GE(ran, 0);
  EXPECT_LT(ran, 3000);
  EXPECT_TRUE(firstSaid("[Instance] Another start asked for the window."))
      << firstOut.toStdString();
}

// Another local program holds 100 idle connections to the show port and re-opens each one the
// first copy drops: every second start still brings the window back.
TEST_F(TwoCopies, AHundredIdleConnectionsHeldOpenDoNotKeepTheWindowAway) {
  test::IdleConnectionFlood flood(port, 100);
  QTest::qWait(500);  // the first copy is saturated and dropping connections
  // The flood opens 100 connections to begin with, so a higher count proves that some were dropped
  // and opened again.
  ASSERT_GT(flood.opened(), 100);
  for (int i = 1; i <= 3; ++i) {
    QElapsedTimer clock;
    clock.start();
    const qint64 ran = startSecond();
    ASSERT_GE(ran, 0) << i;
    const QByteArray said = "[Instance] Another start asked for the window.";
    // A lost request never arrives. The time it takes (within 2 s on an idle machine, most of it
    // the second copy's own start) is measured by hand, not here: a loaded machine must not fail
    // the suite.
    EXPECT_TRUE(QTest::qWaitFor(
        [&] {
          firstOut += first.readAllStandardOutput();
          // The output is cumulative, so after the second start the line must have appeared twice
          // in total. A lost request leaves the count short and a doubled one overshoots it.
          return firstOut.count(said) == i;
        },
        8000))
        << i << ": the second copy ran " << ran << " ms";
    // Covers the second copy's run and the wait for the first one's line; it goes into the test
    // report and is not judged.
    RecordProperty("start" + std::to_string(i) + "_ms", static_cast<int>(clock.elapsed()));
  }
}

// Without a display the program says so plainly and exits 1, instead of an abort inside the
// toolkit: no display named at all, and a display named that cannot be opened.
TEST(NoDisplay, TheProgramSaysSoAndExitsOne) {
  test::TempDir data;
  struct Case {
    const char* name;
    const char* display;  // nullptr: unset
    const char* says;
  };
  const Case cases[] = {
      {"none named", nullptr, "neither DISPLAY nor WAYLAND_DISPLAY is set"},
      {"unreachable", ":97", "the display :97 could not be opened"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // An inherited platform choice such as offscreen would let the program start without a
    // display, and an inherited Wayland display would be used in place of the one under test.
    for (const char* name : {"QT_QPA_PLATFORM", "DISPLAY", "WAYLAND_DISPLAY", "XAUTHORITY"})
      env.remove(name);
    if (c.display) env.insert("DISPLAY", c.display);
    env.insert("CORVELL_DATA_DIR", data.path());
    env.insert("TMPDIR", data.path());
    env.insert("CORVELL_INSTANCE_PORT", QString::number(freePort()));
    QProcess program;
    program.setProcessEnvironment(env);
    program.start(QStringLiteral(CORVELL_DESKTOP_EXE), {});
    ASSERT_TRUE(program.waitForFinished(10000));
    const QByteArray said = program.readAllStandardError();
    // Tells a deliberate exit from an abort, which ends the process by a signal and is reported as
    // a crash.
    EXPECT_EQ(program.exitStatus(), QProcess::NormalExit) << said.toStdString();
    EXPECT_EQ(program.exitCode(), 1) << said.toStdString();
    EXPECT_THAT(said.toStdString(), ::testing::HasSubstr(c.says));
    EXPECT_THAT(said.toStdString(), ::testing::HasSubstr("Run corvell-scan"));
    // Qt's own message for a platform plugin that cannot be loaded speaks of reinstalling the
    // application. Its absence shows that the program stopped before Qt got that far.
    EXPECT_THAT(said.toStdString(), ::testing::Not(::testing::HasSubstr("Reinstalling")));
  }
}

}  // namespace
}  // namespace corvell
