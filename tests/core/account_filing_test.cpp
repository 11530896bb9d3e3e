/*
 * Checks how a scan is filed with the account service while PowerShell and the service are
 * replaced by fakes. The filing asks the machine for its address and name, stores the derived key
 * in config.json and sends it with the drives. The tests cover the status wording, a settings save
 * in the middle of a filing, and data folders or files that cannot be updated.
 */
#include "core/account_filing.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QThread>

#include "core/config.h"
#include "support/account_service.h"
#include "support/await_outcome.h"
#include "support/fake_tools.h"
#include "support/test_support.h"

namespace corvell {
namespace {

using nlohmann::ordered_json;

// The fakes are registered under this exact command text, so it has to change together with the
// query the program runs.
const QString kMacQuery = QStringLiteral(
    "Get-CimInstance Win32_NetworkAdapter | Where-Object { $_.MACAddress -ne $null -and "
    "$_.PhysicalAdapter } | Select-Object -First 1 -ExpandProperty MACAddress");
const QString kNameQuery = QStringLiteral("[System.Environment]::MachineName");
// MD5 of "aa:bb:cc:dd:ee:ff".
const std::string kMacKey = "6424e2dce251d76b3113dfa5a4b7d2d2";

// The machine name here differs from the one the fake PowerShell prints, so a filed FRONT-DESK-7
// proves that the queried name was used and not the scan's.
ScanResult scanWithOneDrive() {
  ScanResult result;
  DriveInfo d;
  d.letter = "C:";
  d.serialNumber = "S1";
  result.drives = {d};
  result.machineName = "FROM-SCAN";
  return result;
}

TEST(FilingStatusText, Words) {
  const auto text = [](bool tag, bool failed, int saved, bool battery) {
    FilingOutcome o;
    o.tagConfigured = tag;
    o.failed = failed;
    o.drivesSaved = saved;
    o.drivesTried = 2;
    o.batteryExists = battery;
    return filingStatusText(o);
  };
  EXPECT_EQ(text(true, false, 2, true),
            QString::fromUtf8("\u2601\uFE0F Updated 2 drives + battery to your Brenholt account"));
  EXPECT_EQ(text(true, false, 1, false),
            QString::fromUtf8("\u2601\uFE0F Updated 1 drive to your Brenholt account"));
  // A battery alone does not count as an update: with 0 of 2 drives saved the text stays at
  // pending.
  EXPECT_EQ(text(true, false, 0, true),
            QString::fromUtf8("\u2601\uFE0F Sync pending \u2014 will retry next scan"));
  EXPECT_EQ(text(true, true, 0, true),
            QString::fromUtf8("\u2601\uFE0F Upload failed \u2014 will retry next scan"));
  // Without a configured tag there is no text at all, whether the filing failed or saved both
  // drives.
  EXPECT_EQ(text(false, true, 0, true), std::nullopt);
  EXPECT_EQ(text(false, false, 2, true), std::nullopt);
}

// Runs the event loop between checks, because the filing under test advances only through events
// on this thread. Gives up with false after 20 seconds, so a stuck filing fails the test instead
// of hanging it.
bool waitUntil(const std::function<bool()>& done) {
  QDeadlineTimer deadline(std::chrono::seconds(20));
  while (!done()) {
    if (deadline.hasExpired()) return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    QThread::msleep(1);
  }
  return true;
}

// The machine key and name are made while the settings screen saves a change: both end up in
// config.json, and the filing sends the new key.
TEST(AccountFiling, ASettingsChangeSavedMeanwhileSurvives) {
  test::TempDir data;
  test::ScopedEnv dataEnv("CORVELL_DATA_DIR", data.path().toLocal8Bit());
  const QString path = QDir(data.path()).filePath("config.json");
  test::writeFile(path, R"({"bhTag": "123456", "email": "pat@example.com", "theme": "light"})");
  test::FakeTools tools({"powershell.exe"});
  // The delay holds the filing inside the address query long enough for the theme change below to
  // be saved first.
  tools.on("powershell.exe", {"-NoProfile", "-Command", kMacQuery})
      .out("AA:BB:CC:DD:EE:FF\r\n")
      .delay(0.3);
  tools.on("powershell.exe", {"-NoProfile", "-Command", kNameQuery}).out("FRONT-DESK-7\r\n");
  test::FakeAccountService service;

  std::optional<FilingOutcome> outcome;
  // The lambda object is gone after this statement while its coroutine still runs, so the pointer
  // is passed as a parameter, which the coroutine keeps; a capture would dangle.
  [](std::optional<FilingOutcome>* out) -> QCoro::Task<void> {
    *out = co_await fileScanWithAccount(scanWithOneDrive());
  }(&outcome);
  // Once the first PowerShell call is recorded, the filing is under way but its key is not yet
  // made, which is the moment the settings change must hit.
  ASSERT_TRUE(waitUntil([&] { return !tools.calls("powershell.exe").isEmpty(); }));
  CVConfig::update([](CVConfig& c) { c.theme = "dark"; });
  ASSERT_TRUE(waitUntil([&] { return outcome.has_value(); }));

  const ordered_json saved = ordered_json::parse(test::readFile(path).toStdString());
  EXPECT_EQ(saved["theme"], "dark");
  // The tool printed the address in capitals with a line ending, and the key is the hash of the
  // trimmed, lower-case form.
  EXPECT_EQ(saved["wkey"], kMacKey);
  EXPECT_EQ(saved["machineName"], "FRONT-DESK-7");
  EXPECT_FALSE(outcome->identityNotStored);
  EXPECT_EQ(outcome->drivesSaved, 1);
  EXPECT_EQ(outcome->computerId, "42");
  const auto calls = service.calls();
  ASSERT_FALSE(calls.empty());
  EXPECT_EQ(calls[0].data["wkey"], kMacKey);
  EXPECT_EQ(calls[0].data["machineName"], "FRONT-DESK-7");
  EXPECT_EQ(calls[0].data["username"], "pat@example.com");
}

TEST(AccountFiling, AnUnsavableKeyIsLoggedAndTheFilingGoesOn) {
  // A data folder nobody can create, not even root: every save fails.
  test::ScopedEnv dataEnv("CORVELL_DATA_DIR", "/proc/corvell/data");
  test::ScopedTimeScale fast(0.01);
  test::FakeTools tools({"powershell.exe"});
  tools.on("powershell.exe", {"-NoProfile", "-Command", kMacQuery}).out("AA:BB:CC:DD:EE:FF\r\n");
  tools.on("powershell.exe", {"-NoProfile", "-Command", kNameQuery}).out("FRONT-DESK-7\r\n");
  test::FakeAccountService service;

  const auto outcome = QCoro::waitFor(test::capture(fileScanWithAccount(scanWithOneDrive())));
  ASSERT_TRUE(outcome.value);
  EXPECT_TRUE(outcome.value->identityNotStored);
  EXPECT_EQ(outcome.value->drivesSaved, 1);
  EXPECT_FALSE(outcome.value->tagConfigured);
  const auto calls = service.calls();
  ASSERT_FALSE(calls.empty());
  // Filed with the key and name in memory; no tag and no e-mail configured.
  EXPECT_EQ(calls[0].data["wkey"].get<std::string>().size(), 32u);
  EXPECT_EQ(calls[0].data["machineName"], "FRONT-DESK-7");
  // With no e-mail configured, the machine name is sent as the user name.
  EXPECT_EQ(calls[0].data["username"], "FRONT-DESK-7");
  EXPECT_FALSE(calls[0].data.contains("bhTag"));
}

TEST(ConfigUpdate, LeavesAnUnreadableFileAlone) {
  test::TempDir data;
  test::ScopedEnv dataEnv("CORVELL_DATA_DIR", data.path().toLocal8Bit());
  const QString path = QDir(data.path()).filePath("config.json");
  test::writeFile(path, "{\"bhTag\": \"12");
  // The file ends inside a string, so it cannot be parsed. The update must throw and leave the
  // bytes as they were, since writing defaults plus the theme would lose what is left of the tag.
  EXPECT_THROW(CVConfig::update([](CVConfig& c) { c.theme = "dark"; }), ConfigSaveError);
  EXPECT_EQ(test::readFile(path), "{\"bhTag\": \"12");
}

}  // namespace
}  // namespace corvell
