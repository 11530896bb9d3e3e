#include "core/service/updater_service.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <qcoro/qcorotimer.h>

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QLoggingCategory>
#include <atomic>
#include <condition_variable>
#include <mutex>

#include "core/model/scan_records.h"
#include "support/fake_tools.h"
#include "support/test_support.h"

namespace corvell {
namespace {

using namespace std::chrono_literals;
using ::testing::Contains;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;

// Lines of the "Updater" diagnostic category, collected while a test runs.
std::vector<std::string>* g_updaterLog = nullptr;
void collectUpdaterLines(QtMsgType, const QMessageLogContext& context, const QString& message) {
  if (g_updaterLog && context.category && std::string(context.category) == "Updater")
    g_updaterLog->push_back(message.toStdString());
}

// Holds slow handlers of the server until the test ends.
struct Gate {
  std::mutex mutex;
  std::condition_variable cv;
  bool open = false;
  void wait() {
    std::unique_lock lock(mutex);
    cv.wait_for(lock, 10s, [this] { return open; });
  }
  void release() {
    {
      std::lock_guard lock(mutex);
      open = true;
    }
    cv.notify_all();
  }
};

const QByteArray kPackage = "MSI package bytes \x01\x02\x03";

std::string sha256Hex(const QByteArray& bytes) {
  return QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex().toStdString();
}

std::string upper(std::string text) {
  for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return text;
}

class UpdaterTest : public ::testing::Test {
 protected:
  void SetUp() override {
    g_updaterLog = &log;
    previousHandler = qInstallMessageHandler(collectUpdaterLines);
    server.server().Get("/cv3/updates/version.json", [this](const auto&, auto& res) {
      ++manifestHits;
      answerManifest(res);
    });
    server.server().Get("/cv3/updates/version_test.json", [this](const auto&, auto& res) {
      ++testManifestHits;
      answerManifest(res);
    });
    server.server().Get("/pkg/update.msi", [this](const auto&, auto& res) {
      ++packageHits;
      std::lock_guard lock(mutex);
      res.status = packageStatus;
      res.set_content(package.toStdString(), "application/octet-stream");
    });
    server.start();
    // A trailing slash on the setting is tolerated.
    bucketEnv = std::make_unique<test::ScopedEnv>("CORVELL_UPDATE_BUCKET_URL",
                                                  server.baseUrl().toLocal8Bit() + "/");
    // The Windows hand-over runs here against the stand-in schtasks.exe.
    installer = std::make_unique<test::ScopedEnv>("CORVELL_UPDATE_INSTALLER", "windows");
    tools.onGlob("schtasks.exe", "/Create *").err("created\n");
    tools.on("schtasks.exe", {"/Run", "/TN", "CV3Update"}).exit(0);
    service.setExitHandler([this](int code) { exitCodes.push_back(code); });
  }

  void TearDown() override {
    gate.release();
    qInstallMessageHandler(previousHandler);
    g_updaterLog = nullptr;
  }

  void answerManifest(httplib::Response& res) {
    std::unique_lock lock(mutex);
    if (manifestHangs) {
      lock.unlock();
      gate.wait();
      return;
    }
    res.status = manifestStatus;
    res.set_content(manifest, "application/json");
  }

  void setManifest(const std::string& body, int status = 200) {
    std::lock_guard lock(mutex);
    manifest = body;
    manifestStatus = status;
  }

  std::string packageUrl() const { return server.baseUrl().toStdString() + "/pkg/update.msi"; }

  UpdateInfo offer(std::string digest) const { return {"3.1.0", packageUrl(), std::move(digest)}; }

  // Working folders the installer left in the temporary folder.
  QStringList workFolders() const {
    return QDir(tmp.path()).entryList({"cv3_update_*"}, QDir::Dirs | QDir::NoDotAndDotDot);
  }

  void writeState(const std::string& json) {
    QDir().mkpath(dataDir.path());
    test::writeFile(dataDir.filePath("update_state.json"), QByteArray::fromStdString(json));
  }

  void writeStateAgo(std::chrono::minutes ago, const char* versionAtAttempt = "\"3.0.55\"") {
    Json state = Json::object();
    state["lastAttemptedVersion"] = "3.1.0";
    state["lastAttemptedAt"] = formatUtcIso(std::chrono::system_clock::now() - ago);
    if (versionAtAttempt) state["currentVersionAtAttempt"] = Json::parse(versionAtAttempt);
    writeState(state.dump());
  }

  bool logged(const std::string& line) const {
    return std::find(log.begin(), log.end(), line) != log.end();
  }

  std::vector<std::string> log;
  QtMessageHandler previousHandler = nullptr;
  // Shared with the server's handler threads; declared before the server, which joins them.
  Gate gate;
  std::mutex mutex;
  std::string manifest;
  int manifestStatus = 200;
  bool manifestHangs = false;
  QByteArray package = kPackage;
  int packageStatus = 200;
  std::atomic<int> manifestHits{0}, testManifestHits{0}, packageHits{0};
  test::LoopbackServer server;

  test::TempDir dataDir;
  test::TempDir tmp;
  test::ScopedEnv dataEnv{"CORVELL_DATA_DIR", dataDir.path().toLocal8Bit()};
  test::ScopedTempPath tmpEnv{tmp.path()};
  std::unique_ptr<test::ScopedEnv> bucketEnv;
  std::unique_ptr<test::ScopedEnv> installer;
  // Leaves room for a loaded sanitizer run while the slow-reply tests stay short; under Wine a
  // loopback answer takes longer still.
#ifdef Q_OS_WIN
  test::ScopedTimeScale timeScale{0.2};
#else
  test::ScopedTimeScale timeScale{0.03};
#endif
  test::FakeTools tools{{"schtasks.exe"}};
  std::vector<int> exitCodes;
  UpdaterService service{false};
};

TEST(UpdaterVersion, ComparesFirstThreeNumericPieces) {
  struct Case {
    const char* candidate;
    const char* current;
    bool newer;
  };
  const Case cases[] = {
      {"3.0.56", "3.0.55", true},  {"3.1", "3.0.55", true},          {"3.0.55.1", "3.0.55", false},
      {"3.0.55", "3.0.55", false}, {"4.x", "3.0.55", true},          {"3.0.x", "3.0.55", false},
      {"3.0.54", "3.0.55", false}, {"2.9.99", "3.0.55", false},      {"10.0.0", "9.9.9", true},
      {"", "0.0.0", false},        {"3.0.56-beta", "3.0.55", false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(isNewer(c.candidate, c.current), c.newer) << c.candidate << " vs " << c.current;
}

TEST(UpdaterTimestamp, ReadsWhatTheStateFileWrites) {
  const Timestamp now =
      std::chrono::time_point_cast<std::chrono::microseconds>(std::chrono::system_clock::now());
  EXPECT_EQ(parseIsoTimestamp(formatUtcIso(now)), now);
  EXPECT_EQ(parseIsoTimestamp(formatLocalIso(now)), now);  // no zone: local time

  const auto epochPlus = [](long long micros) {
    return Timestamp(
        std::chrono::duration_cast<Timestamp::duration>(std::chrono::microseconds(micros)));
  };
  EXPECT_EQ(parseIsoTimestamp("1970-01-01T00:00:01.5Z"), epochPlus(1'500'000));
  EXPECT_EQ(parseIsoTimestamp("1970-01-01T02:00:00+02:00"), epochPlus(0));
  EXPECT_EQ(parseIsoTimestamp("1970-01-01T00:00:00.0000019Z"), epochPlus(1));
  for (const char* bad :
       {"", "yesterday", "2025-13-01T00:00:00Z", "2025-03-07T25:00:00Z", "2025-03-07T10:00:00+ab"})
    EXPECT_EQ(parseIsoTimestamp(bad), std::nullopt) << bad;
}

TEST(UpdaterBadUpdateRule, SameVersionWithin24WholeHours) {
  const Timestamp now = std::chrono::system_clock::now();
  const auto state = [&](std::chrono::minutes ago, std::optional<std::string> atAttempt,
                         std::string version = "3.1.0") {
    return std::optional<UpdateState>(UpdateState{version, now - ago, atAttempt});
  };
  struct Case {
    const char* what;
    std::optional<UpdateState> state;
    bool skipBackground;
    bool skipLaunch;
  };
  const Case cases[] = {
      {"no state", std::nullopt, false, false},
      {"23h59m ago", state(23h + 59min, "3.0.55"), true, true},
      {"24h ago", state(24h, "3.0.55"), false, false},
      {"23h in the future", state(-23h, "3.0.55"), true, true},
      {"25h in the future", state(-25h, "3.0.55"), false, false},
      {"no version at attempt", state(1h, std::nullopt), true, false},
      {"attempted from 3.0.54", state(1h, "3.0.54"), false, false},
      {"other version attempted", state(1h, "3.0.55", "3.0.99"), false, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(shouldSkipUpdate(c.state, "3.1.0", UpdateCaller::background, now), c.skipBackground)
        << c.what;
    EXPECT_EQ(shouldSkipUpdate(c.state, "3.1.0", UpdateCaller::launch, now), c.skipLaunch)
        << c.what;
  }
}

TEST_F(UpdaterTest, OffersANewerVersionFromTheChannelsManifest) {
  setManifest(R"({"version":"3.1.0","url":"https://x/p.msi","sha256":"AbC","releaseNotes":"n"})");
  EXPECT_EQ(QCoro::waitFor(service.checkForUpdates()),
            (UpdateInfo{"3.1.0", "https://x/p.msi", "AbC"}));
  EXPECT_EQ(manifestHits, 1);
  EXPECT_EQ(testManifestHits, 0);
  EXPECT_THAT(log, Contains("Checking for updates (current: 3.0.55, channel: production)"));
  EXPECT_THAT(log, Contains("Update available: 3.1.0 (current: 3.0.55)"));

  UpdaterService testChannel(true);
  setManifest(R"({"version":"3.0.56","url":"u","sha256":null})");
  EXPECT_EQ(QCoro::waitFor(testChannel.checkForUpdates()), (UpdateInfo{"3.0.56", "u", ""}));
  EXPECT_EQ(testManifestHits, 1);
  EXPECT_THAT(log, Contains("Checking for updates (current: 3.0.55, channel: test)"));
}

TEST_F(UpdaterTest, AnythingButAValidNewerManifestGivesNoUpdateAndOneLine) {
  struct Case {
    std::string body;
    int status;
    std::string line;
  };
  const std::vector<Case> cases = {
      {R"({"version":"3.0.55","url":"u"})", 200, "Already up to date (3.0.55 >= 3.0.55)"},
      {R"({"version":"3.0.1","url":"u"})", 200, "Already up to date (3.0.55 >= 3.0.1)"},
      {R"({"version":"9.0.0"})", 200, "Invalid manifest: missing version or url"},
      {R"({"version":null,"url":"u"})", 200, "Invalid manifest: missing version or url"},
      {R"({"version":310,"url":"u"})", 200,
       "Update check error: manifest \"version\" is number, not a string"},
      {R"({"version":"9.0.0","url":"u","sha256":5})", 200,
       "Update check error: manifest \"sha256\" is number, not a string"},
      {R"({"version":"9.0.0","url":"u","releaseNotes":[]})", 200,
       "Update check error: manifest \"releaseNotes\" is array, not a string"},
      {R"(["9.0.0"])", 200, "Update check error: manifest is not a JSON object"},
      {"<html>", 200, "Update check error: manifest is not JSON"},
      {R"({"version":"9.0.0","url":"u"})", 404, "Update check failed: HTTP 404"},
  };
  for (const auto& c : cases) {
    log.clear();
    setManifest(c.body, c.status);
    EXPECT_EQ(QCoro::waitFor(service.checkForUpdates()), std::nullopt) << c.body;
    ASSERT_EQ(log.size(), 2u) << c.body;
    EXPECT_EQ(log[1], c.line) << c.body;
  }
}

TEST_F(UpdaterTest, SlowOrUnreachableManifestGivesNoUpdate) {
  {
    std::lock_guard lock(mutex);
    manifestHangs = true;
  }
  EXPECT_EQ(QCoro::waitFor(service.checkForUpdates()), std::nullopt);
  EXPECT_THAT(log, Contains("Update check error: no response within 10 s"));

  test::ScopedEnv refused("CORVELL_UPDATE_BUCKET_URL", QByteArray("http://127.0.0.1:") +
                                                           QByteArray::number(test::refusedPort()));
  log.clear();
  EXPECT_EQ(QCoro::waitFor(service.checkForUpdates()), std::nullopt);
  EXPECT_THAT(log, Contains("Update check error: network error ConnectionRefusedError"));
  for (const auto& line : log) EXPECT_THAT(line, Not(HasSubstr("127.0.0.1")));
}

TEST_F(UpdaterTest, InstallHandsAVerifiedPackageToTheScheduledTaskAndExits) {
  // An upper-case digest matches the lower-case one we compute.
  EXPECT_TRUE(QCoro::waitFor(service.installUpdate(offer(upper(sha256Hex(kPackage))))));
  EXPECT_EQ(exitCodes, std::vector<int>{0});

  const QStringList folders = workFolders();
  ASSERT_EQ(folders.size(), 1);
  const QString work = QDir(tmp.path()).filePath(folders[0]);
  // The script and the task take Windows' own separators.
  const QString msi = QDir::toNativeSeparators(QDir(work).filePath("update.msi"));
  EXPECT_EQ(test::readFile(msi), kPackage);

  const auto calls = tools.calls("schtasks.exe");
  ASSERT_EQ(calls.size(), 2);
  EXPECT_EQ(calls[0].args,
            (QStringList{"/Create", "/TN", "CV3Update", "/TR",
                         "powershell.exe -ExecutionPolicy Bypass -WindowStyle Hidden -File \"" +
                             QDir::toNativeSeparators(QDir(work).filePath("relaunch.ps1")) + "\"",
                         "/SC", "ONCE", "/ST", "00:00", "/RL", "HIGHEST", "/F"}));
  EXPECT_EQ(calls[1].args, (QStringList{"/Run", "/TN", "CV3Update"}));

  const std::string digest = sha256Hex(kPackage);
  const QByteArray script = test::readFile(QDir(work).filePath("relaunch.ps1"));
  const QByteArray expected =
      "\xEF\xBB\xBF"
      "$ErrorActionPreference = \"Stop\"\n"
      "taskkill /f /im \"Corvell.exe\" 2>&1 | Out-Null\n"
      "Start-Sleep -Seconds 2\n"
      "$packageHash = ''\n"
      "try { $packageHash = (Get-FileHash -LiteralPath '" +
      msi.toUtf8() +
      "' -Algorithm SHA256).Hash } catch { }\n"
      "if ($packageHash -eq '" +
      QByteArray::fromStdString(digest) +
      "') {\n"
      "    Start-Process -FilePath \"msiexec.exe\" -ArgumentList \"/i\", '" +
      msi.toUtf8() +
      "', \"/qn\", \"/norestart\" -Wait\n"
      "} else {\n"
      "    \"ERROR: update package failed its SHA-256 check, not installed\" | Out-File "
      "-FilePath \"$env:TEMP\\cv_install_error.log\" -Append\n"
      "}\n"
      "Start-Sleep -Seconds 5\n"
      "if (Test-Path \"C:\\Program Files\\Corvell\\Corvell.exe\") {\n"
      "    Start-Process -FilePath \"C:\\Program Files\\Corvell\\Corvell.exe\"\n"
      "} else {\n"
      "    \"ERROR: C:\\Program Files\\Corvell\\Corvell.exe not found after install\" | Out-File "
      "-FilePath \"$env:TEMP\\cv_install_error.log\" -Append\n"
      "}\n"
      "Unregister-ScheduledTask -TaskName \"CV3Update\" -Confirm:$false -ErrorAction "
      "SilentlyContinue\n";
  EXPECT_EQ(script, expected);

  // The attempt is on record, compact, keys in order.
  const Json state =
      Json::parse(test::readFile(dataDir.filePath("update_state.json")).toStdString());
  ASSERT_EQ(state.size(), 3u);
  auto it = state.begin();
  EXPECT_EQ(it.key(), "lastAttemptedVersion");
  EXPECT_EQ(*it, "3.1.0");
  EXPECT_EQ((++it).key(), "lastAttemptedAt");
  EXPECT_EQ((++it).key(), "currentVersionAtAttempt");
  EXPECT_EQ(*it, "3.0.55");
  EXPECT_EQ(QByteArray::fromStdString(state.dump()),
            test::readFile(dataDir.filePath("update_state.json")));
  const auto loaded = UpdaterService::loadUpdateState();
  ASSERT_TRUE(loaded);
  EXPECT_LT(std::chrono::system_clock::now() - loaded->lastAttemptedAt, 1min);

  const std::vector<std::string> lines = {
      "Downloading update 3.1.0",
      "Downloaded " + std::to_string(kPackage.size()) + " bytes to " + msi.toStdString(),
      "SHA-256 verified: " + digest,
      "Registering update scheduled task...",
      "schtasks /Create: 0 created\n",
      "schtasks /Run: 0",
      "Relaunch script launched. App exiting now.",
  };
  for (const auto& line : lines) EXPECT_TRUE(logged(line)) << line;
  for (const auto& line : log) EXPECT_THAT(line, Not(HasSubstr("127.0.0.1")));
}

TEST_F(UpdaterTest, PathsInTheScriptAreLiteralsWhateverTheUserNameHolds) {
  // Windows user names may hold $, ` and quotes, typographic ones included.
  const QString odd =
      QString::fromUtf8("O'Brien $env:X `$(calc) \xE2\x80\x98q\xE2\x80\x99 \xE2\x80\x9Bz");
  const QString oddTmp = QDir(tmp.path()).filePath(odd);
  QDir().mkpath(oddTmp);
  test::ScopedTempPath oddEnv(oddTmp);

  ASSERT_TRUE(QCoro::waitFor(service.installUpdate(offer(sha256Hex(kPackage)))));
  const QStringList folders =
      QDir(oddTmp).entryList({"cv3_update_*"}, QDir::Dirs | QDir::NoDotAndDotDot);
  ASSERT_EQ(folders.size(), 1);
  const QString work = QDir(oddTmp).filePath(folders[0]);
  const QString script = QString::fromUtf8(test::readFile(QDir(work).filePath("relaunch.ps1")));

  // Every quote character doubled inside one single-quoted literal; nothing else touched.
  const QString escapedDir =
      QDir(tmp.path())
          .filePath(QString::fromUtf8(
              "O''Brien $env:X `$(calc) \xE2\x80\x98\xE2\x80\x98q\xE2\x80\x99\xE2\x80\x99 "
              "\xE2\x80\x9B\xE2\x80\x9Bz"));
  const QString literal =
      "'" + QDir::toNativeSeparators(escapedDir + "/" + folders[0] + "/update.msi") + "'";
  EXPECT_TRUE(script.contains("-LiteralPath " + literal + " -Algorithm SHA256"))
      << script.toStdString();
  EXPECT_TRUE(script.contains("-ArgumentList \"/i\", " + literal + ", \"/qn\""))
      << script.toStdString();
  EXPECT_FALSE(script.contains("\"" + QDir::toNativeSeparators(oddTmp)))
      << "a path inside an expanding string";

  // The task command names the script file as one argument; -File takes it verbatim.
  const auto calls = tools.calls("schtasks.exe");
  ASSERT_GE(calls.size(), 1);
  EXPECT_EQ(calls[0].args[4],
            "powershell.exe -ExecutionPolicy Bypass -WindowStyle Hidden -File \"" +
                QDir::toNativeSeparators(work + "/relaunch.ps1") + "\"");
}

TEST_F(UpdaterTest, NothingUnverifiedIsHandedOver) {
  // No digest: refused before anything is downloaded.
  EXPECT_FALSE(QCoro::waitFor(service.installUpdate(offer(""))));
  EXPECT_EQ(packageHits, 0);
  EXPECT_TRUE(logged("Install update error: Update file integrity check failed"));
  EXPECT_THAT(workFolders(), IsEmpty());

  // A different digest: the download is thrown away with its folder.
  log.clear();
  const std::string wrong = std::string(63, '0') + "A";
  EXPECT_FALSE(QCoro::waitFor(service.installUpdate(offer(wrong))));
  EXPECT_EQ(packageHits, 1);
  EXPECT_TRUE(logged("SHA-256 MISMATCH: expected " + wrong + ", got " + sha256Hex(kPackage)));
  EXPECT_TRUE(logged("Install update error: Update file integrity check failed"));
  EXPECT_THAT(workFolders(), IsEmpty());

  // A failed download likewise.
  log.clear();
  {
    std::lock_guard lock(mutex);
    packageStatus = 500;
  }
  EXPECT_FALSE(QCoro::waitFor(service.installUpdate(offer(sha256Hex(kPackage)))));
  EXPECT_TRUE(logged("Download failed: HTTP 500"));
  EXPECT_THAT(workFolders(), IsEmpty());

  EXPECT_THAT(tools.calls("schtasks.exe"), IsEmpty());
  EXPECT_THAT(exitCodes, IsEmpty());
  EXPECT_FALSE(QFile::exists(dataDir.filePath("update_state.json")));
}

TEST_F(UpdaterTest, StateFileThatCannotBeReadCountsAsAbsent) {
  struct Case {
    std::string json;
    bool logsFailure;
  };
  const std::vector<Case> cases = {
      {"not json", true},
      {"[]", true},
      {R"({"lastAttemptedVersion":"3.1.0"})", false},
      {R"({"lastAttemptedVersion":3,"lastAttemptedAt":"2025-03-07T13:05:09.123Z"})", false},
      {R"({"lastAttemptedVersion":"3.1.0","lastAttemptedAt":"last week"})", true},
      {R"({"lastAttemptedVersion":"3.1.0","lastAttemptedAt":"2025-03-07T13:05:09.123Z",)"
       R"("currentVersionAtAttempt":3})",
       true},
  };
  for (const auto& c : cases) {
    log.clear();
    writeState(c.json);
    EXPECT_EQ(UpdaterService::loadUpdateState(), std::nullopt) << c.json;
    EXPECT_EQ(log.size(), c.logsFailure ? 1u : 0u) << c.json;
    if (c.logsFailure && !log.empty()) {
      EXPECT_THAT(log[0], HasSubstr("Failed to load update state (treating as none): "));
    }
  }
  writeState(R"({"lastAttemptedVersion":"3.1.0","lastAttemptedAt":"2025-03-07T13:05:09.123456Z",)"
             R"("currentVersionAtAttempt":null})");
  const auto state = UpdaterService::loadUpdateState();
  ASSERT_TRUE(state);
  EXPECT_EQ(formatUtcIso(state->lastAttemptedAt), "2025-03-07T13:05:09.123456Z");
  EXPECT_EQ(state->currentVersionAtAttempt, std::nullopt);
}

TEST_F(UpdaterTest, BackgroundCheckSkipsARecentFailedAttemptAndRetriesAfter24Hours) {
  setManifest(R"({"version":"3.1.0","url":")" + packageUrl() + R"(","sha256":")" +
              sha256Hex(kPackage) + "\"}");

  writeStateAgo(23h + 59min);
  QCoro::waitFor(service.backgroundCheckForUpdates());
  EXPECT_TRUE(
      logged("Skipping update to 3.1.0 — attempted within 24h and version unchanged "
             "(still 3.0.55). Possible bad update package."));
  EXPECT_EQ(packageHits, 0);

  writeStateAgo(24h);
  QCoro::waitFor(service.backgroundCheckForUpdates());
  EXPECT_TRUE(logged("Background update found: 3.1.0. Installing..."));
  EXPECT_EQ(packageHits, 1);
  EXPECT_EQ(exitCodes, std::vector<int>{0});

  log.clear();
  setManifest(R"({"version":"3.1.0","url":")" + packageUrl() + R"(","sha256":"00"})");
  writeStateAgo(1h, "\"3.0.54\"");
  QCoro::waitFor(service.backgroundCheckForUpdates());
  EXPECT_TRUE(logged("Background update install failed. Will retry next cycle."));
}

TEST_F(UpdaterTest, LaunchCheckPrintsItsWayThrough) {
  const auto launch = [&](std::chrono::milliseconds limit = 15s) {
    ::testing::internal::CaptureStdout();
    QCoro::waitFor(runLaunchUpdateCheck(&service, limit));
    return ::testing::internal::GetCapturedStdout();
  };
  const std::string offer = R"({"version":"3.1.0","url":")" + packageUrl() + R"(","sha256":")" +
                            sha256Hex(kPackage) + "\"}";

  setManifest(R"({"version":"3.0.55","url":"u"})");
  EXPECT_EQ(launch(),
            "[Updater] Early launch check for updates...\n"
            "[Updater] No update available, proceeding to launch.\n");

  // An attempt without the version it came from does not hold the launch check back.
  setManifest(offer);
  writeStateAgo(1h, nullptr);
  EXPECT_EQ(launch(),
            "[Updater] Early launch check for updates...\n"
            "[Updater] Update available, installing before launch...\n");
  EXPECT_EQ(exitCodes, std::vector<int>{0});

  writeStateAgo(23h + 59min);
  EXPECT_EQ(launch(),
            "[Updater] Early launch check for updates...\n"
            "[Updater] Skipping early update to 3.1.0 — attempted within 24h and "
            "version unchanged. Possible bad update.\n");

  writeStateAgo(24h);
  {
    std::lock_guard lock(mutex);
    packageStatus = 404;
  }
  EXPECT_EQ(launch(),
            "[Updater] Early launch check for updates...\n"
            "[Updater] Update available, installing before launch...\n"
            "[Updater] Install failed, proceeding to launch.\n");
  EXPECT_EQ(exitCodes.size(), 1u);
}

TEST_F(UpdaterTest, WithoutAnInstallerANewVersionIsOnlyAnnounced) {
#ifdef Q_OS_WIN
  GTEST_SKIP() << "Windows always has the installer hand-over";
#endif
  installer.reset();
  setManifest(R"({"version":"3.1.0","url":")" + packageUrl() + R"(","sha256":")" +
              sha256Hex(kPackage) + "\"}");
  const std::string announced =
      "[Updater] Update 3.1.0 available; this system has no installer hand-over, so nothing is "
      "installed.\n";
  ::testing::internal::CaptureStdout();
  QCoro::waitFor(runLaunchUpdateCheck(&service));
  EXPECT_EQ(::testing::internal::GetCapturedStdout(),
            "[Updater] Early launch check for updates...\n" + announced);
  ::testing::internal::CaptureStdout();
  QCoro::waitFor(service.backgroundCheckForUpdates());
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), announced);
  EXPECT_EQ(packageHits, 0);
  EXPECT_THAT(tools.calls("schtasks.exe"), IsEmpty());
  EXPECT_THAT(exitCodes, IsEmpty());
}

TEST_F(UpdaterTest, LaunchCheckGivesUpOnASilentServer) {
  {
    std::lock_guard lock(mutex);
    manifestHangs = true;
  }
  // The manifest's own 10 s limit ends the wait within the launch check's 15 s.
  ::testing::internal::CaptureStdout();
  QCoro::waitFor(runLaunchUpdateCheck(&service));
  EXPECT_EQ(::testing::internal::GetCapturedStdout(),
            "[Updater] Early launch check for updates...\n"
            "[Updater] No update available, proceeding to launch.\n");

  // A launch limit shorter than the manifest's is reported as a failed check.
  ::testing::internal::CaptureStdout();
  QCoro::waitFor(runLaunchUpdateCheck(&service, 2s));
  EXPECT_EQ(::testing::internal::GetCapturedStdout(),
            "[Updater] Early launch check for updates...\n"
            "[Updater] Early update check failed (no answer within 2 s), proceeding to launch.\n");
  EXPECT_THAT(exitCodes, IsEmpty());
}

TEST_F(UpdaterTest, PeriodicChecksRunUntilStopped) {
  setManifest(R"({"version":"3.0.55","url":"u"})");
  const auto checks = [&] {
    return std::count(log.begin(), log.end(),
                      "Checking for updates (current: 3.0.55, channel: production)");
  };
  // 60 s -> 1 ms for the first check, 4 h -> 144 ms between the others. (The manifest's own
  // limit shrinks to nothing too: the checks are counted, not their answers.)
  test::ScopedTimeScale fast(0.00001);
  service.startPeriodicChecks();
  QCoro::waitFor(QCoro::sleepFor(400ms));
  EXPECT_GE(checks(), 2);  // the first check and at least one tick
  service.stopPeriodicChecks();
  QCoro::waitFor(QCoro::sleepFor(20ms));
  const auto afterStop = checks();
  QCoro::waitFor(QCoro::sleepFor(400ms));
  EXPECT_EQ(checks(), afterStop);

  // A stop does not cancel the first check.
  log.clear();
  service.startPeriodicChecks();
  service.stopPeriodicChecks();
  QCoro::waitFor(QCoro::sleepFor(200ms));
  EXPECT_EQ(checks(), 1);
}

TEST_F(UpdaterTest, ClosedServiceChecksNothing) {
  setManifest(R"({"version":"9.0.0","url":"u"})");
  service.close();
  EXPECT_EQ(QCoro::waitFor(service.checkForUpdates()), std::nullopt);
  EXPECT_EQ(manifestHits, 0);
  EXPECT_TRUE(logged("Update check error: HTTP client is closed"));
}

}  // namespace
}  // namespace corvell
