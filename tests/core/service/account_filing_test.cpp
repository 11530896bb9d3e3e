/*
 * Files a scan with a fake account service and checks what is sent, what is kept in config.json
 * and what the home screen says about it. The filing first needs a machine key: it is read from
 * the configuration or made from the scripted machine and stored, and only then are the parts of
 * the scan sent. The resulting FilingOutcome is turned into the status line. Each test that files
 * points CORVELL_DATA_DIR at its own folder, so that no test reads another's configuration.
 */
#include "core/service/account_filing.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFileInfo>
#include <QThread>

#include "core/base/data_files.h"
#include "core/store/config.h"
#include "support/account_service.h"
#include "support/await_outcome.h"
#include "support/scripted_machine.h"
#include "support/test_support.h"

namespace corvell {
namespace {

using nlohmann::ordered_json;

// MD5 of "aa:bb:cc:dd:ee:ff".
const std::string kMacKey = "6424e2dce251d76b3113dfa5a4b7d2d2";

// The machine name differs from the ones in the configuration and on the scripted machine, so a
// check of the name sent also shows where it came from.
ScanResult scanWithOneDrive() {
  ScanResult result;
  DriveInfo d;
  d.letter = "C:";
  d.serialNumber = "S1";
  result.drives = {d};
  result.machineName = "FROM-SCAN";
  return result;
}

// Two drives are tried in each call and the other values vary. The battery is mentioned only
// beside at least one saved drive: with none saved the line says pending although a battery
// exists. A failure outranks pending, and without a configured tag there is no line at all, even
// after a failure.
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
  EXPECT_EQ(text(true, false, 0, true),
            QString::fromUtf8("\u2601\uFE0F Sync pending \u2014 will retry next scan"));
  EXPECT_EQ(text(true, true, 0, true),
            QString::fromUtf8("\u2601\uFE0F Upload failed \u2014 will retry next scan"));
  EXPECT_EQ(text(false, true, 0, true), std::nullopt);
  EXPECT_EQ(text(false, false, 2, true), std::nullopt);
}

// Runs the event loop in short turns, because a coroutine started without being awaited goes on
// only while events are processed. The condition is tested before the deadline, and after 20
// seconds the answer is false, so a filing that hangs fails the test and does not block it.
bool pollUntil(const std::function<bool()>& done) {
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
  // There is no wkey here, which forces the filing to make one and write to this file.
  test::writeFile(path, R"({"bhTag": "123456", "email": "pat@example.com", "theme": "light"})");
  auto machine = std::make_shared<test::ScriptedMachine>();
  machine->mac = "AA:BB:CC:DD:EE:FF";
  machine->name = "FRONT-DESK-7";
  // Keeps the question to the machine open for a while, so that the settings change below falls
  // between the start of the filing and its own write.
  machine->delay = std::chrono::milliseconds(300);
  test::FakeAccountService service;

  std::optional<FilingOutcome> outcome;
  // The lambda takes its values as parameters and captures nothing: parameters are copied into the
  // coroutine's frame, whereas captures would be gone with the temporary lambda at the end of this
  // statement. The task is dropped on purpose; the coroutine has already started and runs on by
  // itself.
  [](std::optional<FilingOutcome>* out,
     std::shared_ptr<test::ScriptedMachine> machine) -> QCoro::Task<void> {
    *out = co_await fileScanWithAccount(scanWithOneDrive(), machine);
  }(&outcome, machine);
  // The change must not be saved before the filing is under way, or there would be no overlap to
  // test.
  ASSERT_TRUE(pollUntil([&] { return machine->asked > 0; }));
  CVConfig::update([](CVConfig& c) { c.theme = "dark"; });
  ASSERT_TRUE(pollUntil([&] { return outcome.has_value(); }));

  const ordered_json saved = ordered_json::parse(test::readFile(path).toStdString());
  // Writing back a copy of the configuration read at the start would bring "light" back. The key
  // and the name have to be merged into the file as it stands at the time of the write.
  EXPECT_EQ(saved["theme"], "dark");
  EXPECT_EQ(saved["wkey"], kMacKey);
  EXPECT_EQ(saved["machineName"], "FRONT-DESK-7");
  EXPECT_FALSE(outcome->identityNotStored);
  EXPECT_EQ(outcome->drivesSaved, 1);
  EXPECT_EQ(outcome->computerId, "42");
  const auto calls = service.calls();
  ASSERT_FALSE(calls.empty());
  // The service must get the key that was just stored. It is made from the lower-case form of the
  // address, although the machine gives it in upper case.
  EXPECT_EQ(calls[0].data["wkey"], kMacKey);
  EXPECT_EQ(calls[0].data["machineName"], "FRONT-DESK-7");
  EXPECT_EQ(calls[0].data["username"], "pat@example.com");
}

// A key that cannot be stored would be a new one at every run, and the service would file the
// machine again each time: nothing is filed until a key lasts.
TEST(AccountFiling, NothingIsFiledWithAKeyThatWasNotStored) {
  test::TempDir data;
  test::ScopedTimeScale fast(0.01);
  auto machine = std::make_shared<test::ScriptedMachine>();
  machine->mac = "AA:BB:CC:DD:EE:FF";
  machine->name = "FRONT-DESK-7";
  test::FakeAccountService service;
  const QString path = QDir(data.path()).filePath("config.json");
  // JSON cut off in the middle of a value, so it cannot be parsed, although a tag can still be
  // seen in it.
  const QByteArray broken = "{\"bhTag\": \"123456\", \"email\": \"pat@exa";
  struct Case {
    const char* why;
    QByteArray dataDir;
  };
  // A folder nobody can create, not even root; a config.json that cannot be read (the program
  // never replaces it on its own).
  const Case cases[] = {{"no data folder", "/proc/corvell/data"},
                        {"unreadable config.json", data.path().toLocal8Bit()}};
  test::writeFile(path, broken);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    // The list of problems outlives a single filing. Clearing it ensures that the message found
    // below belongs to this case.
    testing::clearDataProblems();
    test::ScopedEnv dataEnv("CORVELL_DATA_DIR", c.dataDir);
    const auto outcome =
        QCoro::waitFor(test::capture(fileScanWithAccount(scanWithOneDrive(), machine)));
    ASSERT_TRUE(outcome.value);
    EXPECT_TRUE(outcome.value->identityNotStored);
    EXPECT_TRUE(outcome.value->failed);
    EXPECT_EQ(outcome.value->failure, "the machine key could not be stored");
    EXPECT_EQ(outcome.value->drivesSaved, 0);
    // One service serves both cases, so after the second this also confirms that the first sent
    // nothing later.
    EXPECT_TRUE(service.calls().empty());
    bool said = false;
    for (const DataProblem& p : dataProblems())
      said = said || (p.kind == DataProblem::Kind::write && p.text.startsWith("Machine key not stored"));
    EXPECT_TRUE(said);
  }
  // The filing writes on the program's behalf, so it may neither replace the broken file nor move
  // it aside as ".bad".
  EXPECT_EQ(test::readFile(path), broken);
  EXPECT_FALSE(QFileInfo::exists(path + ".bad"));
}

// Each part the service does not take is named, in the outcome and on the home screen's line;
// only a service that answered nothing at all fails the filing as a whole.
TEST(AccountFiling, EachPartNotFiledIsNamed) {
  test::TempDir data;
  test::ScopedEnv dataEnv("CORVELL_DATA_DIR", data.path().toLocal8Bit());
  test::ScopedTimeScale fast(0.01);
  // The key is already stored, so there is nothing to ask the machine for, and the filing below
  // gets a null machine.
  test::writeFile(QDir(data.path()).filePath("config.json"),
                  R"({"bhTag": "123456", "wkey": "k1", "machineName": "M"})");
  BatteryInfo battery;
  battery.exists = true;
  battery.batteryName = "DELL 7FHHV";
  battery.laptopModel = "Latitude 5490";
  struct Case {
    const char* what;
    std::vector<std::string> failing;
    bool drives;
    bool withBattery;
    std::vector<std::string> notFiled;
    bool failed;
    const char* line;
  };
  // Losing the battery or its record takes "+ battery" out of the line, while losing the two
  // models leaves it in. In the last two rows saveComputer fails and there are no drives: with
  // nothing else to send the filing fails, but with a battery it is merely pending, and the models
  // are named as not filed too.
  const Case cases[] = {
      {"everything taken",
       {},
       true,
       true,
       {},
       false,
       "\u2601\uFE0F Updated 1 drive + battery to your Brenholt account"},
      {"the battery call fails",
       {"saveBattery"},
       true,
       true,
       {"the battery"},
       false,
       "\u2601\uFE0F Updated 1 drive to your Brenholt account; not filed: the battery \u2014 "
       "will retry next scan"},
      {"the battery record fails",
       {"saveBatteryRecord"},
       true,
       true,
       {"the battery"},
       false,
       "\u2601\uFE0F Updated 1 drive to your Brenholt account; not filed: the battery \u2014 "
       "will retry next scan"},
      {"the models fail",
       {"saveLaptopModel", "saveBatteryModel"},
       true,
       true,
       {"the laptop model", "the battery model"},
       false,
       "\u2601\uFE0F Updated 1 drive + battery to your Brenholt account; not filed: the laptop "
       "model and the battery model \u2014 will retry next scan"},
      {"no drives, no answer for the computer",
       {"saveComputer"},
       false,
       false,
       {"the computer"},
       true,
       "\u2601\uFE0F Upload failed \u2014 will retry next scan"},
      {"no drives, the computer not filed",
       {"saveComputer"},
       false,
       true,
       {"the computer", "the laptop model", "the battery model"},
       false,
       "\u2601\uFE0F Sync pending \u2014 not filed: the computer, the laptop model and the "
       "battery model \u2014 will retry next scan"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A new service for each row, so that neither the scripted failures nor the recorded calls
    // carry over.
    test::FakeAccountService service;
    for (const std::string& call : c.failing) service.failCall(call);
    ScanResult scan = c.drives ? scanWithOneDrive() : ScanResult{};
    if (c.withBattery) scan.battery = battery;
    const auto outcome = QCoro::waitFor(test::capture(fileScanWithAccount(scan, nullptr)));
    ASSERT_TRUE(outcome.value);
    EXPECT_EQ(outcome.value->notFiled, c.notFiled);
    EXPECT_EQ(outcome.value->failed, c.failed);
    // A filing counts as incomplete when it failed or when any part is named, so partial success
    // is covered as well.
    EXPECT_EQ(filingIncomplete(*outcome.value), c.failed || !c.notFiled.empty());
    EXPECT_EQ(filingStatusText(*outcome.value), QString::fromUtf8(c.line));
  }
}

TEST(ConfigUpdate, AnUnreadableFileIsKeptOrSetAsideNeverOverwritten) {
  // Both halves work on the same file: the refused write has to leave its bytes alone, or the
  // second would have nothing to set aside. The default mode, used by the second, then writes a
  // new config.json with the changed tag.
  test::TempDir data;
  test::ScopedEnv dataEnv("CORVELL_DATA_DIR", data.path().toLocal8Bit());
  const QString path = QDir(data.path()).filePath("config.json");
  test::writeFile(path, "{\"bhTag\": \"12");
  // What the program writes on its own leaves it alone.
  EXPECT_THROW(CVConfig::update([](CVConfig& c) { c.theme = "dark"; }, CVConfig::IfUnreadable::keep),
               ConfigSaveError);
  EXPECT_EQ(test::readFile(path), "{\"bhTag\": \"12");
  // What the person at the machine saves keeps the old bytes beside the new file.
  const CVConfig saved = CVConfig::update([](CVConfig& c) { c.bhTag = "777"; });
  EXPECT_EQ(saved.bhTag, "777");
  EXPECT_EQ(test::readFile(path + ".bad"), "{\"bhTag\": \"12");
  EXPECT_EQ(CVConfig::load().bhTag, "777");
}

}  // namespace
}  // namespace corvell
