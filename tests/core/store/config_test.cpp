/*
 * Checks how CVConfig finds, reads, saves and migrates config.json, with throwaway folders
 * standing in for the program folder, the home folder and the place of the older CV2 file. A test
 * writes raw bytes to one or more of those places, calls load, save or update, then compares the
 * returned record with the bytes left on disk. When config.json is missing, load creates it from
 * the CV2 file or else from a copy of the user's legacy file. When it reads but has a blank bhTag,
 * load fills identity fields from those files. Reported data problems outlive a single load, so
 * loops that count them clear them first.
 */
#include "core/store/config.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFileInfo>

#include "core/base/data_files.h"
#include "support/test_support.h"
#include "support/unwritable.h"

namespace corvell {
namespace {

using test::readFile;
using test::ScopedEnv;
using test::ScopedExecutableDir;
using test::TempDir;
using test::writeFile;

// Points the CV2 lookup at a test file for the lifetime of the object. The destructor passes a
// null QString instead of the earlier path, so a nested instance would not bring the outer one
// back.
class ScopedCV2Path {
 public:
  explicit ScopedCV2Path(const QString& path) { testing::setCV2LegacyPath(path); }
  ~ScopedCV2Path() { testing::setCV2LegacyPath(QString()); }
};

// Redirects the program folder, home folder, environment and CV2 path before a test body runs, so
// load neither finds nor changes the real settings of the machine running the tests.
class ConfigTest : public ::testing::Test {
 protected:
  QString exe(const QString& rel) const { return QDir(exeDir_.path()).filePath(rel); }
  QString configPath() const { return exe("data/config.json"); }
  QString userLegacyPath() const {
    return QDir(home_.path()).filePath(".config/corvell-v3/config.json");
  }
  QString cv2Path() const { return programData_.filePath("corvell.json"); }

  // Declaration order matters from here down. The folders must exist before the hooks below read
  // their paths, and since members are destroyed in reverse, the hooks are undone before the
  // folders go away.
  TempDir exeDir_;
  TempDir home_;
  TempDir programData_;
  ScopedExecutableDir exeHook_{exeDir_.path()};
  ScopedEnv homeEnv_{"HOME", home_.path().toLocal8Bit()};
  // Left unset so that a test which also removes HOME reaches the current-folder fallback of
  // legacyPath() instead of a real profile.
  ScopedEnv profileEnv_{"USERPROFILE", std::nullopt};
  // A value inherited from the shell would win over the program folder and move config.json away
  // from configPath().
  ScopedEnv dataEnv_{"CORVELL_DATA_DIR", std::nullopt};
  ScopedCV2Path cv2Hook_{cv2Path()};
};

// The exact text save() must produce: 21 keys in this order, two-space indent, no newline at the
// end. Unset optional fields are written as null instead of being dropped, so a new, renamed or
// moved field has to be changed here too.
const char kSavedFile[] = R"({
  "email": "ann@example.com",
  "phone": null,
  "name": null,
  "bhTag": "123456",
  "testMode": true,
  "autoStart": false,
  "scanIntervalHours": 12,
  "speedTestIntervalDays": 30,
  "wkey": null,
  "compId": null,
  "machineName": "DESK-01",
  "configDir": "",
  "smartctlPath": "smartctl",
  "theme": "dark",
  "hwSystemUuid": "4C4C4544-0042",
  "hwBaseboardSerial": "",
  "batteryName": null,
  "batteryManufacturer": null,
  "batterySerialNumber": null,
  "laptopModel": "Caf\u00e9 Book",
  "alertsEnabled": false
})";

TEST_F(ConfigTest, SaveWritesTheFileOrderAndReadsBack) {
  CVConfig c;
  c.email = "ann@example.com";
  c.bhTag = "123456";
  c.testMode = true;
  c.autoStart = false;
  c.scanIntervalHours = 12;
  c.machineName = "DESK-01";
  c.theme = "dark";
  c.hwSystemUuid = "4C4C4544-0042";
  // An empty string differs from an unset value: this one is written as "", while the untouched
  // batteryName is written as null.
  c.hwBaseboardSerial = "";
  c.laptopModel = QString::fromUtf8("Caf\xC3\xA9 Book");
  c.alertsEnabled = false;
  c.save();

  QByteArray expected(kSavedFile);
  expected.replace("\\u00e9", "\xC3\xA9");
  EXPECT_EQ(readFile(configPath()), expected);
  // No temporary file is left beside it.
  EXPECT_EQ(QDir(QFileInfo(configPath()).absolutePath()).entryList(QDir::Files),
            QStringList{"config.json"});
  // The saved text has an empty configDir, yet the record in memory names the data folder once
  // save() returns.
  EXPECT_EQ(c.configDir, QDir::toNativeSeparators(exe("data")));

  // Load sets configDir; everything else reads back as saved.
  EXPECT_EQ(CVConfig::load().toJson(), c.toJson());
}

TEST_F(ConfigTest, MissingFileGivesDefaultsWithoutCreatingIt) {
  const CVConfig c = CVConfig::load();
  EXPECT_EQ(CVConfig::defaultPath(), QDir::toNativeSeparators(configPath()));
  EXPECT_EQ(c.configDir, QDir::toNativeSeparators(exe("data")));
  // A default-constructed record does not know its folder, so configDir is copied over and the
  // comparison covers the remaining fields.
  CVConfig expected;
  expected.configDir = c.configDir;
  EXPECT_EQ(c.toJson(), expected.toJson());
  // Holds because neither older file exists here; with one present, load would write config.json.
  EXPECT_FALSE(QFileInfo::exists(configPath()));
  EXPECT_EQ(c.smartctlPath, "smartctl");
}

TEST_F(ConfigTest, UnreadableFilesLoadAsDefaultsAndStayUntouched) {
  // Covers text that is not JSON, valid JSON whose root is an array or a string, and an object cut
  // off in the middle. The last one must not yield a partial bhTag of "12".
  const char* cases[] = {"not json", "[1, 2]", "\"text\"", "{\"bhTag\": \"12"};
  for (const char* text : cases) {
    // The list of problems outlives an iteration, so it is emptied to make the count of one below
    // belong to this text alone.
    testing::clearDataProblems();
    writeFile(configPath(), text);
    const CVConfig c = CVConfig::load();
    EXPECT_FALSE(c.bhTag) << text;
    EXPECT_EQ(c.scanIntervalHours, 24) << text;
    EXPECT_EQ(c.configDir, QDir::toNativeSeparators(exe("data"))) << text;
    EXPECT_EQ(readFile(configPath()), QByteArray(text)) << text;
    // Said once, however often it is loaded.
    CVConfig::load();
    const auto problems = dataProblems();
    ASSERT_EQ(problems.size(), 1u) << text;
    EXPECT_EQ(problems[0].kind, DataProblem::Kind::read);
    EXPECT_TRUE(problems[0].text.contains("could not be read")) << problems[0].text.toStdString();
  }
}

// One wrongly typed value costs that value only: the customer's other settings stay, the file is
// not rewritten, and each ignored key is named once.
TEST_F(ConfigTest, WronglyTypedValuesCostOnlyThemselves) {
  struct Case {
    const char* text;
    const char* ignoredKey;
  };
  // The value 2.4e1 equals 24 but is written in floating-point form, which the JSON parser does
  // not store as an integer, so it is refused just like 24.5. In the last row theme is null, which
  // means "use the default" and is not reported; smartctlPath is the one key named.
  const Case cases[] = {
      {R"({"bhTag": "1", "email": "a@b.c", "alertsEnabled": "false"})", "alertsEnabled"},
      {R"({"bhTag": "1", "email": 5})", "email"},
      {R"({"bhTag": "1", "scanIntervalHours": 24.5})", "scanIntervalHours"},
      {R"({"bhTag": "1", "scanIntervalHours": 2.4e1})", "scanIntervalHours"},
      {R"({"bhTag": "1", "testMode": "yes"})", "testMode"},
      {R"({"bhTag": "1", "wkey": 42})", "wkey"},
      {R"({"bhTag": "1", "theme": null, "smartctlPath": 5})", "smartctlPath"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    testing::clearDataProblems();
    writeFile(configPath(), c.text);
    const CVConfig loaded = CVConfig::load();
    // These checks suit every row, because a refused value falls back to its default and no row
    // sets another of the checked fields. For 2.4e1 the result is 24 either way, so only the
    // reported problem shows that the value was refused.
    EXPECT_EQ(loaded.bhTag, "1");
    EXPECT_TRUE(loaded.alertsEnabled);
    EXPECT_FALSE(loaded.testMode);
    EXPECT_EQ(loaded.scanIntervalHours, 24);
    EXPECT_FALSE(loaded.wkey);
    EXPECT_EQ(loaded.smartctlPath, "smartctl");
    EXPECT_EQ(loaded.theme, "light");
    EXPECT_EQ(readFile(configPath()), QByteArray(c.text));
    CVConfig::load();
    const auto problems = dataProblems();
    ASSERT_EQ(problems.size(), 1u);
    // The quotes are part of the search, so the message has to name the whole key.
    EXPECT_TRUE(problems[0].text.contains(QStringLiteral("\"%1\"").arg(c.ignoredKey)))
        << problems[0].text.toStdString();
  }
  // The e-mail next to a bad switch is kept.
  writeFile(configPath(), R"({"email": "a@b.c", "phone": "555", "alertsEnabled": "false"})");
  EXPECT_EQ(CVConfig::load().email, "a@b.c");
  EXPECT_EQ(CVConfig::load().phone, "555");
}

TEST_F(ConfigTest, PartialFilesFillDefaults) {
  struct Case {
    const char* text;
    const char* bhTag;
  };
  const Case cases[] = {
      {R"({"bhTag": "778899"})", "778899"},
      {"\xEF\xBB\xBF{\"bhTag\": \"5\", \"unknown\": [1]}", "5"},  // byte-order mark tolerated
      {R"({"bhTag": "9", "testMode": null, "autoStart": null, "scanIntervalHours": null,
           "configDir": null, "smartctlPath": null, "theme": null, "email": null})",
       "9"},
  };
  // The three rows reach the same defaults by different routes: keys left out, an unknown key that
  // is skipped, and explicit nulls.
  for (const Case& k : cases) {
    writeFile(configPath(), k.text);
    const CVConfig c = CVConfig::load();
    EXPECT_EQ(c.bhTag, QString(k.bhTag)) << k.text;
    EXPECT_FALSE(c.testMode);
    EXPECT_TRUE(c.autoStart);
    EXPECT_EQ(c.scanIntervalHours, 24);
    EXPECT_EQ(c.speedTestIntervalDays, 30);
    EXPECT_EQ(c.smartctlPath, "smartctl");
    EXPECT_EQ(c.theme, "light");
    EXPECT_FALSE(c.email);
    // Files of older builds have no alert switch: alerts are on.
    EXPECT_TRUE(c.alertsEnabled);
  }
  // Called directly, fromJson throws on a root that is not an object; load turns the same input
  // into defaults, as the "[1, 2]" case above shows.
  EXPECT_THROW(CVConfig::fromJson(nlohmann::ordered_json::array()), nlohmann::json::type_error);
  // A member of the wrong type takes its default and is named; the others are read.
  std::vector<IgnoredConfigKey> ignored;
  const CVConfig mixed = CVConfig::fromJson(
      nlohmann::ordered_json::parse(R"({"alertsEnabled": "no", "autoStart": 1, "bhTag": "5"})"),
      &ignored);
  EXPECT_TRUE(mixed.alertsEnabled);
  EXPECT_TRUE(mixed.autoStart);
  EXPECT_EQ(mixed.bhTag, "5");
  // The ignored keys come in the order of the record's fields, not of the input: alertsEnabled
  // stands first in the text but is reported second. The number 1 is not accepted as true.
  EXPECT_EQ(ignored, (std::vector<IgnoredConfigKey>{{"autoStart", "true or false", "number"},
                                                    {"alertsEnabled", "true or false", "string"}}));
  // A theme spelled "Dark" is kept as written; only "dark" selects the dark theme.
  EXPECT_EQ(CVConfig::fromJson(nlohmann::ordered_json::parse(R"({"theme": "Dark"})")).theme,
            "Dark");
}

TEST_F(ConfigTest, FailedSaveRaisesAndKeepsTheOldFile) {
  writeFile(configPath(), "{\"bhTag\": \"old\"}");
  CVConfig c;
  c.bhTag = "new";
  {
    // A data folder that takes no new file: the write fails, even for root.
    test::Immutable locked(QFileInfo(configPath()).absolutePath());
    // Skipping returns from the whole test, so where the folder cannot be locked the second half,
    // with the blocked data folder, does not run either.
    if (!locked.unavailable().isEmpty()) GTEST_SKIP() << locked.unavailable().toStdString();
    EXPECT_THROW(c.save(), ConfigSaveError);
  }
  EXPECT_EQ(readFile(configPath()), "{\"bhTag\": \"old\"}");
  EXPECT_EQ(QDir(QFileInfo(configPath()).absolutePath()).entryList(QDir::Files),
            QStringList{"config.json"});

  // The data folder cannot be created at all.
  TempDir other;
  // Overrides the fixture's program folder until the test ends. The plain file named "data" then
  // occupies the spot where save() needs a folder.
  ScopedExecutableDir moved(other.path());
  writeFile(QDir(other.path()).filePath("data"), "a file, not a folder");
  EXPECT_THROW(c.save(), ConfigSaveError);
}

TEST_F(ConfigTest, DataFolderFromEnvironment) {
  TempDir elsewhere;
  // The "support" folder does not exist yet, so save() has to create it. The variable names the
  // data folder itself, and config.json goes directly inside with no "data" level added.
  ScopedEnv env("CORVELL_DATA_DIR", elsewhere.filePath("support").toLocal8Bit());
  EXPECT_EQ(CVConfig::defaultPath(),
            QDir::toNativeSeparators(elsewhere.filePath("support/config.json")));
  CVConfig c;
  c.bhTag = "1";
  c.save();
  EXPECT_TRUE(QFileInfo::exists(elsewhere.filePath("support/config.json")));
  EXPECT_FALSE(QFileInfo::exists(configPath()));
}

TEST_F(ConfigTest, SmartctlPathIsKeptAsTheFileHasIt) {
  // Which smartctl runs is the platform scanner's choice: the record keeps the value as it is.
  EXPECT_EQ(CVConfig::load().smartctlPath, "smartctl");
  // A smartctl.exe under the program folder must not change the loaded value.
  writeFile(exe("tools/smartctl.exe"), "");
  EXPECT_EQ(CVConfig::load().smartctlPath, "smartctl");
  writeFile(configPath(), R"({"smartctlPath": "C:\\Elsewhere\\smartctl.exe"})");
  EXPECT_EQ(CVConfig::load().smartctlPath, "C:\\Elsewhere\\smartctl.exe");
  // Editing another field rewrites the whole file, so the custom path survives only if update()
  // starts from the stored record and not from defaults.
  CVConfig::update([](CVConfig& c) { c.bhTag = "1"; });
  EXPECT_EQ(CVConfig::readFile(configPath()).record->smartctlPath, "C:\\Elsewhere\\smartctl.exe");
  // No temporary file is left beside it.
  EXPECT_EQ(QDir(QFileInfo(configPath()).absolutePath()).entryList(QDir::Files),
            QStringList{"config.json"});
}

// --- Takeover of older installations ---

TEST_F(ConfigTest, SecondGenerationFileCreatesTheConfig) {
  // The older format may hold numbers where CVConfig holds text: 778899 and 12345 come out as
  // strings. The spaces around the e-mail are trimmed.
  writeFile(cv2Path(), R"({"version": 2, "data": {
      "bhTag": 778899, "user_email": " bob@example.com ", "phone_number": "555-0100",
      "wkey": "abc", "computerName": "OLD-PC", "id_computer": 12345, "other": "ignored"}})");
  ::testing::internal::CaptureStdout();
  const CVConfig c = CVConfig::load();
  const std::string out = ::testing::internal::GetCapturedStdout();
  // The tag, machine name and computer id are printed, but the e-mail must stay redacted in the
  // output.
  EXPECT_EQ(out, "[Config] Migrated CV2 legacy config from " + cv2Path().toStdString() +
                     " (bhTag=778899, email=<redacted>, machineName=OLD-PC, compId=12345)\n");
  EXPECT_EQ(c.bhTag, QString("778899"));
  EXPECT_EQ(c.email, QString("bob@example.com"));
  EXPECT_EQ(c.phone, QString("555-0100"));
  EXPECT_EQ(c.wkey, QString("abc"));
  EXPECT_EQ(c.machineName, QString("OLD-PC"));
  EXPECT_EQ(c.compId, QString("12345"));
  EXPECT_FALSE(c.name);
  EXPECT_TRUE(c.autoStart);
  EXPECT_EQ(c.theme, "light");

  const auto file = nlohmann::ordered_json::parse(readFile(configPath()).toStdString());
  // The migrated file is a full record, with every key written even where the older file had
  // nothing to offer.
  EXPECT_EQ(file.size(), 21u);
  EXPECT_EQ(file["configDir"], QDir::toNativeSeparators(exe("data")).toStdString());
  EXPECT_EQ(file["compId"], "12345");

  // Once config.json exists the older file is not taken over again.
  writeFile(cv2Path(), R"({"data": {"bhTag": "999"}})");
  EXPECT_EQ(CVConfig::load().bhTag, QString("778899"));
}

TEST_F(ConfigTest, SecondGenerationValuesAndShapes) {
  // Blank text, whether empty or only spaces, counts as unset, while scalars of other types are
  // turned into text: true becomes "true" and 12345 becomes "12345".
  writeFile(cv2Path(), R"({"data": {"bhTag": "   ", "user_email": "", "id_computer": 12345,
                                    "computerName": null, "wkey": true}})");
  auto c = CVConfig::readCV2LegacyConfig();
  ASSERT_TRUE(c);
  EXPECT_FALSE(c->bhTag);
  EXPECT_FALSE(c->email);
  EXPECT_FALSE(c->machineName);
  EXPECT_EQ(c->compId, QString("12345"));
  EXPECT_EQ(c->wkey, QString("true"));
  EXPECT_EQ(c->smartctlPath, "smartctl");
  // The reader only translates the older file; the folder is filled in later, on the load path.
  EXPECT_EQ(c->configDir, "");

  for (const char* text : {"not json", "[]", R"({"data": []})", R"({"other": {}})", ""}) {
    writeFile(cv2Path(), text);
    EXPECT_FALSE(CVConfig::readCV2LegacyConfig()) << text;
  }
  // Nested far deeper than any real settings file: its text form would overflow the stack.
  writeFile(cv2Path(), QByteArray(R"({"data": {"bhTag": )") + QByteArray(200000, '[') +
                           QByteArray(200000, ']') + "}}");
  EXPECT_FALSE(CVConfig::readCV2LegacyConfig());
  QFile::remove(cv2Path());
  EXPECT_FALSE(CVConfig::readCV2LegacyConfig());
}

TEST_F(ConfigTest, UserLegacyFileIsCopiedByteForByte) {
  // The uneven spacing and final newline are deliberate. Parsing and saving again would give the
  // layout of kSavedFile, so equal bytes prove a raw copy.
  const QByteArray legacy = "{\"bhTag\":\"42\",   \"email\":\"c@example.com\"}\n";
  writeFile(userLegacyPath(), legacy);
  const CVConfig c = CVConfig::load();
  EXPECT_EQ(readFile(configPath()), legacy);
  EXPECT_EQ(c.bhTag, QString("42"));
  EXPECT_EQ(c.email, QString("c@example.com"));
  EXPECT_EQ(readFile(userLegacyPath()), legacy);  // legacy files are only read
}

TEST_F(ConfigTest, BothLegacyFilesSecondGenerationWinsThenBlanksFilledFromUserFile) {
  // The CV2 file supplies e-mail and machine name but no bhTag, and that blank tag is what starts
  // the recovery. The user file then adds tag 31337, phone and name, while its own e-mail and
  // machine name lose to the values already there.
  writeFile(cv2Path(), R"({"data": {"user_email": "cv2@example.com", "computerName": "CV2-PC"}})");
  writeFile(userLegacyPath(), R"({"bhTag": "31337", "email": "cv3@example.com",
      "phone": "555-0199", "name": "Ann", "machineName": "CV3-PC", "theme": "dark"})");
  ::testing::internal::CaptureStdout();
  const CVConfig c = CVConfig::load();
  const std::string out = ::testing::internal::GetCapturedStdout();
  EXPECT_NE(out.find("[Config] Migrated CV2 legacy config from "), std::string::npos) << out;
  EXPECT_NE(out.find("[Config] Recovered blank BH identity from legacy config (bhTag=31337, "
                     "email=<redacted>, compId=null)\n"),
            std::string::npos)
      << out;
  EXPECT_EQ(c.bhTag, QString("31337"));
  EXPECT_EQ(c.email, QString("cv2@example.com"));
  EXPECT_EQ(c.machineName, QString("CV2-PC"));
  EXPECT_EQ(c.phone, QString("555-0199"));
  EXPECT_EQ(c.name, QString("Ann"));
  EXPECT_EQ(c.theme, "light");  // preferences are not identity

  // Read back from disk to show that the recovered fields were saved too, not just returned by
  // load.
  const CVConfig saved =
      CVConfig::fromJson(nlohmann::ordered_json::parse(readFile(configPath()).toStdString()));
  EXPECT_EQ(saved.bhTag, QString("31337"));
  EXPECT_EQ(saved.phone, QString("555-0199"));
}

TEST_F(ConfigTest, SetTagIsNeverTouchedByRecovery) {
  // A bhTag that is set switches recovery off as a whole, so even the empty e-mail stays empty
  // although both older files offer one.
  writeFile(configPath(), R"({"bhTag": "1", "email": ""})");
  writeFile(userLegacyPath(), R"({"bhTag": "2", "email": "legacy@example.com"})");
  writeFile(cv2Path(), R"({"data": {"user_email": "cv2@example.com"}})");
  ::testing::internal::CaptureStdout();
  const CVConfig c = CVConfig::load();
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
  EXPECT_EQ(c.bhTag, QString("1"));
  EXPECT_EQ(c.email, QString(""));
  EXPECT_EQ(readFile(configPath()), R"({"bhTag": "1", "email": ""})");
}

// A hand-edit typo in config.json on a machine that still has an older installation's file: the
// load leaves the file exactly as it is and takes nothing over; once the file reads again the
// takeover fills only the blanks and keeps the rest; a save from Settings keeps the broken file
// aside and takes over into the new one.
TEST_F(ConfigTest, AnUnreadableConfigIsNeverWrittenByALoad) {
  const QByteArray broken = R"({"theme": "dark", "alertsEnabled": false,)";
  writeFile(userLegacyPath(), R"({"bhTag": "555", "wkey": "k"})");
  writeFile(cv2Path(), R"({"data": {"bhTag": "666", "user_email": "cv2@example.com"}})");
  // Both runs start from the same broken bytes. Run 0 mends the file by hand and loads; run 1
  // leaves it broken and goes through update().
  for (int run = 0; run < 2; ++run) {
    writeFile(configPath(), broken);
    ::testing::internal::CaptureStdout();
    const CVConfig c = CVConfig::load();
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
    EXPECT_FALSE(c.bhTag);
    EXPECT_EQ(readFile(configPath()), broken);
    // Hidden files are listed as well, so a dot-named temporary file would show up; a load must
    // not create a .bad copy either.
    EXPECT_EQ(QDir(exe("data")).entryList(QDir::Files | QDir::Hidden), QStringList{"config.json"});

    if (run == 0) {
      // The typo mended by hand: the next load takes the identity over, and only that.
      writeFile(configPath(), R"({"theme": "dark", "alertsEnabled": false})");
      ::testing::internal::CaptureStdout();
      const CVConfig mended = CVConfig::load();
      ::testing::internal::GetCapturedStdout();
      // Both older files offer a tag, and the CV2 value 666 is taken before the user file's 555.
      EXPECT_EQ(mended.bhTag, QString("666"));
      const CVConfig stored = CVConfig::readFile(configPath()).record.value();
      EXPECT_EQ(stored.bhTag, QString("666"));
      EXPECT_EQ(stored.email, QString("cv2@example.com"));
      EXPECT_EQ(stored.theme, "dark");
      EXPECT_FALSE(stored.alertsEnabled);
    } else {
      // Saved from Settings: the broken bytes are kept beside the new file.
      ::testing::internal::CaptureStdout();
      // With no readable record to start from, update() sets the broken file aside, takes the
      // identity over and applies the edit, so the result holds both tag 666 and the new phone.
      const CVConfig saved = CVConfig::update([](CVConfig& c) { c.phone = "555-0100"; });
      ::testing::internal::GetCapturedStdout();
      EXPECT_EQ(readFile(configPath() + ".bad"), broken);
      EXPECT_EQ(saved.bhTag, QString("666"));
      EXPECT_EQ(CVConfig::readFile(configPath()).record.value().phone, QString("555-0100"));
    }
  }
}

TEST_F(ConfigTest, UserLegacyPathEqualToConfigPathIsNeitherCopiedNorACandidate) {
  writeFile(userLegacyPath(), R"({"bhTag": "7"})");
  const QString path = CVConfig::legacyPath();
  EXPECT_EQ(path, QDir::toNativeSeparators(userLegacyPath()));
  // The argument is the config path in use. When it is the legacy file itself there is nothing
  // older to take over, so no record comes back even though the file holds a tag.
  EXPECT_FALSE(CVConfig::readCV3LegacyConfig(path));
  // Windows rules: letter case and separator style do not matter.
  EXPECT_FALSE(CVConfig::readCV3LegacyConfig(path.toUpper()));
  EXPECT_TRUE(CVConfig::readCV3LegacyConfig(configPath()));

  CVConfig blank;
  // Recovery obeys the same rule: tag 7 is on disk, but a file cannot serve as the source for
  // itself.
  blank.recoverBlankIdentity(path);
  EXPECT_FALSE(blank.bhTag);
}

TEST_F(ConfigTest, LegacyPathFallsBackThroughProfileToCurrentFolder) {
  {
    ScopedEnv home("HOME", std::nullopt);
    ScopedEnv profile("USERPROFILE", QByteArray("/profiles/ann"));
    EXPECT_EQ(CVConfig::legacyPath(),
              QDir::toNativeSeparators("/profiles/ann/.config/corvell-v3/config.json"));
  }
  // The inner scope has ended, so USERPROFILE is unset again by the fixture. With HOME gone too,
  // the path becomes relative to the current folder.
  ScopedEnv home("HOME", std::nullopt);
  EXPECT_EQ(CVConfig::legacyPath(), QDir::toNativeSeparators("./.config/corvell-v3/config.json"));
}

TEST_F(ConfigTest, FailedSecondGenerationMigrationIsReportedAndLoadCarriesOn) {
  writeFile(exe("data"), "a file where the data folder should be");
  writeFile(cv2Path(), R"({"data": {"bhTag": "321"}})");
  ::testing::internal::CaptureStdout();
  const CVConfig c = CVConfig::load();
  const std::string out = ::testing::internal::GetCapturedStdout();
  // rfind with position 0 matches only at the start, so this checks the prefix and leaves the
  // reason after it open.
  EXPECT_EQ(out.rfind("[Config] CV2 legacy migration skipped: ", 0), 0u) << out;
  EXPECT_EQ(c.bhTag, QString("321"));  // recovered in memory; its save failed quietly
}

TEST_F(ConfigTest, BackfillFillsOnlyEmptyIdentityFields) {
  CVConfig mine;
  mine.bhTag = "1";
  mine.email = "";
  mine.theme = "dark";
  CVConfig other;
  other.bhTag = "2";
  other.email = "o@example.com";
  other.laptopModel = "Model X";
  other.theme = "light";
  other.smartctlPath = "elsewhere";
  // True means at least one field was filled. An empty e-mail counts as blank just like the unset
  // laptopModel, whereas theme and smartctlPath are not identity fields and stay as they were.
  EXPECT_TRUE(mine.backfillEmptyFrom(other));
  EXPECT_EQ(mine.bhTag, QString("1"));
  EXPECT_EQ(mine.email, QString("o@example.com"));
  EXPECT_EQ(mine.laptopModel, QString("Model X"));
  EXPECT_EQ(mine.theme, "dark");
  EXPECT_EQ(mine.smartctlPath, "smartctl");
  // Nothing blank is left that the source could fill, so the second call reports no change; a
  // source without any identity does the same.
  EXPECT_FALSE(mine.backfillEmptyFrom(other));
  EXPECT_FALSE(mine.backfillEmptyFrom(CVConfig()));
}

}  // namespace
}  // namespace corvell
