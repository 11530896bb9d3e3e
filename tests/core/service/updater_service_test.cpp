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
#include "core/service/installer_handover.h"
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

// The platform's hand-over as the service sees it: what it was given, and a failure on demand.
class RecordingHandover : public InstallerHandover {
 public:
  bool available() const override { return isAvailable; }
  QCoro::Task<std::optional<QString>> prepare(QString packagePath, std::string sha256) override {
    steps.push_back("prepare");
    package = packagePath;
    packageBytes = test::readFile(packagePath);
    digest = sha256;
    co_return std::optional<QString>(prepareFailure);  // a copy: QCoro moves from an lvalue
  }
  QCoro::Task<std::optional<QString>> start() override {
    steps.push_back("start");
    co_return std::optional<QString>(startFailure);
  }
  QCoro::Task<> withdraw() override {
    steps.push_back("withdraw");
    co_return;
  }

  bool isAvailable = true;
  std::optional<QString> prepareFailure, startFailure;
  std::vector<std::string> steps;
  QString package;
  QByteArray packageBytes;
  std::string digest;
};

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
    service.setExitHandler([this](int code) { exitCodes.push_back(code); });
  }

  void TearDown() override {
    gate.release();
    qInstallMessageHandler(previousHandler);
    g_updaterLog = nullptr;
    setHandoverFailureListener({});
    testing::forgetHandoverFailure();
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
  // Leaves room for a loaded sanitizer run while the slow-reply tests stay short; under Wine a
  // loopback answer takes longer still.
#ifdef Q_OS_WIN
  test::ScopedTimeScale timeScale{0.2};
#else
  test::ScopedTimeScale timeScale{0.03};
#endif
  std::vector<int> exitCodes;
  std::shared_ptr<RecordingHandover> handover = std::make_shared<RecordingHandover>();
  UpdaterService service{false, handover};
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

TEST_F(UpdaterTest, InstallHandsAVerifiedPackageOverRecordsTheAttemptAndExits) {
  // An upper-case digest matches the lower-case one we compute.
  EXPECT_TRUE(QCoro::waitFor(service.installUpdate(offer(upper(sha256Hex(kPackage))))));
  EXPECT_EQ(exitCodes, std::vector<int>{0});

  const QStringList folders = workFolders();
  ASSERT_EQ(folders.size(), 1);
  const QString work = QDir(tmp.path()).filePath(folders[0]);
  // The hand-over takes Windows' own separators on Windows, and the verified digest.
  const QString msi = QDir::toNativeSeparators(QDir(work).filePath("update.msi"));
  EXPECT_EQ(handover->package, msi);
  EXPECT_EQ(handover->packageBytes, kPackage);
  EXPECT_EQ(handover->digest, sha256Hex(kPackage));
  EXPECT_EQ(handover->steps, (std::vector<std::string>{"prepare", "start"}));
  EXPECT_EQ(test::readFile(msi), kPackage);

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
      "SHA-256 verified: " + sha256Hex(kPackage),
      "Relaunch script launched. App exiting now.",
  };
  for (const auto& line : lines) EXPECT_TRUE(logged(line)) << line;
  for (const auto& line : log) EXPECT_THAT(line, Not(HasSubstr("127.0.0.1")));
  EXPECT_EQ(lastHandoverFailure(), std::nullopt);
}

TEST_F(UpdaterTest, AFailedHandOverKeepsTheProgramRunningAndTheNextCheckFree) {
  // An attempt recorded earlier, for another version: it must survive a hand-over that fails.
  const std::string earlier =
      R"({"lastAttemptedVersion":"3.0.99","lastAttemptedAt":"2025-03-07T13:05:09.123Z",)"
      R"("currentVersionAtAttempt":"3.0.55"})";
  struct Case {
    const char* name;
    std::optional<QString> prepareFailure, startFailure;
    bool stateUnwritable;
    std::vector<std::string> steps;
  };
  const std::vector<Case> cases = {
      {"the task is refused", QString("Windows did not create the update task."), std::nullopt,
       false, {"prepare"}},
      {"the task does not start", std::nullopt, QString("Windows did not start the update task."),
       false, {"prepare", "start", "withdraw"}},
      {"the attempt cannot be recorded", std::nullopt, std::nullopt, true,
       {"prepare", "withdraw"}},
  };
  std::vector<HandoverFailure> heard;
  setHandoverFailureListener([&](const HandoverFailure& f) { heard.push_back(f); });
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    heard.clear();
    handover->steps.clear();
    handover->prepareFailure = c.prepareFailure;
    handover->startFailure = c.startFailure;
    writeState(earlier);
    // A data "folder" that is a file: nothing can be written in it.
    const QString plainFile = QDir(tmp.path()).filePath("cv3_update_plain_file");
    std::optional<test::ScopedEnv> unwritable;
    if (c.stateUnwritable) {
      test::writeFile(plainFile, "x");
      unwritable.emplace("CORVELL_DATA_DIR", QFile::encodeName(plainFile));
    }

    // Twice: the window hears a failure once, not at every check.
    for (int round = 0; round < 2; ++round)
      EXPECT_FALSE(QCoro::waitFor(service.installUpdate(offer(sha256Hex(kPackage)))));
    EXPECT_THAT(exitCodes, IsEmpty());
    EXPECT_EQ(handover->steps.size(), 2 * c.steps.size());
    EXPECT_EQ(std::vector<std::string>(handover->steps.begin(),
                                       handover->steps.begin() + c.steps.size()),
              c.steps);
    ASSERT_EQ(heard.size(), 1u);
    EXPECT_EQ(heard[0].version, "3.1.0");
    if (c.prepareFailure) {
      EXPECT_EQ(heard[0].reason, *c.prepareFailure);
    } else if (c.startFailure) {
      EXPECT_EQ(heard[0].reason, *c.startFailure);
    } else {
      EXPECT_THAT(heard[0].reason.toStdString(), HasSubstr("update_state.json"));
    }
    EXPECT_EQ(lastHandoverFailure(), heard[0]);
    // The record is what it was, and the downloads are gone with their folders.
    unwritable.reset();
    EXPECT_EQ(test::readFile(dataDir.filePath("update_state.json")), QByteArray::fromStdString(earlier));
    QFile::remove(plainFile);
    EXPECT_THAT(workFolders(), IsEmpty());
    // Nothing holds the next automatic check back.
    EXPECT_FALSE(shouldSkipUpdate(UpdaterService::loadUpdateState(), "3.1.0",
                                  UpdateCaller::background, std::chrono::system_clock::now()));
  }

  // Without any earlier record, a start that fails leaves none either.
  QFile::remove(dataDir.filePath("update_state.json"));
  handover->prepareFailure.reset();
  handover->startFailure = QString("Windows did not start the update task.");
  EXPECT_FALSE(QCoro::waitFor(service.installUpdate(offer(sha256Hex(kPackage)))));
  EXPECT_FALSE(QFile::exists(dataDir.filePath("update_state.json")));

  // Once the cause is gone, the next check hands over.
  handover->startFailure.reset();
  EXPECT_TRUE(QCoro::waitFor(service.installUpdate(offer(sha256Hex(kPackage)))));
  EXPECT_EQ(exitCodes, std::vector<int>{0});
  EXPECT_EQ(lastHandoverFailure(), std::nullopt);
}

TEST_F(UpdaterTest, OversizedAnswersAreRefusedBeforeTheyPileUp) {
  // A manifest is a few lines: one over 64 KiB is not read.
  setManifest(R"({"version":"3.1.0","url":"u","releaseNotes":")" + std::string(70 * 1024, 'x') +
              "\"}");
  EXPECT_EQ(QCoro::waitFor(service.checkForUpdates()), std::nullopt);
  EXPECT_TRUE(logged("Update check error: answer larger than 65536 bytes"));

  // A package announcing more than 512 MiB is dropped on its headers, not after the download.
  std::atomic<qint64> served{0};
  server.server().Get("/pkg/huge.msi", [&served](const auto&, auto& res) {
    res.set_content_provider(600LL * 1024 * 1024, "application/octet-stream",
                             [&served](size_t offset, size_t, httplib::DataSink& sink) {
                               const std::string chunk(64 * 1024, 'm');
                               served += static_cast<qint64>(chunk.size());
                               (void)offset;
                               return sink.write(chunk.data(), chunk.size());
                             });
  });
  const UpdateInfo huge{"3.1.0", server.baseUrl().toStdString() + "/pkg/huge.msi",
                        std::string(64, 'a')};
  EXPECT_FALSE(QCoro::waitFor(service.installUpdate(huge)));
  EXPECT_TRUE(logged("Install update error: answer larger than 536870912 bytes"));
  EXPECT_LT(served.load(), 64LL * 1024 * 1024);
  EXPECT_THAT(workFolders(), IsEmpty());
  EXPECT_THAT(handover->steps, IsEmpty());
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

  EXPECT_THAT(handover->steps, IsEmpty());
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
  // A copy the user unpacked, or a system without the hand-over.
  handover->isAvailable = false;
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
  EXPECT_THAT(handover->steps, IsEmpty());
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
