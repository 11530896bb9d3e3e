/*
 * Checks how a CVConfig record gets, keeps and forgets what identifies a machine: a key hashed
 * from the network address or host name, a machine name, a baseboard serial and a system UUID. A
 * ScriptedMachine plays the hardware, with answers set by each test, and a null pointer stands for
 * having nobody to ask. Environment overrides point the record at a temporary folder, so the tests
 * can read back config.json and tell what was written from what only stayed in memory. The calls
 * that ask the machine are coroutines, which QCoro::waitFor runs to their end before anything is
 * checked.
 */
#include <gtest/gtest.h>

#include <QCryptographicHash>
#include <QSysInfo>
#include <exception>
#include <functional>
#include <memory>

#include "core/store/config.h"
#include "support/await_outcome.h"
#include "support/scripted_machine.h"
#include "support/test_support.h"

namespace corvell {
namespace {

using test::readFile;
using test::ScopedEnv;
using test::ScriptedMachine;
using test::TempDir;

// MD5 of "aa:bb:cc:dd:ee:ff".
const QString kIdentityMacKey = QStringLiteral("6424e2dce251d76b3113dfa5a4b7d2d2");

// Lower-case hex of the digest over the UTF-8 bytes. The fallback test needs it because the host
// name, and so the expected key, differs on each computer that runs the tests.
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

  std::shared_ptr<ScriptedMachine> machine_ = std::make_shared<ScriptedMachine>();
  TempDir data_;
  TempDir home_;
  // Must stay below data_ and home_: members are initialised in declaration order and these read
  // the folders' paths. Destruction runs the other way, so the overrides go before the folders do.
  ScopedEnv dataEnv_{"CORVELL_DATA_DIR", data_.path().toLocal8Bit()};
  ScopedEnv homeEnv_{"HOME", home_.path().toLocal8Bit()};
};

TEST(MachineKey, IsTheMd5OfTheTrimmedLowerCaseMac) {
  EXPECT_EQ(CVConfig::generateWkey(" AA:BB:CC:DD:EE:FF \r\n"), kIdentityMacKey);
  EXPECT_EQ(CVConfig::generateWkey("aa:bb:cc:dd:ee:ff"), kIdentityMacKey);
}

TEST_F(IdentityTest, EnsureWkeyDerivesTheKeyFromTheMacAndSavesIt) {
  machine_->mac = "AA:BB:CC:DD:EE:FF\r\n";
  // An absent key and an empty one both count as missing, so each must lead to the same derived
  // key.
  for (const std::optional<QString>& missing :
       {std::optional<QString>(), std::optional(QString())}) {
    // Saved by someone else (the settings screen) after this record was loaded.
    test::writeFile(configPath(), R"({"bhTag": "123456", "theme": "dark"})");
    // Built in memory and not loaded from the file, so this record knows nothing of the bhTag and
    // theme written above. Saving the whole record would lose them.
    CVConfig config;
    config.wkey = missing;
    config.machineName = "DESK-01";
    EXPECT_EQ(QCoro::waitFor(config.ensureWkey(machine_)), kIdentityMacKey);
    EXPECT_EQ(config.wkey, kIdentityMacKey);
    // Only the key is written: the other save survives, this record's unsaved name stays out.
    const auto saved = savedFile();
    EXPECT_EQ(saved["wkey"], kIdentityMacKey.toStdString());
    EXPECT_EQ(saved["bhTag"], "123456");
    EXPECT_EQ(saved["theme"], "dark");
    // saved is const, so this lookup needs the key to be in the file, as an explicit null.
    EXPECT_TRUE(saved["machineName"].is_null());
  }
}

// Once made, the key stays, even when the network card is replaced.
TEST_F(IdentityTest, EnsureWkeyKeepsAStoredKey) {
  // Differs from the address behind the stored key's rivals in the other tests, so a key derived
  // again would not equal the stored one.
  machine_->mac = "11:22:33:44:55:66";
  CVConfig config;
  config.wkey = "0123456789abcdef0123456789abcdef";
  EXPECT_EQ(QCoro::waitFor(config.ensureWkey(machine_)), "0123456789abcdef0123456789abcdef");
  EXPECT_EQ(config.wkey, "0123456789abcdef0123456789abcdef");
  // A stored key ends the call before the machine is queried, and nothing is written either.
  EXPECT_EQ(machine_->asked, 0);
  EXPECT_FALSE(QFile::exists(configPath()));
}

// The key of a machine whose platform gives no adapter address (every Linux machine, a Windows
// machine whose query failed): the host name's, exactly as before, so it does not change.
TEST_F(IdentityTest, EnsureWkeyFallsBackToTheHostName) {
  // The expected key is the hash of this name, so the cases below mean something only when there
  // is one.
  ASSERT_FALSE(QSysInfo::machineHostName().isEmpty());
  const QString hostKey = md5(QSysInfo::machineHostName());
  const std::vector<std::pair<const char*, std::function<std::shared_ptr<ScriptedMachine>()>>>
      cases = {
          {"no address", [] { return std::make_shared<ScriptedMachine>(); }},
          {"blanks only",
           [] {
             auto m = std::make_shared<ScriptedMachine>();
             m->mac = " \r\n";
             return m;
           }},
          {"the query throws",
           [] {
             auto m = std::make_shared<ScriptedMachine>();
             // An address is set as well as the failure, so a key made from it in spite of the
             // failure would differ from hostKey.
             m->mac = "AA:BB";
             m->fails = true;
             return m;
           }},
          {"nobody to ask", [] { return std::shared_ptr<ScriptedMachine>(); }},
      };
  for (const auto& [name, make] : cases) {
    SCOPED_TRACE(name);
    // Without this, savedFile() could read the key left by the previous case.
    QFile::remove(configPath());
    CVConfig config;
    EXPECT_EQ(QCoro::waitFor(config.ensureWkey(make())), hostKey);
    EXPECT_EQ(savedFile()["wkey"], hostKey.toStdString());
  }
}

// Nothing can be saved: the key is not switched for another input (each would be a new machine
// at the service), the failure is raised, and the record holds no key to file with.
TEST_F(IdentityTest, EnsureWkeyRaisesWhenTheKeyCannotBeSaved) {
  machine_->mac = "AA:BB:CC:DD:EE:FF";
  const ScopedEnv noSave = unsavable();
  CVConfig config;
  // capture turns the exception into a value, so its type and the state of the record can both be
  // checked afterwards.
  const std::exception_ptr error = QCoro::waitFor(test::capture(config.ensureWkey(machine_))).error;
  ASSERT_TRUE(error);
  EXPECT_THROW(std::rethrow_exception(error), ConfigSaveError);
  // Unlike the machine name, which stays in memory after a failed save, a key that could not be
  // stored is not left in the record.
  EXPECT_FALSE(config.wkey);
  EXPECT_EQ(machine_->asked, 1);
}

// The result tells whether saving failed, not whether a file was written: a name already known
// gives true with no file. A failed save gives false instead of an exception, and the trimmed name
// stays in the record.
TEST_F(IdentityTest, EnsureMachineName) {
  machine_->name = "  DESK-01 \r\n";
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
    // Optional so that only the failing case overrides the data folder, and only until the end of
    // its own iteration.
    std::optional<ScopedEnv> noSave;
    if (!c.canSave) noSave.emplace("CORVELL_DATA_DIR", "/proc/corvell/data");
    CVConfig config;
    config.machineName = c.stored;
    EXPECT_EQ(QCoro::waitFor(config.ensureMachineName(machine_)), c.canSave);
    EXPECT_EQ(config.machineName, c.expected);
    EXPECT_EQ(QFile::exists(configPath()), c.saved);
    if (c.saved) {
      EXPECT_EQ(savedFile()["machineName"], "DESK-01");
    }
  }
}

TEST_F(IdentityTest, EnsureMachineNameLeavesItEmptyWhenUnanswered) {
  for (const std::shared_ptr<ScriptedMachine>& machine :
       {std::make_shared<ScriptedMachine>(), std::shared_ptr<ScriptedMachine>()}) {
    CVConfig config;
    // No answer is not a save failure, so the result is still true, with no name set and no file
    // made.
    EXPECT_TRUE(QCoro::waitFor(config.ensureMachineName(machine)));
    EXPECT_FALSE(config.machineName);
    EXPECT_FALSE(QFile::exists(configPath()));
  }
}

// One row for the serial and UUID readers: what the machine answers, nullopt being no answer, and
// the text expected back, where empty means no usable value.
struct AnswerCase {
  const char* name;
  std::optional<QString> answer;
  QString expected;
};

// A placeholder is dropped only when it is the whole trimmed answer, in either case: "None" gives
// an empty text, while "None yet" is kept.
TEST_F(IdentityTest, ReadBaseboardSerialDropsPlaceholders) {
  for (const AnswerCase& c : std::vector<AnswerCase>{
           {"serial", "  /7XJ2K13/CNFCW0027A00CX/  \r\n", "/7XJ2K13/CNFCW0027A00CX/"},
           {"default string", "Default string\r\n", ""},
           {"DEFAULT STRING", "DEFAULT STRING", ""},
           {"none", "None\r\n", ""},
           {"none inside", "None yet\r\n", "None yet"},
           {"blanks only", "\r\n", ""},
           {"no answer", std::nullopt, ""},
       }) {
    SCOPED_TRACE(c.name);
    machine_->serial = c.answer;
    EXPECT_EQ(QCoro::waitFor(CVConfig::readBaseboardSerial(machine_)), c.expected);
  }
  EXPECT_EQ(QCoro::waitFor(CVConfig::readBaseboardSerial(nullptr)), "");
}

// The all-F value is recognised in either case, but a real UUID comes back with its letters as
// given, only trimmed.
TEST_F(IdentityTest, ReadSystemUuidDropsTheBlankFirmwareValue) {
  for (const AnswerCase& c : std::vector<AnswerCase>{
           {"uuid, case kept", " 4c4c4544-0042-3510-8052-B7C04F4E4D32\r\n",
            "4c4c4544-0042-3510-8052-B7C04F4E4D32"},
           {"blank", "FFFFFFFF-FFFF-FFFF-FFFF-FFFFFFFFFFFF\r\n", ""},
           {"blank, lower case", "ffffffff-ffff-ffff-ffff-ffffffffffff", ""},
           {"blanks only", "", ""},
           {"no answer", std::nullopt, ""},
       }) {
    SCOPED_TRACE(c.name);
    machine_->uuid = c.answer;
    EXPECT_EQ(QCoro::waitFor(CVConfig::readSystemUuid(machine_)), c.expected);
  }
  // A valid UUID is set together with the failure, so the empty result can only come from the
  // failed query.
  machine_->uuid = "4C4C4544-0042-3510-8052-B7C04F4E4D32";
  machine_->fails = true;
  EXPECT_EQ(QCoro::waitFor(CVConfig::readSystemUuid(machine_)), "");
}

// A UUID missing on either side counts as a match, and letter case is ignored. Only the last row,
// 0042 against 0099, has two known values that differ.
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
  // Each field that clearing must empty is listed here; one left out would be unset from the start
  // and its clearing would go unchecked.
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

  // A fresh record given only the settings that must survive. Comparing the whole JSON catches
  // both a customer field left behind and a setting cleared by mistake, for any field toJson
  // writes.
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
