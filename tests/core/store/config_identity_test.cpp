#include <gtest/gtest.h>

#include <QCryptographicHash>
#include <QSysInfo>
#include <exception>
#include <functional>

#include "core/store/config.h"
#include "support/await_outcome.h"
#include "support/fake_tools.h"
#include "support/test_support.h"

namespace corvell {
namespace {

using test::FakeTools;
using test::readFile;
using test::ScopedEnv;
using test::ScopedTimeScale;
using test::TempDir;

const QString kPs = QStringLiteral("powershell.exe");
const QString kMachineNameQuery = QStringLiteral("[System.Environment]::MachineName");
const QString kMacQuery = QStringLiteral(
    "Get-CimInstance Win32_NetworkAdapter | Where-Object { $_.MACAddress -ne $null -and "
    "$_.PhysicalAdapter } | Select-Object -First 1 -ExpandProperty MACAddress");
const QString kBaseboardQuery =
    QStringLiteral("Get-CimInstance Win32_BaseBoard | Select-Object -ExpandProperty SerialNumber");
const QString kUuidQuery = QStringLiteral(
    "Get-CimInstance Win32_ComputerSystemProduct | Select-Object -ExpandProperty UUID");

// MD5 of "aa:bb:cc:dd:ee:ff".
const QString kMacKey = QStringLiteral("6424e2dce251d76b3113dfa5a4b7d2d2");

QStringList command(const QString& query) {
  return {"-NoProfile", "-Command", query};
}

QString md5(const QString& text) {
  return QString::fromLatin1(
      QCryptographicHash::hash(text.toUtf8(), QCryptographicHash::Md5).toHex());
}

class IdentityTest : public ::testing::Test {
 protected:
  QString configPath() const { return data_.filePath("config.json"); }
  nlohmann::ordered_json savedFile() const {
    return nlohmann::ordered_json::parse(readFile(configPath()).toStdString());
  }
  // A data folder nobody can create, not even root: every save fails.
  static ScopedEnv unsavable() { return ScopedEnv("CORVELL_DATA_DIR", "/proc/corvell/data"); }

  FakeTools tools_{{"powershell.exe"}};
  TempDir data_;
  TempDir home_;
  ScopedEnv dataEnv_{"CORVELL_DATA_DIR", data_.path().toLocal8Bit()};
  ScopedEnv homeEnv_{"HOME", home_.path().toLocal8Bit()};
};

TEST(MachineKey, IsTheMd5OfTheTrimmedLowerCaseMac) {
  EXPECT_EQ(CVConfig::generateWkey(" AA:BB:CC:DD:EE:FF \r\n"), kMacKey);
  EXPECT_EQ(CVConfig::generateWkey("aa:bb:cc:dd:ee:ff"), kMacKey);
}

TEST_F(IdentityTest, EnsureWkeyDerivesTheKeyFromTheMacAndSavesIt) {
  tools_.on(kPs, command(kMacQuery)).out("AA:BB:CC:DD:EE:FF\r\n");
  for (const std::optional<QString>& missing :
       {std::optional<QString>(), std::optional(QString())}) {
    // Saved by someone else (the settings screen) after this record was loaded.
    test::writeFile(configPath(), R"({"bhTag": "123456", "theme": "dark"})");
    CVConfig config;
    config.wkey = missing;
    config.machineName = "DESK-01";
    EXPECT_EQ(QCoro::waitFor(config.ensureWkey()), kMacKey);
    EXPECT_EQ(config.wkey, kMacKey);
    // Only the key is written: the other save survives, this record's unsaved name stays out.
    const auto saved = savedFile();
    EXPECT_EQ(saved["wkey"], kMacKey.toStdString());
    EXPECT_EQ(saved["bhTag"], "123456");
    EXPECT_EQ(saved["theme"], "dark");
    EXPECT_TRUE(saved["machineName"].is_null());
  }
}

// Once made, the key stays, even when the network card is replaced.
TEST_F(IdentityTest, EnsureWkeyKeepsAStoredKey) {
  tools_.on(kPs, command(kMacQuery)).out("11:22:33:44:55:66\r\n");
  CVConfig config;
  config.wkey = "0123456789abcdef0123456789abcdef";
  EXPECT_EQ(QCoro::waitFor(config.ensureWkey()), "0123456789abcdef0123456789abcdef");
  EXPECT_EQ(config.wkey, "0123456789abcdef0123456789abcdef");
  EXPECT_TRUE(tools_.calls(kPs).isEmpty());
  EXPECT_FALSE(QFile::exists(configPath()));
}

TEST_F(IdentityTest, EnsureWkeyFallsBackToTheHostName) {
  ASSERT_FALSE(QSysInfo::machineHostName().isEmpty());
  const QString hostKey = md5(QSysInfo::machineHostName());
  ScopedTimeScale fast(0.005);  // 30 s -> 150 ms
  const std::vector<std::pair<const char*, std::function<void(FakeTools&)>>> cases = {
      {"no physical adapter", [](FakeTools& t) { t.on(kPs, command(kMacQuery)).out(" \r\n"); }},
      {"query failed",
       [](FakeTools& t) { t.on(kPs, command(kMacQuery)).out("AA:BB\r\n").exit(1); }},
      {"PowerShell hangs", [](FakeTools& t) { t.on(kPs, command(kMacQuery)).hang(); }},
      {"unexpected command line", [](FakeTools&) {}},
  };
  for (const auto& [name, arrange] : cases) {
    SCOPED_TRACE(name);
    FakeTools tools({"powershell.exe"});
    arrange(tools);
    CVConfig config;
    EXPECT_EQ(QCoro::waitFor(config.ensureWkey()), hostKey);
    EXPECT_EQ(savedFile()["wkey"], hostKey.toStdString());
    EXPECT_EQ(tools.calls(kPs).size(), 1);
  }
}

// Nothing can be saved: the key is not switched for another input (each would be a new machine
// at the service), the failure is raised, and the record holds no key to file with.
TEST_F(IdentityTest, EnsureWkeyRaisesWhenTheKeyCannotBeSaved) {
  tools_.on(kPs, command(kMacQuery)).out("AA:BB:CC:DD:EE:FF\r\n");
  const ScopedEnv noSave = unsavable();
  CVConfig config;
  const std::exception_ptr error = QCoro::waitFor(test::capture(config.ensureWkey())).error;
  ASSERT_TRUE(error);
  EXPECT_THROW(std::rethrow_exception(error), ConfigSaveError);
  EXPECT_FALSE(config.wkey);
  EXPECT_EQ(tools_.calls(kPs).size(), 1);
}

TEST_F(IdentityTest, EnsureMachineName) {
  tools_.on(kPs, command(kMachineNameQuery)).out("  DESK-01 \r\n");
  struct Case {
    const char* name;
    std::optional<QString> stored;
    bool canSave;
    std::optional<QString> expected;
    bool saved;
  };
  for (const Case& c : std::vector<Case>{
           {"absent", std::nullopt, true, "DESK-01", true},
           {"empty", QString(), true, "DESK-01", true},
           {"already known", QString("OLD-NAME"), true, "OLD-NAME", false},
           {"save fails: kept in memory", std::nullopt, false, "DESK-01", false},
       }) {
    SCOPED_TRACE(c.name);
    QFile::remove(configPath());
    std::optional<ScopedEnv> noSave;
    if (!c.canSave) noSave.emplace("CORVELL_DATA_DIR", "/proc/corvell/data");
    CVConfig config;
    config.machineName = c.stored;
    QCoro::waitFor(config.ensureMachineName());
    EXPECT_EQ(config.machineName, c.expected);
    EXPECT_EQ(QFile::exists(configPath()), c.saved);
    if (c.saved) {
      EXPECT_EQ(savedFile()["machineName"], "DESK-01");
    }
  }
}

TEST_F(IdentityTest, EnsureMachineNameLeavesItEmptyWhenUnanswered) {
  tools_.on(kPs, command(kMachineNameQuery)).err("WMI is broken").exit(1);
  CVConfig config;
  QCoro::waitFor(config.ensureMachineName());
  EXPECT_FALSE(config.machineName);
  EXPECT_FALSE(QFile::exists(configPath()));
}

struct QueryCase {
  const char* name;
  QByteArray out;
  int exit;
  QString expected;
};

TEST_F(IdentityTest, ReadBaseboardSerialDropsPlaceholders) {
  for (const QueryCase& c : std::vector<QueryCase>{
           {"serial", "  /7XJ2K13/CNFCW0027A00CX/  \r\n", 0, "/7XJ2K13/CNFCW0027A00CX/"},
           {"default string", "Default string\r\n", 0, ""},
           {"DEFAULT STRING", "DEFAULT STRING\r\n", 0, ""},
           {"none", "None\r\n", 0, ""},
           {"none inside", "None yet\r\n", 0, "None yet"},
           {"nothing printed", "\r\n", 0, ""},
           {"query failed", "ABC\r\n", 1, ""},
       }) {
    SCOPED_TRACE(c.name);
    FakeTools tools({"powershell.exe"});
    tools.on(kPs, command(kBaseboardQuery)).out(c.out).exit(c.exit);
    EXPECT_EQ(QCoro::waitFor(CVConfig::readBaseboardSerial()), c.expected);
  }
}

TEST_F(IdentityTest, ReadSystemUuidDropsTheBlankFirmwareValue) {
  for (const QueryCase& c : std::vector<QueryCase>{
           {"uuid, case kept", " 4c4c4544-0042-3510-8052-B7C04F4E4D32\r\n", 0,
            "4c4c4544-0042-3510-8052-B7C04F4E4D32"},
           {"blank", "FFFFFFFF-FFFF-FFFF-FFFF-FFFFFFFFFFFF\r\n", 0, ""},
           {"blank, lower case", "ffffffff-ffff-ffff-ffff-ffffffffffff\r\n", 0, ""},
           {"nothing printed", "", 0, ""},
           {"query failed", "4C4C4544-0042-3510-8052-B7C04F4E4D32\r\n", 2, ""},
       }) {
    SCOPED_TRACE(c.name);
    FakeTools tools({"powershell.exe"});
    tools.on(kPs, command(kUuidQuery)).out(c.out).exit(c.exit);
    EXPECT_EQ(QCoro::waitFor(CVConfig::readSystemUuid()), c.expected);
  }
}

TEST(MachineFingerprint, MismatchOnlyWhenBothUuidsAreKnownAndDiffer) {
  struct Case {
    std::optional<QString> stored;
    QString current;
    bool matches;
  };
  for (const Case& c : std::vector<Case>{
           {std::nullopt, "4C4C4544-0042", true},
           {QString(), "4C4C4544-0042", true},
           {QString("4C4C4544-0042"), "", true},
           {QString("4C4C4544-0042"), "4c4c4544-0042", true},
           {QString("4C4C4544-0042"), "4C4C4544-0099", false},
       }) {
    CVConfig config;
    config.hwSystemUuid = c.stored;
    EXPECT_EQ(config.matchesStoredFingerprint(c.current), c.matches)
        << c.stored.value_or("(none)").toStdString() << " vs " << c.current.toStdString();
  }
}

TEST(MachineFingerprint, ClearBhIdentityForgetsTheCustomerOnly) {
  CVConfig config;
  for (std::optional<QString>* field :
       {&config.bhTag, &config.email, &config.phone, &config.name, &config.wkey, &config.compId,
        &config.hwSystemUuid, &config.hwBaseboardSerial, &config.batteryName,
        &config.batteryManufacturer, &config.batterySerialNumber, &config.laptopModel}) {
    *field = QStringLiteral("set");
  }
  config.machineName = "DESK-01";
  config.theme = "dark";
  config.smartctlPath = "C:\\Program Files\\Corvell\\tools\\smartctl.exe";
  config.testMode = true;
  config.autoStart = false;
  config.scanIntervalHours = 12;

  config.clearBhIdentity();

  CVConfig expected;
  expected.machineName = "DESK-01";
  expected.theme = "dark";
  expected.smartctlPath = config.smartctlPath;
  expected.testMode = true;
  expected.autoStart = false;
  expected.scanIntervalHours = 12;
  EXPECT_EQ(config.toJson(), expected.toJson());
}

}  // namespace
}  // namespace corvell
