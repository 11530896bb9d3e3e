// The window's Core-only pieces: notifiers and the first route.

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <qcoro/qcorotask.h>

#include <QElapsedTimer>
#include <memory>
#include <vector>

#include "core/store/config.h"
#include "gui/models/initial_route.h"
#include "gui/models/theme_mode.h"
#include "gui/models/tray_events.h"
#include "platform/windows/windows_machine_queries.h"
#include "support/fake_tools.h"
#include "support/test_support.h"

namespace corvell {
namespace {

using namespace std::chrono_literals;

// Each listener captures a local counter by reference, so it has to be removed before the test
// ends, or a later change would write to a dead variable.
TEST(Notifiers, NotifyOnEveryChangeAndOnlyOnAChange) {
  int scans = 0;
  const auto id = scanNowNotifier().addListener([&] { ++scans; });
  // "Scan Now" twice: true, then false, two scans.
  scanNowNotifier().set(!scanNowNotifier().value());
  scanNowNotifier().set(!scanNowNotifier().value());
  EXPECT_EQ(scans, 2);
  // Setting the value it already holds is no change, so the count stays at 2.
  scanNowNotifier().set(scanNowNotifier().value());
  EXPECT_EQ(scans, 2);
  scanNowNotifier().removeListener(id);
  // This is a real change, so a count still at 2 shows that the listener is gone.
  scanNowNotifier().set(!scanNowNotifier().value());
  EXPECT_EQ(scans, 2);

  int switches = 0;
  const auto themeId = themeModeNotifier().addListener([&] { ++switches; });
  const ThemeMode before = themeModeNotifier().value();
  themeModeNotifier().set(before);
  EXPECT_EQ(switches, 0);
  // The target is picked from the current mode, so this is a change whichever mode the test
  // started in. The second set restores that mode and brings the count to 2.
  themeModeNotifier().set(before == ThemeMode::light ? ThemeMode::dark : ThemeMode::light);
  themeModeNotifier().set(before);
  EXPECT_EQ(switches, 2);
  themeModeNotifier().removeListener(themeId);

  EXPECT_EQ(themeModeFromConfig("dark"), ThemeMode::dark);
  // The match is exact and case-sensitive: "Dark" and the empty string both fall back to light.
  for (const char* other : {"light", "Dark", "", "system"})
    EXPECT_EQ(themeModeFromConfig(other), ThemeMode::light) << other;
}

// Routing runs against the stand-in PowerShell (the machine's UUID) and a loopback service.
class RouteTest : public ::testing::Test {
 protected:
  // The handlers read checkStatus and checkAnswer when a request arrives, so a test can change
  // them after SetUp. The server is started before its base URL is read into the environment.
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
    // Both URLs lead to the same server, so one full check counts as two requests: "/" for the
    // address, then checkIp.
    echoEnv = std::make_unique<test::ScopedEnv>("CORVELL_IP_ECHO_URL", server.baseUrl().toLocal8Bit());
    apiEnv = std::make_unique<test::ScopedEnv>("CORVELL_KELO_API_URL", server.baseUrl().toLocal8Bit());
    // The output ends in a line break that the stored UUID lacks, so it must be dropped before the
    // two are compared.
    tools.on("powershell.exe",
             {"-NoProfile", "-Command",
              "Get-CimInstance Win32_ComputerSystemProduct | Select-Object -ExpandProperty UUID"})
        .out("4C4C4544-0042-3510-8057-B2C04F4E3332\r\n");
  }

  void writeConfig(const std::string& json) {
    test::writeFile(data.filePath("config.json"), QByteArray::fromStdString(json));
  }

  test::TempDir data;
  // Declared after data because its initializer reads data.path().
  test::ScopedEnv dataEnv{"CORVELL_DATA_DIR", data.path().toLocal8Bit()};
  test::FakeTools tools{{"powershell.exe"}};
  const std::shared_ptr<MachineQueries> machine = std::make_shared<WindowsMachineQueries>();
  test::LoopbackServer server;
  std::unique_ptr<test::ScopedEnv> echoEnv, apiEnv;
  // Atomic, so the handlers may count on a thread other than the test's.
  std::atomic<int> requests{0};
  std::string checkAnswer = R"({"success":true})";
  int checkStatus = 200;
};

// Zero requests shows that a filled email, phone and bhTag settle the route before any network
// call.
TEST_F(RouteTest, CompleteIdentityGoesHomeWithoutARequest) {
  writeConfig(R"({"email":"ann@example.com","phone":"555","bhTag":"12345"})");
  EXPECT_EQ(QCoro::waitFor(decideInitialRoute(machine)), InitialDestination::home);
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
  // The empty phone alone makes the identity incomplete. Only a success of true leads to setup; a
  // refusal or a 503 goes home.
  writeConfig(R"({"email":"ann@example.com","phone":"","bhTag":"12345"})");
  for (const Case& c : cases) {
    checkAnswer = c.answer;
    checkStatus = c.status;
    // Reset for each case, so the 2 below belongs to this case alone, and the 503 is not retried.
    requests = 0;
    EXPECT_EQ(QCoro::waitFor(decideInitialRoute(machine)), c.expected) << c.answer;
    EXPECT_EQ(requests, 2);
  }
}

// The stored UUID differs from the one PowerShell reports, so the customer fields are cleared and
// the address check runs. Home is also the route of a complete identity, so the request count
// tells the two apart.
TEST_F(RouteTest, ACopiedConfigurationLosesItsCustomerButKeepsTheRest) {
  checkAnswer = R"({"success":false})";
  writeConfig(R"({"email":"ann@example.com","phone":"555","bhTag":"12345","wkey":"k1",)"
              R"("machineName":"DESK-9","theme":"dark",)"
              R"("hwSystemUuid":"00000000-1111-2222-3333-444444444444"})");
  EXPECT_EQ(QCoro::waitFor(decideInitialRoute(machine)), InitialDestination::home);
  EXPECT_EQ(requests, 2);  // the identity was incomplete once cleared
  // Loading again proves that the clearing reached the file and not just memory.
  const CVConfig saved = CVConfig::load();
  EXPECT_FALSE(saved.email);
  EXPECT_FALSE(saved.bhTag);
  EXPECT_FALSE(saved.wkey);
  EXPECT_FALSE(saved.hwSystemUuid);
  EXPECT_EQ(saved.machineName, QStringLiteral("DESK-9"));
  EXPECT_EQ(saved.theme, QStringLiteral("dark"));

  // The same UUID in other letters is the same machine: nothing is cleared.
  requests = 0;
  // Rewriting the file puts back the bhTag cleared above. Zero requests then shows that the
  // identity was kept.
  writeConfig(R"({"email":"ann@example.com","phone":"555","bhTag":"12345",)"
              R"("hwSystemUuid":"4c4c4544-0042-3510-8057-b2c04f4e3332"})");
  EXPECT_EQ(QCoro::waitFor(decideInitialRoute(machine)), InitialDestination::home);
  EXPECT_EQ(requests, 0);
  EXPECT_EQ(CVConfig::load().bhTag, QStringLiteral("12345"));
}

}  // namespace
}  // namespace corvell
