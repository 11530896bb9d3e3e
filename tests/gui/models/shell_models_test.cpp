// The window's Core-only pieces: notifiers, the show-request channel, the drive-change listener
// and the first route.

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <qcoro/qcorotask.h>

#include <QElapsedTimer>
#include <QHostAddress>
#include <QProcess>
#include <QSignalSpy>
#include <QTcpSocket>
#include <QTest>
#include <memory>
#include <vector>

#include "core/config.h"
#include "gui/models/device_change_listener.h"
#include "gui/models/initial_route.h"
#include "gui/models/single_instance.h"
#include "gui/models/theme_mode.h"
#include "gui/models/tray_events.h"
#include "support/fake_tools.h"
#include "support/idle_flood.h"
#include "support/test_support.h"

namespace corvell {
namespace {

using namespace std::chrono_literals;

TEST(Notifiers, NotifyOnEveryChangeAndOnlyOnAChange) {
  int scans = 0;
  const auto id = scanNowNotifier().addListener([&] { ++scans; });
  // "Scan Now" twice: true, then false, two scans.
  scanNowNotifier().set(!scanNowNotifier().value());
  scanNowNotifier().set(!scanNowNotifier().value());
  EXPECT_EQ(scans, 2);
  scanNowNotifier().set(scanNowNotifier().value());
  EXPECT_EQ(scans, 2);
  scanNowNotifier().removeListener(id);
  scanNowNotifier().set(!scanNowNotifier().value());
  EXPECT_EQ(scans, 2);

  int switches = 0;
  const auto themeId = themeModeNotifier().addListener([&] { ++switches; });
  const ThemeMode before = themeModeNotifier().value();
  themeModeNotifier().set(before);
  EXPECT_EQ(switches, 0);
  themeModeNotifier().set(before == ThemeMode::light ? ThemeMode::dark : ThemeMode::light);
  themeModeNotifier().set(before);
  EXPECT_EQ(switches, 2);
  themeModeNotifier().removeListener(themeId);

  EXPECT_EQ(themeModeFromConfig("dark"), ThemeMode::dark);
  for (const char* other : {"light", "Dark", "", "system"})
    EXPECT_EQ(themeModeFromConfig(other), ThemeMode::light) << other;
}

// A connection of the test to the listener's port.
std::unique_ptr<QTcpSocket> connectTo(quint16 port) {
  auto socket = std::make_unique<QTcpSocket>();
  socket->connectToHost(QHostAddress::LocalHost, port);
  EXPECT_TRUE(socket->waitForConnected(2000));
  return socket;
}

class ShowRequests : public ::testing::Test {
 protected:
  void SetUp() override {
    // Any free port: the listener binds what it is given.
    QTcpServer probe;
    ASSERT_TRUE(probe.listen(QHostAddress::LocalHost, 0));
    port = probe.serverPort();
    probe.close();
    ASSERT_TRUE(listener.listen(port));
  }

  // Sends `bytes` (or nothing) on a fresh connection and reports how many show requests
  // followed and whether the listener closed the connection. Waits run the event loop: the
  // listener lives on this thread.
  std::pair<int, bool> send(const QByteArray& bytes) {
    QSignalSpy shows(&listener, &ShowRequestListener::showRequested);
    auto socket = connectTo(port);
    if (bytes.isEmpty()) {
      socket->disconnectFromHost();
    } else {
      socket->write(bytes);
    }
    const bool closed = QTest::qWaitFor(
        [&] { return socket->state() == QAbstractSocket::UnconnectedState; }, 3000);
    QTest::qWait(20);
    return {static_cast<int>(shows.count()), closed};
  }

  test::ScopedTimeScale fast{0.1};
  ShowRequestListener listener;
  quint16 port = 0;
};

TEST_F(ShowRequests, OnlyTheExactRequestShowsAndEveryConnectionIsClosed) {
  struct Case {
    QByteArray bytes;
    int shows;
  };
  const std::vector<Case> cases = {
      {"SHOW_WINDOW", 1},
      {"SHOW_WINDOW\r\n", 1},
      {" \t SHOW_WINDOW \t\n", 1},
      {"show_window", 0},
      {"SHOW_WINDOWX", 0},
      {QByteArray(4096, '\xFF'), 0},
      {"", 0},  // connect and close
  };
  for (const Case& c : cases) {
    const auto [shows, closed] = send(c.bytes);
    EXPECT_EQ(shows, c.shows) << c.bytes.left(20).toStdString();
    EXPECT_TRUE(closed) << c.bytes.left(20).toStdString();
  }
  QTRY_COMPARE(listener.openConnections(), 0);
}

TEST_F(ShowRequests, SilentConnectionsNeitherBlockARealRequestNorStayOpen) {
  std::vector<std::unique_ptr<QTcpSocket>> silent;
  for (int i = 0; i < 50; ++i) silent.push_back(connectTo(port));
  QTest::qWait(50);
  EXPECT_LE(listener.openConnections(), ShowRequestListener::kMaxConnections);
  // The silence limit (2 s, shortened here) frees the slots; a real request then gets through.
  QTRY_COMPARE_WITH_TIMEOUT(listener.openConnections(), 0, 3000);
  const auto [shows, closed] = send("SHOW_WINDOW");
  EXPECT_EQ(shows, 1);
  EXPECT_TRUE(closed);
  for (auto& socket : silent) {
    EXPECT_TRUE(QTest::qWaitFor(
        [&] { return socket->state() == QAbstractSocket::UnconnectedState; }, 1000));
  }
}

// A local program holds 100 idle connections and re-opens each one the listener drops. Every
// request must still get through: the newcomer takes the oldest silent connection's place, and
// a request already waiting in the system is never the one dropped. The request is sent while
// this thread (the listener's) is blocked, so it lands in the backlog between re-opened idle
// connections, the order in which it is most easily lost.
TEST_F(ShowRequests, IdleConnectionsHeldAndReopenedNeverKeepARealRequestOut) {
  test::ScopedTimeScale slow{1.0};  // the silence limit must not be what lets requests through
  QSignalSpy shows(&listener, &ShowRequestListener::showRequested);
  test::IdleConnectionFlood flood(port, 100);
  QTRY_COMPARE_WITH_TIMEOUT(listener.openConnections(), ShowRequestListener::kMaxConnections, 3000);
  constexpr int kRequests = 5;
  for (int i = 0; i < kRequests; ++i) {
    ASSERT_TRUE(sendShowRequest(port)) << i;
    EXPECT_TRUE(QTest::qWaitFor([&] { return shows.count() == i + 1; }, 2000)) << i;
    EXPECT_LE(listener.openConnections(), ShowRequestListener::kMaxConnections);
  }
  EXPECT_EQ(shows.count(), kRequests);
  // The flood really was re-opening what the listener dropped.
  EXPECT_GT(flood.opened(), 100);
}

TEST_F(ShowRequests, SecondCopyDeliversItsRequestAndFailsQuietlyWithoutAFirst) {
  QSignalSpy shows(&listener, &ShowRequestListener::showRequested);
  EXPECT_TRUE(sendShowRequest(port));
  EXPECT_TRUE(shows.wait(2000));
  EXPECT_FALSE(sendShowRequest(static_cast<quint16>(test::refusedPort())));
}

// A source the test plays: every call of `change()` is one raw volume change.
class ScriptedSource : public DeviceChangeSource {
 public:
  struct Log {
    int starts = 0;
    int stops = 0;
    bool refuse = false;
    std::function<void()> onChange;
  };
  explicit ScriptedSource(std::shared_ptr<Log> log) : log_(std::move(log)) {}
  bool start(std::function<void()> onChange, std::string& error) override {
    ++log_->starts;
    if (log_->refuse) {
      error = "CreateWindowEx returned NULL";
      return false;
    }
    log_->onChange = std::move(onChange);
    return true;
  }
  void stop() override {
    ++log_->stops;
    log_->onChange = nullptr;
  }

 private:
  std::shared_ptr<Log> log_;
};

TEST(DeviceChangeListenerTest, ABurstSettlesIntoOneCallbackAfterTheLastChange) {
  test::ScopedTimeScale fast{0.02};  // 3 s -> 60 ms
  auto log = std::make_shared<ScriptedSource::Log>();
  DeviceChangeListener listener(std::make_unique<ScriptedSource>(log));
  int callbacks = 0;
  listener.start([&] { ++callbacks; });
  listener.start([&] { callbacks += 100; });  // already started: nothing
  EXPECT_EQ(log->starts, 1);
  ASSERT_TRUE(log->onChange);

  struct Step {
    std::vector<int> gapsMs;  // changes, each after its gap
    int expected;             // callbacks once settled
  };
  const std::vector<Step> steps = {
      {{0}, 1},               // one change
      {{0, 10, 10, 10}, 1},   // a burst within the settle time
      {{0, 150}, 2},          // two changes further apart than it
  };
  for (const Step& step : steps) {
    callbacks = 0;
    for (int gap : step.gapsMs) {
      QTest::qWait(gap);
      log->onChange();
    }
    QTest::qWait(300);
    EXPECT_EQ(callbacks, step.expected);
  }

  // A pending callback dies with stop; a restart takes a fresh start of the source.
  callbacks = 0;
  log->onChange();
  listener.stop();
  QTest::qWait(200);
  EXPECT_EQ(callbacks, 0);
  listener.start([&] { ++callbacks; });
  EXPECT_EQ(log->starts, 2);
  EXPECT_TRUE(listener.isStarted());
}

TEST(DeviceChangeListenerTest, AFailedStartIsFinal) {
  auto log = std::make_shared<ScriptedSource::Log>();
  log->refuse = true;
  DeviceChangeListener listener(std::make_unique<ScriptedSource>(log));
  ::testing::internal::CaptureStdout();
  listener.start([] {});
  EXPECT_THAT(::testing::internal::GetCapturedStdout(),
              ::testing::HasSubstr("CreateWindowEx returned NULL"));
  EXPECT_TRUE(listener.hasFailed());
  EXPECT_FALSE(listener.isStarted());
  log->refuse = false;
  listener.start([] {});
  EXPECT_EQ(log->starts, 1);
}

#ifdef Q_OS_LINUX
// A real mount in a private mount namespace: the namespace's own mount table is watched through
// /proc/<pid>/mountinfo of a shell living in it.
TEST(MountTableSourceTest, AMountInAPrivateNamespaceIsOneChange) {
  QProcess shell;
  shell.setProgram(QStringLiteral("unshare"));
  shell.setArguments({"-Urm", "sh", "-c",
                      "echo ready; read go; d=$(mktemp -d); mount -t tmpfs none \"$d\" && "
                      "echo mounted; mount -o remount,ro \"$d\"; read done"});
  shell.start();
  if (!shell.waitForStarted(3000) || !shell.waitForReadyRead(3000) ||
      !shell.readAll().contains("ready")) {
    shell.kill();
    shell.waitForFinished();
    GTEST_SKIP() << "unshare -Urm is refused here (no user namespaces): "
                 << shell.readAllStandardError().toStdString();
  }
  const std::string path = "/proc/" + std::to_string(shell.processId()) + "/mountinfo";
  auto source = makeMountTableSource(path);
  int changes = 0;
  std::string error;
  ASSERT_TRUE(source->start([&] { ++changes; }, error)) << error;
  QByteArray out;
  shell.write("go\n");
  EXPECT_TRUE(QTest::qWaitFor(
      [&] {
        out += shell.readAllStandardOutput();
        return out.contains("mounted");
      },
      3000))
      << shell.readAllStandardError().toStdString();
  // The mount is one change; the remount after it changes no mount point.
  QTRY_COMPARE_WITH_TIMEOUT(changes, 1, 3000);
  QTest::qWait(200);
  EXPECT_EQ(changes, 1);
  source->stop();
  shell.write("done\n");
  shell.closeWriteChannel();
  EXPECT_TRUE(QTest::qWaitFor([&] { return shell.state() == QProcess::NotRunning; }, 3000));
}
#endif

// Routing runs against the stand-in PowerShell (the machine's UUID) and a loopback service.
class RouteTest : public ::testing::Test {
 protected:
  void SetUp() override {
    server.server().Get("/", [this](const auto&, auto& res) {
      ++requests;
      res.set_content(R"({"ip":"203.0.113.7"})", "application/json");
    });
    server.server().Get("/index.php/api/checkIp", [this](const auto&, auto& res) {
      ++requests;
      res.status = checkStatus;
      res.set_content(checkAnswer, "application/json");
    });
    server.start();
    echoEnv = std::make_unique<test::ScopedEnv>("CORVELL_IP_ECHO_URL", server.baseUrl().toLocal8Bit());
    apiEnv = std::make_unique<test::ScopedEnv>("CORVELL_KELO_API_URL", server.baseUrl().toLocal8Bit());
    tools.on("powershell.exe",
             {"-NoProfile", "-Command",
              "Get-CimInstance Win32_ComputerSystemProduct | Select-Object -ExpandProperty UUID"})
        .out("4C4C4544-0042-3510-8057-B2C04F4E3332\r\n");
  }

  void writeConfig(const std::string& json) {
    test::writeFile(data.filePath("config.json"), QByteArray::fromStdString(json));
  }

  test::TempDir data;
  test::ScopedEnv dataEnv{"CORVELL_DATA_DIR", data.path().toLocal8Bit()};
  test::FakeTools tools{{"powershell.exe"}};
  test::LoopbackServer server;
  std::unique_ptr<test::ScopedEnv> echoEnv, apiEnv;
  std::atomic<int> requests{0};
  std::string checkAnswer = R"({"success":true})";
  int checkStatus = 200;
};

TEST_F(RouteTest, CompleteIdentityGoesHomeWithoutARequest) {
  writeConfig(R"({"email":"ann@example.com","phone":"555","bhTag":"12345"})");
  EXPECT_EQ(QCoro::waitFor(decideInitialRoute()), InitialDestination::home);
  EXPECT_EQ(requests, 0);
}

TEST_F(RouteTest, IncompleteIdentityAsksTheAddressCheck) {
  struct Case {
    std::string answer;
    int status;
    InitialDestination expected;
  };
  const std::vector<Case> cases = {
      {R"({"success":true})", 200, InitialDestination::setup},
      {R"({"success":false})", 200, InitialDestination::home},
      {"down", 503, InitialDestination::home},
  };
  writeConfig(R"({"email":"ann@example.com","phone":"","bhTag":"12345"})");
  for (const Case& c : cases) {
    checkAnswer = c.answer;
    checkStatus = c.status;
    requests = 0;
    EXPECT_EQ(QCoro::waitFor(decideInitialRoute()), c.expected) << c.answer;
    EXPECT_EQ(requests, 2);
  }
}

TEST_F(RouteTest, ACopiedConfigurationLosesItsCustomerButKeepsTheRest) {
  checkAnswer = R"({"success":false})";
  writeConfig(R"({"email":"ann@example.com","phone":"555","bhTag":"12345","wkey":"k1",)"
              R"("machineName":"DESK-9","theme":"dark",)"
              R"("hwSystemUuid":"00000000-1111-2222-3333-444444444444"})");
  EXPECT_EQ(QCoro::waitFor(decideInitialRoute()), InitialDestination::home);
  EXPECT_EQ(requests, 2);  // the identity was incomplete once cleared
  const CVConfig saved = CVConfig::load();
  EXPECT_FALSE(saved.email);
  EXPECT_FALSE(saved.bhTag);
  EXPECT_FALSE(saved.wkey);
  EXPECT_FALSE(saved.hwSystemUuid);
  EXPECT_EQ(saved.machineName, QStringLiteral("DESK-9"));
  EXPECT_EQ(saved.theme, QStringLiteral("dark"));

  // The same UUID in other letters is the same machine: nothing is cleared.
  requests = 0;
  writeConfig(R"({"email":"ann@example.com","phone":"555","bhTag":"12345",)"
              R"("hwSystemUuid":"4c4c4544-0042-3510-8057-b2c04f4e3332"})");
  EXPECT_EQ(QCoro::waitFor(decideInitialRoute()), InitialDestination::home);
  EXPECT_EQ(requests, 0);
  EXPECT_EQ(CVConfig::load().bhTag, QStringLiteral("12345"));
}

}  // namespace
}  // namespace corvell
